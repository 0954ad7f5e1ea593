#include "syscfg_model.h"

namespace sim {

SystemConfiguration::SystemConfiguration() : BlockModel(KOVI_SYSCFG_BASE) {
    reset(ResetKind::power_on);
}

void SystemConfiguration::reset(ResetKind) {
    clear_registers();
    block().FPUIMR.stored = kFpuImrReset;
}

} // namespace sim
