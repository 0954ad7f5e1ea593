#pragma once
// Short names of the processor's exceptions and interrupt lines, for the crash report.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The name of an exception number, or null when it has none.
const char* kovi_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
