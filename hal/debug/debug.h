#pragma once
// Whether the debug connection stays alive in the processor's stop and standby modes.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void kovi_hal_debug_enable(void);
void kovi_hal_debug_disable(void);
bool kovi_hal_debug_is_enabled(void);

#ifdef __cplusplus
}
#endif
