/*
 * Hands out hardware random words one caller at a time. kovi_hal_random_get takes the mutex,
 * switches the generator on, polls it through read_word, then switches it off again before
 * releasing. kovi_hal_random_init must run first, because get checks that the mutex exists.
 */
#include "random.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <hal/bus/bus_clock.h>
#include <hal/registers/rng.h>

#include <stdlib.h>

namespace {

/// Words still in the conditioning pipeline after a seed error, read and thrown away.
constexpr uint32_t seed_error_discard_words = 12;

KoviMutex* lock = nullptr;

/// Clears a latched flag (the others are written as 1, which leaves them).
void clear_flag(uint32_t flag) {
    RNG->SR = ~flag;
}

uint32_t read_word() {
    for (;;) {
        const uint32_t status = RNG->SR;
        if ((status & RNG_SR_CEIS) != 0) {
            clear_flag(RNG_SR_CEIS);
        }
        if ((status & RNG_SR_SEIS) != 0) {
            clear_flag(RNG_SR_SEIS);
            for (uint32_t i = 0; i < seed_error_discard_words; ++i) {
                while ((RNG->SR & RNG_SR_DRDY) == 0) {
                }
                (void)static_cast<uint32_t>(RNG->DR);
            }
            // Go back to reading the status afresh, so the word returned comes only after the
            // discarded ones.
            continue;
        }
        if ((status & RNG_SR_DRDY) != 0) {
            return RNG->DR;
        }
    }
}

} // namespace

void kovi_hal_random_init(void) {
    kovi_hal_bus_enable(KoviHalBusRNG);
    // The lock is created before the srand call below, because kovi_hal_random_get checks it and
    // would fail while it is still null.
    lock = kovi_mutex_alloc(KoviMutexTypeNormal);
    srand(kovi_hal_random_get());
}

uint32_t kovi_hal_random_get(void) {
    kovi_check(lock);
    kovi_check(kovi_mutex_acquire(lock, KoviWaitForever) == KoviStatusOk);
    RNG->CR |= RNG_CR_RNGEN;
    const uint32_t word = read_word();
    RNG->CR &= ~RNG_CR_RNGEN;
    kovi_check(kovi_mutex_release(lock) == KoviStatusOk);
    return word;
}
