#pragma once
// The registers a card reports about itself, built from its identity and capacity: CID and CSD
// (R2 responses), the SD status and SCR (small data blocks), the OCR and the eMMC's extended CSD.
// Layouts are the SD physical layer's and the JEDEC eMMC standard's; bit numbers count from the
// register's least significant bit, bytes go out most significant first (the extended CSD byte 0
// first).

#include <array>
#include <cstdint>
#include <span>

#include "sd_card.h"

namespace sim::sd_card {

/// Sets bits `msb`..`lsb` of a register kept most significant byte first.
void put_bits(std::span<uint8_t> reg, unsigned msb, unsigned lsb, uint64_t value);
/// Reads bits `msb`..`lsb` of such a register.
uint64_t get_bits(std::span<const uint8_t> reg, unsigned msb, unsigned lsb);

/// How a capacity is written into a standard-capacity CSD: (c_size + 1) × 2^(c_size_mult + 2)
/// blocks of 2^read_bl_len bytes. `blocks` is the capacity it stands for in 512-byte blocks,
/// the largest such capacity that fits in the image.
struct CsdGeometry {
    uint32_t c_size;
    uint8_t c_size_mult;
    uint8_t read_bl_len;
    uint32_t blocks;
};
/// The geometry of a standard-capacity card (SDSC, eMMC up to 2 GiB) over `image_blocks`.
CsdGeometry standard_capacity_geometry(uint64_t image_blocks);
/// The capacity a card of `identity` reports over an image of `image_blocks` blocks: what its
/// CSD (or the eMMC's extended CSD) can express, never more than the image. 0: none fits.
uint32_t reported_blocks(const SimSdCardIdentity& identity, uint64_t image_blocks);

/// 16 bytes with the register's CRC7 and end bit in the last byte.
using Register128 = std::array<uint8_t, 16>;
Register128 cid(const SimSdCardIdentity& identity);
Register128 csd(const SimSdCardIdentity& identity, uint64_t image_blocks);
/// R2 content: the register as four words, most significant first.
std::array<uint32_t, 4> as_words(const Register128& reg);

/// The OCR once power-up is done (without the busy bit 31).
uint32_t ocr(const SimSdCardIdentity& identity);

/// The 64-byte SD status; `bus_width` 1 or 4.
std::array<uint8_t, 64> sd_status(const SimSdCardIdentity& identity, uint8_t bus_width);
/// The 8-byte SCR.
std::array<uint8_t, 8> scr(const SimSdCardIdentity& identity);
/// The eMMC's extended CSD as it is after power-up.
std::array<uint8_t, 512> ext_csd(const SimSdCardIdentity& identity, uint64_t image_blocks);

/// Extended CSD fields (byte index) the host reads or switches.
enum ExtCsdField : uint16_t {
    kExtCsdBusWidth = 183,
    kExtCsdHsTiming = 185,
    kExtCsdPowerClass = 187,
    kExtCsdRevision = 192,
    kExtCsdDeviceType = 196,
    kExtCsdPowerClass52At195 = 200,
    kExtCsdPowerClass26At195 = 201,
    kExtCsdPowerClass52At360 = 202,
    kExtCsdPowerClass26At360 = 203,
    kExtCsdSectorCount = 212,
    kExtCsdPowerClassDdr52At195 = 238,
    kExtCsdPowerClassDdr52At360 = 239,
};

} // namespace sim::sd_card
