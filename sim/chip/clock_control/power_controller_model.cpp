/*
 * Models the power controller's registers as plain stored words, giving special handling only to
 * VOSR. A change of VOS clears VOSRDY, schedules its return after the settle time and updates the
 * effective range, which is checked against the core clock and the flash controller's latency.
 * Switching on USBBOOSTEN schedules USBBOOSTRDY. The other registers keep whatever is written, and
 * the query methods read their stored bits.
 */
#include "power_controller_model.h"

#include "clock_limits.h"
#include "flash_controller_model.h"

namespace sim {
namespace {

constexpr size_t kVosr = offsetof(KoviPwrRegisters, VOSR);
/// What VOSR keeps of a store: the range and the USB PHY supply's switches.
constexpr uint32_t kVosrSettings = PWR_VOSR_VOS_Msk | PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;

uint32_t vos_of(uint32_t vosr) {
    return (vosr & PWR_VOSR_VOS_Msk) >> PWR_VOSR_VOS_Pos;
}

} // namespace

PowerController::PowerController(ClockTree& clocks, const FlashController& flash)
    : BlockModel(KOVI_PWR_BASE), clocks_(clocks), flash_(flash) {
    reset(ResetKind::power_on);
}

PowerController::~PowerController() {
    cancel(settle_event_);
    cancel(usb_boost_event_);
}

uint32_t PowerController::read32(size_t offset) {
    return *word(offset);
}

void PowerController::write32(size_t offset, uint32_t value) {
    if (offset != kVosr) {
        *word(offset) = value;
        return;
    }
    const uint32_t before = *word(kVosr);
    // The ready bits can't be written; they keep their earlier values until the model's own events
    // change them.
    const uint32_t ready = before & (PWR_VOSR_VOSRDY | PWR_VOSR_USBBOOSTRDY);
    *word(kVosr) = (value & kVosrSettings) | ready;
    if (vos_of(value) != vos_of(before)) {
        // range_of maps VOS 3 to range 1 and VOS 0 to range 4.
        change_range(range_of(vos_of(value)));
    }
    if ((value & PWR_VOSR_USBBOOSTEN) == 0) {
        cancel(usb_boost_event_);
        usb_boost_event_ = 0;
        *word(kVosr) &= ~PWR_VOSR_USBBOOSTRDY;
    } else if ((before & PWR_VOSR_USBBOOSTEN) == 0) {
        usb_boost_event_ = schedule_after(kUsbBoostStartNs, [this] {
            usb_boost_event_ = 0;
            *word(kVosr) |= PWR_VOSR_USBBOOSTRDY;
        });
    }
}

void PowerController::change_range(uint32_t range) {
    *word(kVosr) &= ~PWR_VOSR_VOSRDY; // drops while the regulator moves
    // Cancelling first means only the latest range change ever settles.
    cancel(settle_event_);
    // A move to a slower, higher-numbered range takes effect at once and is checked against the
    // running clock; a faster range only takes effect when the settle event fires.
    if (range >= effective_range_) {
        effective_range_ = range;
        check_clock_limits(clocks_.core_hz(), range, flash_.latency(), "voltage range lowered");
    }
    settle_event_ = schedule_after(kVoltageSettleNs, [this, range] {
        settle_event_ = 0;
        effective_range_ = range;
        *word(kVosr) |= PWR_VOSR_VOSRDY;
    });
}

void PowerController::reset(ResetKind) {
    cancel(settle_event_);
    settle_event_ = 0;
    cancel(usb_boost_event_);
    usb_boost_event_ = 0;
    clear_registers();
    effective_range_ = 4;
    *word(kVosr) = PWR_VOSR_VOSRDY; // range 4, reached
}

bool PowerController::backup_write_enabled() const {
    return (block().DBPR.stored & PWR_DBPR_DBP) != 0;
}

bool PowerController::vddio2_valid() const {
    return (block().SVMCR.stored & PWR_SVMCR_IO2SV) != 0;
}

bool PowerController::usb_phy_supply_on() const {
    return (block().SVMCR.stored & PWR_SVMCR_USV) != 0 &&
           (block().VOSR.stored & PWR_VOSR_USBPWREN) != 0;
}

bool PowerController::usb_phy_booster_ready() const {
    return (block().VOSR.stored & PWR_VOSR_USBBOOSTRDY) != 0;
}

bool PowerController::dead_battery_disabled() const {
    return (block().UCPDR.stored & PWR_UCPDR_UCPD_DBDIS) != 0;
}

} // namespace sim
