// SD/MMC host operations.
//
// Interim inside: until the SDMMC host controller model exists, these operations talk to the card
// in the board's slot (sim/board/sd_card) block by block instead of through the controller's
// command, data and DMA path. Everything the layers above rely on is already what the
// register-level driver does: the card description, `card_alive` and when it changes, the range
// check with "Address out of range", the polling wait for the time a transfer takes on the bus,
// and the log lines. The register-level driver replaces the bodies of the marked helpers
// (card_bring_up, card_transfer); the interface and the bookkeeping around them stay.

#include "sdmmc.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"

#include "sd_card.h"

#include <cstring>

namespace {

constexpr const char* kTag = "KoviHalSDMMC";
constexpr uint32_t kBlockSize = 512;

struct SdMmc {
    KoviHalSdInfo info;
    bool card_alive;
};

SdMmc sdmmc1;

// Interim: identification from the card's own description instead of CMD2/CMD9/ACMD13.
bool card_bring_up(KoviHalSdInfo* info) {
    if (!sim_sd_card_present()) {
        return false;
    }
    const SimSdCardIdentity& identity = sim_sd_card_identity();
    KoviHalSdInfo fresh{};
    fresh.logical_block_count = sim_sd_card_block_count();
    fresh.logical_block_size = kBlockSize;
    fresh.version = KoviHalSdVersion2;
    fresh.type = identity.high_capacity ? KoviHalSdTypeHCXC : KoviHalSdTypeSC;
    fresh.speed = identity.high_capacity ? KoviHalSdSpeedHigh : KoviHalSdSpeedNormal;
    fresh.manufacturer_id = identity.manufacturer_id;
    std::memcpy(fresh.oem_id, identity.oem_id, sizeof(fresh.oem_id));
    std::memcpy(fresh.product_name, identity.product_name, sizeof(fresh.product_name));
    fresh.product_revision_major = identity.product_revision_major;
    fresh.product_revision_minor = identity.product_revision_minor;
    fresh.product_serial_number = identity.product_serial_number;
    fresh.manufacturing_month = identity.manufacturing_month;
    fresh.manufacturing_year = identity.manufacturing_year;
    *info = fresh;
    return true;
}

enum class Direction { Read, Write };

// Interim: the card moves the data itself (the callable); the wait for the bus is a busy wait, as
// the polling DMA wait is without an RTOS event flag.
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
    kovi_delay_us(sim_sd_card_transfer_time_us(direction == Direction::Write, count));
    return true;
}

} // namespace

void kovi_hal_sdmmc_init(bool have_rtos) {
    // The interim transfers complete synchronously, so there is no DMA event to wait on either way.
    (void)have_rtos;
    sdmmc1.card_alive = false;
    KOVI_LOG_I(kTag, "Init OK");
}

bool kovi_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    KoviHalSdInfo info{};
    if (!card_bring_up(&info)) {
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
        return sim_sd_card_read(address, count, buffer);
    });
}

bool kovi_hal_sdmmc_write_blocks(
    const uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
) {
    (void)timeout_ms;
    return transfer_blocks(Direction::Write, address, count, [&] {
        return sim_sd_card_write(address, count, buffer);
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
