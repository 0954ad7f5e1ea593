#pragma once
// Random numbers from the hardware generator, one caller at a time.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Switches the generator on, creates its lock and seeds the C library's rand() with one
/// hardware word.
void kovi_hal_random_init(void);
/// One word from the generator. A clock error is cleared and the word still taken; after a seed
/// error the generator's pipeline is flushed (12 words discarded) and the word is read again.
uint32_t kovi_hal_random_get(void);

#ifdef __cplusplus
}
#endif
