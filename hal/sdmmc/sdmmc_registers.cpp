/*
 * Decodes the card registers that the SD/MMC card backend reads into capacity, identity and status
 * values, and keeps no state. register_bits reads a 128-bit response given as four words, with
 * bits 127..96 in word 0. data_bits reads a byte buffer whose byte 0 holds the highest bits. Every
 * decoder picks its fields through one of these two by their bit positions in the register layout.
 * decode_csd's structure field decides whether standard_capacity_blocks or high_capacity_blocks
 * gives the block count.
 */
#include "sdmmc_registers.h"

namespace sdmmc {

namespace {

// Capacities are counted in blocks of this size, whatever block length the CSD states.
constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kBlocksPerHighCapacityUnit = 1024; // 512 KiB per C_SIZE step
constexpr uint16_t kSdFirstYear = 2000;
constexpr uint16_t kMmcFirstYear = 1997;
constexpr uint16_t kMmcFirstYearAfterRevision4 = 2013;
constexpr uint8_t kExtCsdRevision41 = 4;

} // namespace

// Walks from msb down to lsb, shifting each bit in, so msb ends up highest in the result. Bit 127
// is reg[0] bit 31 and bit 0 is reg[3] bit 0; for example, msb 127 and lsb 126 read reg[0] bits 31
// and 30. Starting at msb + 1 and testing bit-- lets the unsigned counter stop cleanly at lsb 0.
uint32_t register_bits(const Register128 reg, unsigned msb, unsigned lsb) {
    uint32_t value = 0;
    for (unsigned bit = msb + 1; bit-- > lsb;) {
        const uint32_t word = reg[3 - bit / 32];
        value = (value << 1) | ((word >> (bit % 32)) & 1u);
    }
    return value;
}

uint32_t data_bits(const uint8_t* reg, size_t size, unsigned msb, unsigned lsb) {
    uint32_t value = 0;
    for (unsigned bit = msb + 1; bit-- > lsb;) {
        // Bit numbers count from the end of the buffer. With size 64, bit 511 is byte 0 bit 7 and
        // bit 0 is byte 63 bit 0.
        const size_t from_top = size * 8 - 1 - bit;
        value = (value << 1) | ((reg[from_top / 8] >> (7 - from_top % 8)) & 1u);
    }
    return value;
}

CardCSDInfo decode_csd(const Register128 csd) {
    CardCSDInfo info{};
    info.structure = static_cast<uint8_t>(register_bits(csd, 127, 126));
    info.read_block_length = static_cast<uint8_t>(register_bits(csd, 83, 80));
    // Structure 1 keeps C_SIZE in 22 bits and has no multiplier, which stays 0 from the
    // value-initialisation.
    if (info.structure == 1) {
        info.device_size = register_bits(csd, 69, 48);
    } else {
        info.device_size = register_bits(csd, 73, 62);
        info.device_size_multiplier = static_cast<uint8_t>(register_bits(csd, 49, 47));
    }
    return info;
}

uint32_t standard_capacity_blocks(const CardCSDInfo& csd) {
    // The byte count is (C_SIZE + 1) × 2^(multiplier + 2) × 2^READ_BL_LEN, done as one shift in 64
    // bits. For example, C_SIZE 4095, multiplier 7 and length 9 give 4096 << 18, which is 1 GiB or
    // 2097152 blocks.
    const uint64_t bytes = (uint64_t{csd.device_size} + 1)
                           << (csd.device_size_multiplier + 2 + csd.read_block_length);
    return static_cast<uint32_t>(bytes / kBlockSize);
}

uint32_t high_capacity_blocks(const CardCSDInfo& csd) {
    // For example, C_SIZE 15159 gives 15160 × 1024 = 15523840 blocks.
    return (csd.device_size + 1) * kBlocksPerHighCapacityUnit;
}

void decode_sd_cid(const Register128 cid, KoviHalSdInfo* info) {
    info->manufacturer_id = static_cast<uint8_t>(register_bits(cid, 127, 120));
    info->oem_id[0] = static_cast<char>(register_bits(cid, 119, 112));
    info->oem_id[1] = static_cast<char>(register_bits(cid, 111, 104));
    info->oem_id[2] = '\0';
    for (unsigned i = 0; i < 5; ++i) {
        info->product_name[i] = static_cast<char>(register_bits(cid, 103 - 8 * i, 96 - 8 * i));
    }
    info->product_name[5] = '\0';
    info->product_revision_major = static_cast<uint8_t>(register_bits(cid, 63, 60));
    info->product_revision_minor = static_cast<uint8_t>(register_bits(cid, 59, 56));
    info->product_serial_number = register_bits(cid, 55, 24);
    info->manufacturing_year = static_cast<uint16_t>(kSdFirstYear + register_bits(cid, 19, 12));
    info->manufacturing_month = static_cast<uint8_t>(register_bits(cid, 11, 8));
}

void decode_mmc_cid(const Register128 cid, uint8_t ext_csd_revision, KoviHalSdInfo* info) {
    info->manufacturer_id = static_cast<uint8_t>(register_bits(cid, 127, 120));
    // An eMMC's OEM id is one byte.
    info->oem_id[0] = static_cast<char>(register_bits(cid, 111, 104));
    info->oem_id[1] = '\0';
    info->oem_id[2] = '\0';
    // Its product name has six characters; the description holds the first five.
    for (unsigned i = 0; i < 5; ++i) {
        info->product_name[i] = static_cast<char>(register_bits(cid, 103 - 8 * i, 96 - 8 * i));
    }
    info->product_name[5] = '\0';
    info->product_revision_major = static_cast<uint8_t>(register_bits(cid, 55, 52));
    info->product_revision_minor = static_cast<uint8_t>(register_bits(cid, 51, 48));
    info->product_serial_number = register_bits(cid, 47, 16);
    info->manufacturing_month = static_cast<uint8_t>(register_bits(cid, 15, 12));
    const uint16_t first_year =
        ext_csd_revision > kExtCsdRevision41 ? kMmcFirstYearAfterRevision4 : kMmcFirstYear;
    info->manufacturing_year = static_cast<uint16_t>(first_year + register_bits(cid, 11, 8));
}

CardStatus decode_sd_status(const uint8_t (&status)[64]) {
    const auto bits = [&](unsigned msb, unsigned lsb) {
        return data_bits(status, sizeof(status), msb, lsb);
    };
    CardStatus decoded{};
    // Bit positions count down from 511, the top bit of byte 0.
    decoded.bus_width = static_cast<uint8_t>(bits(511, 510));
    decoded.secured_mode = static_cast<uint8_t>(bits(509, 509));
    decoded.card_type = static_cast<uint16_t>(bits(495, 480));
    decoded.protected_area_size = bits(479, 448);
    decoded.speed_class = static_cast<uint8_t>(bits(447, 440));
    decoded.performance_move = static_cast<uint8_t>(bits(439, 432));
    decoded.allocation_unit_size = static_cast<uint8_t>(bits(431, 428));
    decoded.erase_size = static_cast<uint16_t>(bits(423, 408));
    decoded.erase_timeout = static_cast<uint8_t>(bits(407, 402));
    decoded.erase_offset = static_cast<uint8_t>(bits(401, 400));
    decoded.uhs_speed_grade = static_cast<uint8_t>(bits(399, 396));
    decoded.uhs_allocation_unit_size = static_cast<uint8_t>(bits(395, 392));
    decoded.video_speed_class = static_cast<uint8_t>(bits(391, 384));
    return decoded;
}

bool scr_offers_wide_bus(const uint8_t (&scr)[8]) {
    constexpr uint32_t kBusWidth4 = 0x4;
    // The bus-widths field is a set of bits, and its value-4 bit stands for the 4-bit bus. A field
    // of 5 therefore answers true, and 1 answers false.
    return (data_bits(scr, sizeof(scr), 51, 48) & kBusWidth4) != 0;
}

uint32_t ext_csd_sector_count(const CardExtendedCSDRegister& ext_csd) {
    uint32_t count = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Byte 212 is the lowest byte, so bytes 0x00, 0x00, 0x40, 0x01 give 0x01400000, which is
        // 20971520 sectors.
        count |= static_cast<uint32_t>(ext_csd.bytes[ExtCsdSectorCount + i]) << (8 * i);
    }
    return count;
}

} // namespace sdmmc
