#pragma once
// Model of the system configuration controller's registers this system uses: the
// floating-point exception interrupt masks (all five of the usual sources enabled out of reset).

#include <cstdint>

#include "bus.h"
#include "core.h"
#include "syscfg.h"

namespace sim {

class SystemConfiguration : public BlockModel<KoviSyscfgRegisters> {
  public:
    static constexpr uint32_t kFpuImrReset = 0x1Fu;

    SystemConfiguration();
    void reset(ResetKind kind);
    /// The floating-point exception sources that raise the FPU interrupt.
    uint32_t fpu_interrupt_sources() const { return block().FPUIMR.stored; }
};

} // namespace sim
