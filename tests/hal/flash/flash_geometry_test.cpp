// Flash geometry from the chip's flash-size register, for sizes the factory may program.

#include <hal/flash/flash.h>

#include "device_info_model.h"

#include <gtest/gtest.h>

namespace {

// Checks the flash geometry functions against a model chip whose flash-size register holds a given
// KiB count: the fixed base and 8 KiB page size, page numbers for addresses inside and outside the
// flash, and the end of usable flash. Each case builds its own sim::DeviceInfo, and every call is
// made while that model is alive.
constexpr size_t kBase = 0x08000000;

TEST(FlashGeometry, FixedFigures) {
    sim::DeviceInfo chip(2048);
    EXPECT_EQ(kovi_hal_flash_get_base(), kBase);
    EXPECT_EQ(kovi_hal_flash_get_page_size(), 8192u);
}

TEST(FlashGeometry, PageNumbersTable) {
    struct Case {
        uint16_t flash_kib;
        size_t address;
        int16_t page;
    };
    // Page = (address - base) / 8192, or -1 outside the flash. With 2048 KiB, offset 2097151 gives
    // page 255. Both 0 and 0xFFFF act as 4 MiB, which is 512 pages.
    const Case cases[] = {
        {2048, 0x08000000, 0},
        {2048, 0x08001FFF, 0},
        {2048, 0x08002000, 1},
        {2048, 0x07FFFFFF, -1},
        {2048, kBase + 2048 * 1024 - 1, 255},
        {2048, kBase + 2048 * 1024, -1},
        {4096, kBase + 2048 * 1024, 256},
        {4096, kBase + 4096 * 1024, -1},
        {0, kBase + 4096 * 1024 - 1, 511}, // unknown size counts as 4 MiB
        {0xFFFF, kBase + 4096 * 1024, -1},
        {512, kBase + 512 * 1024, -1},
    };
    for (const Case& c : cases) {
        sim::DeviceInfo chip(c.flash_kib);
        EXPECT_EQ(kovi_hal_flash_get_page_number(c.address), c.page)
            << std::hex << c.address << " with " << std::dec << c.flash_kib << " KiB";
    }
}

TEST(FlashGeometry, FreeEndAddressTable) {
    struct Case {
        uint16_t flash_kib;
        size_t end;
    };
    // End = base + size, with the size rounded down to a 16 KiB multiple. For example, 1000 KiB is
    // 62.5 blocks of 16 KiB, so it becomes 62 * 16 = 992 KiB.
    const Case cases[] = {
        {2048, 0x08200000},
        {4096, 0x08400000},
        {0, 0x08400000},
        {0xFFFF, 0x08400000},
        {1000, kBase + 992 * 1024}, // rounded down to 16 KiB
    };
    for (const Case& c : cases) {
        sim::DeviceInfo chip(c.flash_kib);
        EXPECT_EQ(reinterpret_cast<size_t>(kovi_hal_flash_get_free_end_address()), c.end)
            << c.flash_kib;
    }
}

} // namespace
