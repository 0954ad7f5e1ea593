#include "power.h"

#include <hal/cortex/cortex.h>

KoviHalPower kovi_hal_power = {};

void kovi_hal_power_reset(void) {
    kovi_hal_cortex_system_reset();
}

bool kovi_hal_power_sleep_available(void) {
    return kovi_hal_power.insomnia == 0;
}
