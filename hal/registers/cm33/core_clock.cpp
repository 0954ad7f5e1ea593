// The core clock on the device: decoded from the clock controller's registers (the simulation
// answers it from its clock tree).

#include "cortex_core.h"
#include "rcc_clock_tree.h"

uint32_t kovi_core_get_clock_frequency(void) {
    return kovi_rcc_hclk_hz();
}
