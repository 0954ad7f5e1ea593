#pragma once
// What the sink calls in the power service: the record "power" and its report of a contract or a
// plain Type-C current. The power service defines it; the sink only calls it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Power Power;

/// Hands the power service the voltage and current now agreed with the source.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
