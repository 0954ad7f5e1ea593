/*
 * Builds the bytes an SD or eMMC card reports about itself (CID, CSD, OCR, SD status, SCR and
 * extended CSD) from a SimSdCardIdentity and the image size in 512-byte blocks. put_bits and
 * get_bits address a register of any length by bit number counted from its least significant bit,
 * with byte 0 holding the most significant bits. Each builder starts from a zeroed array and sets
 * fields one by one with put_bits. Capacity goes through standard_capacity_geometry and
 * reported_blocks, so the CSD and extended CSD encode the same count reported_blocks returns. The
 * two 128-bit registers end with finish_register, whose CRC covers every field set before it.
 */
#include "sd_card_registers.h"

#include <cstring>

#include "sd_bus.h"

namespace sim::sd_card {

namespace {

constexpr uint32_t kBlocksPerHighCapacityUnit = 1024; // 512 KiB per C_SIZE step
constexpr uint32_t kMaxHighCapacityCSize = 0x3FFFFF;
constexpr uint32_t kMaxStandardCSize = 0xFFF;
constexpr uint32_t kOcrVoltageWindow = 0x00FF8000;   // 2.7 to 3.6 V
constexpr uint32_t kOcrLowVoltageMmc = 0x00000080;   // 1.70 to 1.95 V
constexpr uint32_t kOcrCardCapacity = 0x40000000;    // SD: high capacity
constexpr uint32_t kOcrSectorAccessMmc = 0x40000000; // eMMC: access mode 10, sector addressed
constexpr uint16_t kCommandClasses = 0x5B5; // basic, block read, block write, erase, lock, app
constexpr uint8_t kTransferSpeed25MHz = 0x32;
constexpr uint8_t kAccessTime1ms = 0x0E;
constexpr uint8_t kWriteSpeedFactor4 = 2;
constexpr uint16_t kMmcFirstYear = 2013; // extended CSD revision above 4
constexpr uint8_t kExtCsdRevision51 = 8;
constexpr uint8_t kDeviceTypeHighSpeed26And52 = 0x03;
// Power class of 4-bit (low nibble) and 8-bit (high nibble) bus at 52 MHz and 3.3 V: the device
// asks to be moved to class 1 when it goes wide.
constexpr uint8_t kPowerClass52At360 = 0x21;

// CRC7 over the first 120 bits (bytes 0 to 14), shifted up one with the end bit 1 in bit 0 of byte
// 15; any put_bits after this call leaves the CRC stale.
void finish_register(Register128& reg) {
    reg[15] = static_cast<uint8_t>((SdBus::crc7(reg, 120) << 1) | 1);
}

} // namespace

// Bit number `bit` sits `total - 1 - bit` bits from the top, so in a 16-byte register bit 127 is
// byte 0 mask 0x80 and bit 0 is byte 15 mask 0x01. Every bit of the field is written, cleared
// where `value` has a 0, so an old field is overwritten; bits of `value` above the field width are
// ignored. Needs lsb <= msb < reg.size() * 8.
void put_bits(std::span<uint8_t> reg, unsigned msb, unsigned lsb, uint64_t value) {
    const size_t total = reg.size() * 8;
    for (unsigned bit = lsb; bit <= msb; ++bit) {
        const size_t from_top = total - 1 - bit;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (from_top % 8));
        if (((value >> (bit - lsb)) & 1) != 0) {
            reg[from_top / 8] |= mask;
        } else {
            reg[from_top / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

uint64_t get_bits(std::span<const uint8_t> reg, unsigned msb, unsigned lsb) {
    const size_t total = reg.size() * 8;
    uint64_t value = 0;
    // Counts down from msb to lsb, shifting each bit in so msb ends up most significant; the
    // post-decrement test stops without wrapping when lsb is 0.
    for (unsigned bit = msb + 1; bit-- > lsb;) {
        const size_t from_top = total - 1 - bit;
        value = (value << 1) | ((reg[from_top / 8] >> (7 - from_top % 8)) & 1);
    }
    return value;
}

// Tries every read_bl_len 9 to 11 and c_size_mult 0 to 7; `unit` is 512-byte blocks per C_SIZE
// step, 2^(mult + 2) × 2^(read_bl_len − 9), and C_SIZE + 1 is capped at 4096. Only a strictly
// larger total replaces the best, so the first combination reaching it wins. Example: 10000 blocks
// with read_bl_len 9 and mult 0 gives unit 4, 2500 units, so {2499, 0, 9, 10000}. The largest
// reachable total is 4096 × 2048 blocks.
CsdGeometry standard_capacity_geometry(uint64_t image_blocks) {
    // Returned as is when the image has fewer than 4 blocks, since no combination then fits a
    // single unit.
    CsdGeometry best{0, 0, 9, 0};
    for (uint8_t read_bl_len = 9; read_bl_len <= 11; ++read_bl_len) {
        for (uint8_t mult = 0; mult <= 7; ++mult) {
            const uint64_t unit = uint64_t{1} << (mult + 2 + read_bl_len - 9);
            const uint64_t units = std::min<uint64_t>(image_blocks / unit, kMaxStandardCSize + 1);
            if (units > 0 && units * unit > best.blocks) {
                best = {
                    static_cast<uint32_t>(units - 1),
                    mult,
                    read_bl_len,
                    static_cast<uint32_t>(units * unit)};
            }
        }
    }
    return best;
}

// High-capacity eMMC reports the image itself, capped to what the 32-bit sector count holds.
// High-capacity SD rounds down to whole 1024-block C_SIZE steps, at most 0x400000 of them: 5000
// blocks give 4 steps, 4096 blocks.
uint32_t reported_blocks(const SimSdCardIdentity& identity, uint64_t image_blocks) {
    if (!identity.high_capacity) {
        return standard_capacity_geometry(image_blocks).blocks;
    }
    if (identity.kind == SimSdCardKind::mmc) {
        return static_cast<uint32_t>(std::min<uint64_t>(image_blocks, UINT32_MAX));
    }
    const uint64_t units =
        std::min<uint64_t>(image_blocks / kBlocksPerHighCapacityUnit, kMaxHighCapacityCSize + 1);
    return static_cast<uint32_t>(units * kBlocksPerHighCapacityUnit);
}

Register128 cid(const SimSdCardIdentity& identity) {
    Register128 reg{};
    put_bits(reg, 127, 120, identity.manufacturer_id);
    // Major in the high nibble, minor in the low one; only the low 8 bits of the result are kept.
    const uint8_t revision = static_cast<uint8_t>(
        (identity.product_revision_major << 4) | identity.product_revision_minor
    );
    if (identity.kind == SimSdCardKind::mmc) {
        put_bits(reg, 113, 112, 1); // BGA device
        put_bits(reg, 111, 104, static_cast<uint8_t>(identity.oem_id[0]));
        // Names shorter than the field are padded with spaces to its full width.
        char name[6];
        std::memset(name, ' ', sizeof(name));
        std::memcpy(name, identity.product_name, std::strlen(identity.product_name));
        for (unsigned i = 0; i < 6; ++i) {
            put_bits(reg, 103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>(name[i]));
        }
        put_bits(reg, 55, 48, revision);
        put_bits(reg, 47, 16, identity.product_serial_number);
        put_bits(reg, 15, 12, identity.manufacturing_month);
        // Year is stored as a 4-bit offset from kMmcFirstYear: 2020 gives 7.
        put_bits(reg, 11, 8, (identity.manufacturing_year - kMmcFirstYear) & 0xF);
    } else {
        put_bits(reg, 119, 112, static_cast<uint8_t>(identity.oem_id[0]));
        put_bits(reg, 111, 104, static_cast<uint8_t>(identity.oem_id[1]));
        char name[5];
        std::memset(name, ' ', sizeof(name));
        std::memcpy(name, identity.product_name, std::strlen(identity.product_name));
        for (unsigned i = 0; i < 5; ++i) {
            put_bits(reg, 103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>(name[i]));
        }
        put_bits(reg, 63, 56, revision);
        put_bits(reg, 55, 24, identity.product_serial_number);
        // Eight-bit offset from 2000: 2024 gives 24.
        put_bits(reg, 19, 12, identity.manufacturing_year - 2000);
        put_bits(reg, 11, 8, identity.manufacturing_month);
    }
    finish_register(reg);
    return reg;
}

Register128 csd(const SimSdCardIdentity& identity, uint64_t image_blocks) {
    Register128 reg{};
    const bool mmc = identity.kind == SimSdCardKind::mmc;
    put_bits(reg, 119, 112, kAccessTime1ms);
    put_bits(reg, 103, 96, kTransferSpeed25MHz);
    put_bits(reg, 95, 84, kCommandClasses);
    put_bits(reg, 61, 50, 0xFFF); // supply currents: the largest classes
    put_bits(reg, 28, 26, kWriteSpeedFactor4);
    if (identity.high_capacity && !mmc) {
        put_bits(reg, 127, 126, 1);
        put_bits(reg, 83, 80, 9);
        // Derived from reported_blocks so the CSD never claims more than that count; 5000 image
        // blocks give 4 steps, so C_SIZE 3. An empty image writes 0 rather than wrapping below
        // zero.
        const uint32_t units = reported_blocks(identity, image_blocks) / kBlocksPerHighCapacityUnit;
        put_bits(reg, 69, 48, units > 0 ? units - 1 : 0);
        put_bits(reg, 25, 22, 9);
    } else {
        // SDSC, and the eMMC's own layout, which sector-addressed devices fill with their
        // largest values (their capacity is in the extended CSD).
        CsdGeometry geometry = standard_capacity_geometry(image_blocks);
        if (identity.high_capacity) {
            // Its `blocks` stays 0 but only the three size fields are written below.
            geometry = {kMaxStandardCSize, 7, 9, 0};
        }
        put_bits(reg, 127, 126, mmc ? 3 : 0);
        if (mmc) {
            put_bits(reg, 125, 122, 4); // version 4 and later
        }
        put_bits(reg, 83, 80, geometry.read_bl_len);
        put_bits(reg, 79, 79, 1); // partial reads
        put_bits(reg, 73, 62, geometry.c_size);
        put_bits(reg, 49, 47, geometry.c_size_mult);
        put_bits(reg, 25, 22, geometry.read_bl_len);
    }
    if (!mmc) {
        put_bits(reg, 46, 46, 1);    // erase of single blocks
        put_bits(reg, 45, 39, 0x7F); // erase sector of 64 KiB
    }
    finish_register(reg);
    return reg;
}

// Byte i lands in word i / 4, the first of each four in the top byte: bytes 0x12, 0x34, 0x56, 0x78
// make word 0x12345678.
std::array<uint32_t, 4> as_words(const Register128& reg) {
    std::array<uint32_t, 4> words{};
    for (size_t i = 0; i < reg.size(); ++i) {
        words[i / 4] |= static_cast<uint32_t>(reg[i]) << (24 - 8 * (i % 4));
    }
    return words;
}

uint32_t ocr(const SimSdCardIdentity& identity) {
    if (identity.kind == SimSdCardKind::mmc) {
        return kOcrVoltageWindow | kOcrLowVoltageMmc |
               (identity.high_capacity ? kOcrSectorAccessMmc : 0);
    }
    // The OCR busy bit is left to the caller; the high-capacity and eMMC sector-mode flags are the
    // same bit.
    return kOcrVoltageWindow | (identity.high_capacity ? kOcrCardCapacity : 0);
}

std::array<uint8_t, 64> sd_status(const SimSdCardIdentity& identity, uint8_t bus_width) {
    std::array<uint8_t, 64> reg{};
    // Only a width of 4 gives the value 2; any other width reports the value 0.
    put_bits(reg, 511, 510, bus_width == 4 ? 2 : 0);
    put_bits(reg, 447, 440, identity.high_capacity ? 4 : 2); // speed class 10 or 4
    put_bits(reg, 431, 428, identity.high_capacity ? 9 : 7); // allocation unit 4 MiB or 1 MiB
    put_bits(reg, 423, 408, 1);                              // erase size: one unit
    put_bits(reg, 407, 402, 1);                              // erase time-out: 1 s
    put_bits(reg, 401, 400, 1);                              // erase offset: 1 s
    put_bits(reg, 399, 396, identity.uhs_speed_grade);
    // This field is nonzero only when a UHS speed grade is set.
    put_bits(reg, 395, 392, identity.uhs_speed_grade != 0 ? 9 : 0);
    return reg;
}

std::array<uint8_t, 8> scr(const SimSdCardIdentity& identity) {
    std::array<uint8_t, 8> reg{};
    const bool v2 = identity.kind == SimSdCardKind::sd_v2;
    put_bits(reg, 59, 56, v2 ? 2 : 1);
    // Non-v2 cards report 0 here and version 1 above.
    put_bits(reg, 54, 52, v2 ? (identity.high_capacity ? 3 : 2) : 0);
    put_bits(reg, 51, 48, identity.wide_bus ? 0b0101 : 0b0001);
    put_bits(reg, 47, 47, v2 ? 1 : 0);
    return reg;
}

// Bytes not set here stay 0. The same power class value goes into the 52 MHz and 26 MHz fields at
// 3.6 V. Sector count is written least significant byte first from kExtCsdSectorCount: 4096
// sectors give 0x00, 0x10, 0x00, 0x00. A standard-capacity eMMC leaves it 0, its capacity being in
// the CSD.
std::array<uint8_t, 512> ext_csd(const SimSdCardIdentity& identity, uint64_t image_blocks) {
    std::array<uint8_t, 512> reg{};
    reg[kExtCsdRevision] = kExtCsdRevision51;
    reg[kExtCsdDeviceType] = kDeviceTypeHighSpeed26And52;
    reg[kExtCsdPowerClass52At360] = kPowerClass52At360;
    reg[kExtCsdPowerClass26At360] = kPowerClass52At360;
    if (identity.high_capacity) {
        const uint32_t sectors = reported_blocks(identity, image_blocks);
        for (unsigned i = 0; i < 4; ++i) {
            reg[kExtCsdSectorCount + i] = static_cast<uint8_t>(sectors >> (8 * i));
        }
    }
    return reg;
}

} // namespace sim::sd_card
