/*
 * Erases and programs pages of the internal flash by polling the controller's non-secure status
 * and control registers, and clears the PA15_PUPEN option bit at start-up.
 * kovi_hal_flash_program_page erases the page first, then writes whole 128-byte bursts through
 * program_burst and hands the rest to kovi_hal_flash_program_quad_word_remainder, which pads the
 * last 16-byte quad-word. Every operation unlocks the controller and locks it again before it
 * returns; kovi_hal_flash_unlock checks that the lock is set, so each unlock must follow a lock.
 * Timeouts and controller errors crash instead of returning.
 */
#include "flash.h"
#include "flash_geometry.h"

#include <string.h>

#include <core/check.h>
#include <core/critical.h>
#include <hal/cortex/cortex.h>
#include <hal/registers/flash_controller.h>

namespace {

// Bytes per burst (sixteen 64-bit stores), per quad-word (two stores) and per store.
constexpr uint32_t burst_size = 128;
constexpr uint32_t quad_word_size = 16;
constexpr uint32_t word_size = 8;

// Erasing a page gets three seconds; every other wait gets one.
constexpr uint32_t wait_timeout_us = 1'000'000;
constexpr uint32_t erase_timeout_us = 3'000'000;

/// A page number the device has; a register reading 0xFFFF gives no range to check against.
void check_page(uint8_t page) {
    if (kovi_hal_flash_size_register() != kovi_hal_flash_size_unset) {
        kovi_check(page < kovi_hal_flash_total_pages());
    }
}

/// Polls until no bit of `bits` reads set in the status; crashes with `text` after `timer`.
void wait_clear(uint32_t bits, KoviHalCortexTimer timer, const char* text) {
    while ((FLASH->NSSR & bits) != 0) {
        if (kovi_hal_cortex_timer_is_expired(timer)) {
            kovi_crash(text);
        }
    }
}

// Starts a fresh timer for this wait; callers that need one deadline across several waits pass a
// timer instead.
void wait_clear(uint32_t bits, uint32_t timeout_us, const char* text) {
    wait_clear(bits, kovi_hal_cortex_timer_get(timeout_us), text);
}

/// A burst's data are taken once WDW clears or BSY sets: whichever the controller shows first.
void wait_burst_taken() {
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(wait_timeout_us);
    uint32_t status;
    // The status is read once per pass, so both bits are judged from the same value.
    while (((status = FLASH->NSSR) & FLASH_NSSR_WDW) != 0 && (status & FLASH_NSSR_BSY) == 0) {
        if (kovi_hal_cortex_timer_is_expired(timer)) {
            kovi_crash("BSY/WDW timeout: Burst write");
        }
    }
}

void clear_end_of_operation() {
    // EOP is cleared by writing it back as one, and only when it is set.
    if ((FLASH->NSSR & FLASH_NSSR_EOP) != 0) {
        FLASH->NSSR = FLASH_NSSR_EOP;
    }
}

/// `bytes` bytes (a multiple of 8) from `data` as consecutive 64-bit programming stores.
void store_words(size_t address, const uint8_t* data, uint32_t bytes) {
    // memcpy lets `data` sit at any alignment; each 8 bytes go out as one 64-bit store.
    for (uint32_t offset = 0; offset < bytes; offset += word_size) {
        uint64_t word;
        memcpy(&word, data + offset, word_size);
        kovi_register_store64(reinterpret_cast<volatile uint64_t*>(address + offset), word);
    }
}

void program_burst(size_t address, const uint8_t* data) {
    wait_clear(FLASH_NSSR_BSY, wait_timeout_us, "BSY timeout: Burst pre-op");
    // No partial write may be pending when a burst starts.
    kovi_check((FLASH->NSSR & FLASH_NSSR_WDW) == 0);
    // Earlier errors are cleared so that the check after the write reports only this burst's.
    FLASH->NSSR = FLASH_NSSR_PROGRAM_ERRORS;
    FLASH->NSCR |= FLASH_NSCR_BWR | FLASH_NSCR_PG;
    store_words(address, data, burst_size);
    // The controller must first take the data; only then is the end of the write awaited.
    wait_burst_taken();
    wait_clear(FLASH_NSSR_BSY, wait_timeout_us, "BSY clear timeout: Burst write");
    clear_end_of_operation();
    kovi_check((FLASH->NSSR & FLASH_NSSR_PROGRAM_ERRORS) == 0);
    FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
}

void program_quad_word(size_t address, const uint8_t* data) {
    wait_clear(FLASH_NSSR_BSY, wait_timeout_us, "BSY timeout: QW pre-write");
    if ((FLASH->NSSR & FLASH_NSSR_WDW) != 0) {
        // Part of an earlier quad-word is still waiting for its data: let it go first.
        FLASH->NSSR = FLASH_NSSR_EOP | FLASH_NSSR_PROGRAM_ERRORS;
        wait_clear(FLASH_NSSR_WDW, wait_timeout_us, "WDW timeout: QW pre-write");
    }
    FLASH->NSSR = FLASH_NSSR_PROGRAM_ERRORS;
    FLASH->NSCR |= FLASH_NSCR_PG;
    store_words(address, data, quad_word_size);
    // WDW clears once the two stores have filled the quad-word, then BSY once it is written.
    wait_clear(FLASH_NSSR_WDW, wait_timeout_us, "WDW timeout: QW write");
    wait_clear(FLASH_NSSR_BSY, wait_timeout_us, "BSY clear timeout: QW write");
    clear_end_of_operation();
    if ((FLASH->NSSR & FLASH_NSSR_PROGRAM_ERRORS) != 0) {
        kovi_crash("error: QW write");
    }
    FLASH->NSCR &= ~FLASH_NSCR_PG;
}

} // namespace

