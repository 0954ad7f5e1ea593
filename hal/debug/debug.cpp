#include "debug.h"

namespace {
// The setting of the debug unit's stop and standby bits. The simulated chip has no debug unit
// model, so the setting is kept here; both bits are written together.
bool debug_in_low_power = false;
} // namespace

void kovi_hal_debug_enable(void) {
    debug_in_low_power = true;
}

void kovi_hal_debug_disable(void) {
    debug_in_low_power = false;
}

bool kovi_hal_debug_is_enabled(void) {
    return debug_in_low_power;
}
