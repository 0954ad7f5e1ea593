#pragma once
// Model of the power controller: the core regulator's voltage scaling (VOSRDY follows a change
// after the regulator settles; a lower range than the running AHB clock needs is a fault), the
// VDDIO2 supply-valid declaration, backup-domain write access (the clock controller's backup
// register ignores writes without it), the USB Type-C dead-battery disable and the USB PHY's
// supply (VDDUSB declared valid, its power switch, and its booster, ready a settling time after
// it is switched on).

#include <cstdint>

#include "bus.h"
#include "clock_tree.h"
#include "core.h"
#include "pwr.h"

namespace sim {

class FlashController;

class PowerController : public BlockModel<KoviPwrRegisters> {
  public:
    /// The regulator's settling time after a range change.
    static constexpr Nanoseconds kVoltageSettleNs = 50'000;
    /// The USB PHY supply's booster start-up, from USBBOOSTEN to USBBOOSTRDY.
    static constexpr Nanoseconds kUsbBoostStartNs = 50'000;

    PowerController(ClockTree& clocks, const FlashController& flash);
    ~PowerController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    /// The range in effect, 1 (fastest) to 4: a raise counts once the regulator is ready, a
    /// drop at once.
    uint32_t voltage_range() const { return effective_range_; }
    bool backup_write_enabled() const;
    bool vddio2_valid() const;
    /// UCPDR.UCPD_DBDIS: the USB Type-C dead-battery pull-downs switched off.
    bool dead_battery_disabled() const;
    /// SVMCR.USV and VOSR.USBPWREN: VDDUSB declared valid and the PHY's supply switched on.
    bool usb_phy_supply_on() const;
    /// VOSR.USBBOOSTRDY.
    bool usb_phy_booster_ready() const;

  private:
    static uint32_t range_of(uint32_t vos) { return 4 - vos; }
    void change_range(uint32_t range);

    ClockTree& clocks_;
    const FlashController& flash_;
    uint32_t effective_range_ = 4;
    EventId settle_event_ = 0;
    EventId usb_boost_event_ = 0;
};

} // namespace sim
