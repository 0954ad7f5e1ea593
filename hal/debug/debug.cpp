#include "debug.h"

#include <hal/registers/debug_unit.h>

namespace {
// Stop and standby are switched together: a debugger that loses the core in one of them loses it.
constexpr uint32_t kDebugInLowPower = DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
} // namespace

void kovi_hal_debug_enable(void) {
    DBGMCU->CR |= kDebugInLowPower;
}

void kovi_hal_debug_disable(void) {
    DBGMCU->CR &= ~kDebugInLowPower;
}

bool kovi_hal_debug_is_enabled(void) {
    return (DBGMCU->CR & kDebugInLowPower) == kDebugInLowPower;
}
