#pragma once
// Internal flash of the microcontroller: its geometry. Pages are 8 KiB from 0x08000000; the size
// comes from the device's flash-size register.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t kovi_hal_flash_get_base(void);
size_t kovi_hal_flash_get_page_size(void);

/// The end of the flash (base + size rounded down to 16 KiB; 4 MiB when the size is unknown).
const void* kovi_hal_flash_get_free_end_address(void);

/// The page holding `address`, or −1 below the base or at and beyond the end of the flash.
int16_t kovi_hal_flash_get_page_number(size_t address);

#ifdef __cplusplus
}
#endif
