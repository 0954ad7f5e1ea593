#pragma once
// The flash geometry the programming path shares with the public geometry calls; internal to
// hal/flash.

#include <stdint.h>

/// What the flash-size register reads when the factory left it unwritten: no page-range check.
constexpr uint32_t kovi_hal_flash_size_unset = 0xFFFF;

/// The flash-size register as the factory wrote it, in KiB.
uint32_t kovi_hal_flash_size_register();

/// The number of 8 KiB pages; half of them are in each bank.
uint32_t kovi_hal_flash_total_pages();
