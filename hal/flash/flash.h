#pragma once
// Internal flash of the microcontroller: its geometry, and erasing and programming whole pages
// through the flash controller's non-secure registers. Pages are 8 KiB from 0x08000000; the size
// comes from the device's flash-size register, and the upper half of the pages is bank 2.
//
// Erase and program either succeed or stop the system with a crash report naming the step that
// failed or timed out: a half-written firmware is not repaired by carrying on. Both run inside a
// critical section and poll the controller; the image runs from RAM, so nothing is fetched from
// the flash being changed.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Clears the PA15_PUPEN option bit for good when it is set; loading the changed option bytes
/// resets the chip. Nothing happens when the bit is already clear. Called once at start-up.
void kovi_hal_flash_init(void);

size_t kovi_hal_flash_get_base(void);
size_t kovi_hal_flash_get_page_size(void);

/// The end of the flash (base + size rounded down to 16 KiB; 4 MiB when the size is unknown).
const void* kovi_hal_flash_get_free_end_address(void);

/// The page holding `address`, or −1 below the base or at and beyond the end of the flash.
int16_t kovi_hal_flash_get_page_number(size_t address);

/// Erases page `page` (bank 2 from half the page count on).
void kovi_hal_flash_erase(uint8_t page);

/// Erases page `page` and programs `length` (1 to 8192) bytes of `data` at its start: whole
/// 128-byte bursts, then quad-words for the rest, the last one padded with 0xFF.
void kovi_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

/// The controller's key sequences; each checks the lock state before and after.
void kovi_hal_flash_unlock(void);
void kovi_hal_flash_lock(void);
void kovi_hal_flash_ob_unlock(void);

/// Programs the bytes of `data` from `*bytes_programmed_total` up to `total_length` as
/// quad-words at `page_start_addr` + the same offset, padding the last one with 0xFF, and
/// advances `*bytes_programmed_total` by each quad-word. Answers true when done.
bool kovi_hal_flash_program_quad_word_remainder(
    size_t page_start_addr,
    uint32_t* bytes_programmed_total,
    const uint8_t* data,
    uint16_t total_length
);

#ifdef __cplusplus
}
#endif
