// SD/MMC host operations: the card description, whether the card is alive, the range check and
// the log lines. Identifying the card and moving its blocks is the card backend's (sdmmc_card.h),
// which the build chooses for its platform.

#include "sdmmc.h"
#include "sdmmc_card.h"

#include "core/check.h"
#include "core/log.h"

namespace {

constexpr const char* kTag = "KoviHalSDMMC";

struct SdMmc {
    KoviHalSdInfo info;
    bool card_alive;
};

SdMmc sdmmc1;

enum class Direction { Read, Write };

// `card_transfer` moves the blocks and returns once they are over the bus.
template <typename CardTransfer>
bool transfer_blocks(
    Direction direction, uint32_t address, uint32_t count, CardTransfer card_transfer
) {
    if (count == 0) {
        return true;
    }
    if (static_cast<uint64_t>(address) + count > sdmmc1.info.logical_block_count) {
        KOVI_LOG_E(kTag, "Address out of range");
        return false;
    }
    if (!card_transfer()) {
        KOVI_LOG_E(
            kTag,
            direction == Direction::Read
                ? "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx"
                : "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx",
            static_cast<unsigned long>(count),
            static_cast<unsigned long>(address)
        );
        // A card that failed a transfer is not trusted again until it is brought up anew.
        sdmmc1.card_alive = false;
        return false;
    }
    return true;
}

} // namespace

void kovi_hal_sdmmc_init(bool have_rtos) {
    // The card backend's transfers are complete when they return, so there is no DMA event to
    // wait on either way.
    (void)have_rtos;
    sdmmc1.card_alive = false;
    KOVI_LOG_I(kTag, "Init OK");
}

bool kovi_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    KoviHalSdInfo info{};
    if (!kovi_hal_sdmmc_card_identify(&info)) {
        KOVI_LOG_E(kTag, "MMC init failed, trying SD card");
        KOVI_LOG_E(kTag, "SD card init failed");
        return false;
    }
    sdmmc1.info = info;
    sdmmc1.card_alive = true;
    return true;
}

bool kovi_hal_sdmmc_read_blocks(
    uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
) {
    (void)timeout_ms;
    return transfer_blocks(Direction::Read, address, count, [&] {
        return kovi_hal_sdmmc_card_read(buffer, address, count);
    });
}

bool kovi_hal_sdmmc_write_blocks(
    const uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
) {
    (void)timeout_ms;
    return transfer_blocks(Direction::Write, address, count, [&] {
        return kovi_hal_sdmmc_card_write(buffer, address, count);
    });
}

bool kovi_hal_sdmmc_get_card_info(KoviHalSdInfo* info) {
    kovi_check(info != nullptr);
    *info = sdmmc1.info;
    return true;
}

bool kovi_hal_sd_alive(void) {
    return sdmmc1.card_alive;
}
