#pragma once
// Model of the system configuration controller's registers this system uses: the
// floating-point exception interrupt masks (all five of the usual sources enabled out of reset)
// and the USB high-speed PHY's control. Taking the PHY out of reset (OTGHSPHYCR.EN) needs its
// clock, its reference clock at the frequency CLKSEL names and its supply; the board says what
// is missing, and enabling the PHY without it ends the run with a fault naming it.
// While the clock controller holds the block in reset (APB3RSTR SYSCFGRST) its registers keep
// their reset values and writes to them are lost; entering the reset restores those values.

#include <cstdint>
#include <functional>
#include <string>

#include "bus.h"
#include "core.h"
#include "syscfg.h"

namespace sim {

class ClockController;

class SystemConfiguration : public BlockModel<KoviSyscfgRegisters> {
  public:
    static constexpr uint32_t kFpuImrReset = 0x1Fu;
    /// What keeps the USB PHY from starting, in words; empty when nothing does.
    using UsbPhyBlocker = std::function<std::string()>;

    SystemConfiguration(UsbPhyBlocker usb_phy_blocker, ClockController& rcc);
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);
    /// The floating-point exception sources that raise the FPU interrupt.
    uint32_t fpu_interrupt_sources() const { return block().FPUIMR.stored; }
    /// The USB PHY's reference frequency as CLKSEL names it, in Hz; 0 for a reserved value.
    uint32_t usb_phy_reference_hz() const;
    /// OTGHSPHYCR.EN: the USB PHY out of reset.
    bool usb_phy_enabled() const;
    /// OTGHSPHYCR.PDCTRL: the USB PHY powered down in suspend.
    bool usb_phy_powered_down_in_suspend() const;

  private:
    UsbPhyBlocker usb_phy_blocker_;
    const ClockController& rcc_;
};

} // namespace sim
