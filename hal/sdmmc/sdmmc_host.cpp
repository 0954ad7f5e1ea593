// The host's card backend: the card in the simulated board's slot (sim/board/sd_card) identifies
// itself from its own description and moves the blocks of its image file; the caller then waits,
// in virtual time, as long as the transfer takes on a 4-bit bus.

#include "sdmmc_card.h"

#include "core/kernel.h"

#include "sd_card.h"

#include <cstring>

namespace {

constexpr uint32_t kBlockSize = 512;

} // namespace

bool kovi_hal_sdmmc_card_identify(KoviHalSdInfo* info) {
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

bool kovi_hal_sdmmc_card_read(uint8_t* buffer, uint32_t address, uint32_t count) {
    if (!sim_sd_card_read(address, count, buffer)) {
        return false;
    }
    kovi_delay_us(sim_sd_card_transfer_time_us(false, count));
    return true;
}

bool kovi_hal_sdmmc_card_write(const uint8_t* buffer, uint32_t address, uint32_t count) {
    if (!sim_sd_card_write(address, count, buffer)) {
        return false;
    }
    kovi_delay_us(sim_sd_card_transfer_time_us(true, count));
    return true;
}