void kovi_hal_flash_unlock(void) {
    // Unlocking an already unlocked controller stops the system.
    kovi_check((FLASH->NSCR & FLASH_NSCR_LOCK) != 0);
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    kovi_check((FLASH->NSCR & FLASH_NSCR_LOCK) == 0);
}

void kovi_hal_flash_lock(void) {
    FLASH->NSCR |= FLASH_NSCR_LOCK;
    kovi_check((FLASH->NSCR & FLASH_NSCR_LOCK) != 0);
}

void kovi_hal_flash_ob_unlock(void) {
    const uint32_t control = FLASH->NSCR;
    // The option lock can only be opened with the main lock already open and the option lock still
    // set.
    kovi_check((control & FLASH_NSCR_LOCK) == 0 && (control & FLASH_NSCR_OPTLOCK) != 0);
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    kovi_check((FLASH->NSCR & FLASH_NSCR_OPTLOCK) == 0);
}

void kovi_hal_flash_init(void) {
    // With the bit already clear there is nothing to change and no reset.
    if ((FLASH->OPTR & FLASH_OPTR_PA15_PUPEN) == 0) {
        return;
    }
    // One second for the whole change, both waits included.
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(wait_timeout_us);
    {
        kovi::CriticalSection critical;
        wait_clear(FLASH_NSSR_BSY, timer, "BSY timeout");
        kovi_hal_flash_unlock();
        kovi_hal_flash_ob_unlock();
        FLASH->OPTR &= ~FLASH_OPTR_PA15_PUPEN;
        // OPTSTRT writes the changed OPTR into the option bytes; BSY stays set during that write.
        FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
        wait_clear(FLASH_NSSR_BSY, timer, "BSY timeout: programming option bytes");
        kovi_check((FLASH->NSSR & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)) == 0);
        // Loading the option bytes resets the chip; what follows runs only if it does not.
        FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
        kovi_hal_flash_lock();
    }
    // Reached only when the load did not reset the chip; the bit must then read clear.
    kovi_check((FLASH->OPTR & FLASH_OPTR_PA15_PUPEN) == 0);
}

void kovi_hal_flash_erase(uint8_t page) {
    check_page(page);
    kovi::CriticalSection critical;
    kovi_hal_flash_unlock();
    wait_clear(FLASH_NSSR_BSY, wait_timeout_us, "BSY timeout: Erase pre-op");
    // With 256 pages, 128 are in each bank: page 130 sets BKER and becomes index 2, page 5 clears
    // BKER and stays 5.
    const uint32_t pages_per_bank = kovi_hal_flash_total_pages() / 2;
    uint32_t index = page;
    if (index >= pages_per_bank) {
        FLASH->NSCR |= FLASH_NSCR_BKER;
        index -= pages_per_bank;
    } else {
        FLASH->NSCR &= ~FLASH_NSCR_BKER;
    }
    // PNB is cleared before the new index is ORed in, since an earlier erase may have left another
    // index there.
    FLASH->NSCR &= ~FLASH_NSCR_PNB_Msk;
    FLASH->NSCR |= (index << FLASH_NSCR_PNB_Pos) & FLASH_NSCR_PNB_Msk;
    FLASH->NSCR |= FLASH_NSCR_PER;
    FLASH->NSCR |= FLASH_NSCR_STRT;
    wait_clear(FLASH_NSSR_BSY, erase_timeout_us, "erase timeout");
    kovi_check((FLASH->NSSR & FLASH_NSSR_ERASE_ERRORS) == 0);
    FLASH->NSCR &= ~FLASH_NSCR_PER;
    kovi_hal_flash_lock();
}

void kovi_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    kovi_check(data != nullptr);
    // The length must fit the one page it is written to; 0 is refused.
    kovi_check(length >= 1 && length <= kovi_hal_flash_get_page_size());
    // The erase locks the controller when done, so the unlock below is the next matching one.
    kovi_hal_flash_erase(page);

    kovi::CriticalSection critical;
    kovi_hal_flash_unlock();
    // For example, page 3 starts at 0x08000000 + 3 × 8192 = 0x08006000.
    const size_t page_start =
        kovi_hal_flash_get_base() + size_t{page} * kovi_hal_flash_get_page_size();
    uint32_t programmed = 0;
    // Length 300 gives 300 / 128 = 2 bursts covering bytes 0 to 255; the remaining 44 bytes go to
    // quad-words.
    for (uint32_t block = 0; block < length / burst_size; ++block) {
        program_burst(page_start + programmed, data + programmed);
        programmed += burst_size;
    }
    // Quad-words are programmed with burst mode off.
    FLASH->NSCR &= ~FLASH_NSCR_BWR;
    kovi_hal_flash_program_quad_word_remainder(page_start, &programmed, data, length);
    FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
    kovi_hal_flash_lock();
}

bool kovi_hal_flash_program_quad_word_remainder(
    size_t page_start_addr,
    uint32_t* bytes_programmed_total,
    const uint8_t* data,
    uint16_t total_length
) {
    // Continuing from 256 with length 300: the quad-words at 256 and 272 take 16 bytes each, the
    // one at 288 takes 12 plus four 0xFF, and the total ends at 304, beyond the length.
    while (*bytes_programmed_total < total_length) {
        const uint32_t offset = *bytes_programmed_total;
        const uint32_t take =
            total_length - offset < quad_word_size ? total_length - offset : quad_word_size;
        uint8_t quad_word[quad_word_size];
        // The padding is 0xFF, the flash's erased state.
        memset(quad_word, 0xFF, sizeof quad_word);
        memcpy(quad_word, data + offset, take);
        program_quad_word(page_start_addr + offset, quad_word);
        *bytes_programmed_total += quad_word_size;
    }
    return true;
}
