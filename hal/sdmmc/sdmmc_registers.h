#pragma once
// The card's registers as the host reads them, decoded: the CSD (SD version 1.0 and 2.0 layouts,
// the eMMC layout), the CID (SD and eMMC layouts), the 64-byte SD status, the 8-byte SCR and the
// eMMC's 512-byte extended CSD. A 128-bit register comes as the four response words, bits
// 127..96 first; the data registers as the bytes in the order they crossed the bus.

#include "sdmmc.h"

#include <stddef.h>
#include <stdint.h>

namespace sdmmc {

using Register128 = uint32_t[4];

/// The CSD fields the capacity needs.
struct CardCSDInfo {
    uint8_t structure; // 0: SD 1.0 (and eMMC in its own layout), 1: SD 2.0
    uint8_t read_block_length;
    uint32_t device_size; // C_SIZE (12 bits, or 22 bits in the 2.0 layout)
    uint8_t device_size_multiplier;
};

/// The SD status fields.
struct CardStatus {
    uint8_t bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

/// The eMMC extended CSD and the byte offsets this driver reads and switches.
struct CardExtendedCSDRegister {
    uint8_t bytes[512];
};
enum ExtCsdField : uint8_t {
    ExtCsdBusWidth = 183,
    ExtCsdHsTiming = 185,
    ExtCsdPowerClass = 187,
    ExtCsdRevision = 192,
    ExtCsdDeviceType = 196,
    ExtCsdPowerClass52At360 = 202,
    ExtCsdPowerClass26At360 = 203,
    ExtCsdSectorCount = 212,
    ExtCsdPowerClassDdr52At360 = 239,
};

/// Bits `msb`..`lsb` (at most 32) of a 128-bit register.
uint32_t register_bits(const Register128 reg, unsigned msb, unsigned lsb);
/// Bits `msb`..`lsb` (at most 32) of a data register of `size` bytes, byte 0 its top byte.
uint32_t data_bits(const uint8_t* reg, size_t size, unsigned msb, unsigned lsb);

CardCSDInfo decode_csd(const Register128 csd);
/// Blocks of 512 bytes of a standard-capacity SD card or a low-capacity eMMC.
uint32_t standard_capacity_blocks(const CardCSDInfo& csd);
/// Blocks of 512 bytes of a high-capacity SD card.
uint32_t high_capacity_blocks(const CardCSDInfo& csd);

/// The identity fields of `info` from an SD card's CID.
void decode_sd_cid(const Register128 cid, KoviHalSdInfo* info);
/// The identity fields of `info` from an eMMC's CID; the year field counts from 2013 for an
/// extended CSD revision above 4, from 1997 otherwise.
void decode_mmc_cid(const Register128 cid, uint8_t ext_csd_revision, KoviHalSdInfo* info);

CardStatus decode_sd_status(const uint8_t (&status)[64]);
/// Whether the SCR offers the 4-bit bus.
bool scr_offers_wide_bus(const uint8_t (&scr)[8]);
/// The extended CSD's sector count (little-endian at byte 212).
uint32_t ext_csd_sector_count(const CardExtendedCSDRegister& ext_csd);

} // namespace sdmmc
