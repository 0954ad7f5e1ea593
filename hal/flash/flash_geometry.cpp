// The geometry of the internal flash, from the device's flash-size register. Kept apart from the
// programming path so that readers of the geometry (the update library's image checks) need
// neither the flash controller nor the runtime.

#include "flash.h"
#include "flash_geometry.h"

#include <hal/registers/device_info.h>

namespace {

constexpr size_t flash_base = 0x08000000;
constexpr size_t flash_page_size = 8192;
constexpr uint32_t flash_size_unknown_kib = 4096;
constexpr uint32_t flash_end_granule_kib = 16;

static_assert(kovi_hal_flash_size_unset == KOVI_DEVICE_INFO_FLASHSIZE_Msk);

/// The flash size in KiB; 0 and 0xFFFF mean unknown.
uint32_t flash_size_kib() {
    const uint32_t size = kovi_hal_flash_size_register();
    return (size == 0 || size == kovi_hal_flash_size_unset) ? flash_size_unknown_kib : size;
}

} // namespace

uint32_t kovi_hal_flash_size_register() {
    return DEVICE_INFO_FLASH_SIZE->FLASHSIZE & KOVI_DEVICE_INFO_FLASHSIZE_Msk;
}

uint32_t kovi_hal_flash_total_pages() {
    return flash_size_kib() * 1024 / flash_page_size;
}

size_t kovi_hal_flash_get_base(void) {
    return flash_base;
}

size_t kovi_hal_flash_get_page_size(void) {
    return flash_page_size;
}

const void* kovi_hal_flash_get_free_end_address(void) {
    const uint32_t size_kib = flash_size_kib() / flash_end_granule_kib * flash_end_granule_kib;
    return reinterpret_cast<const void*>(flash_base + size_t{size_kib} * 1024);
}

int16_t kovi_hal_flash_get_page_number(size_t address) {
    const size_t flash_end = flash_base + size_t{flash_size_kib()} * 1024;
    if (address < flash_base || address >= flash_end) {
        return -1;
    }
    return static_cast<int16_t>((address - flash_base) / flash_page_size);
}
