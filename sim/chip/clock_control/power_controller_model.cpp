#include "power_controller_model.h"

#include "clock_limits.h"
#include "flash_controller_model.h"

namespace sim {
namespace {

constexpr size_t kVosr = offsetof(KoviPwrRegisters, VOSR);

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
}

uint32_t PowerController::read32(size_t offset) {
    return *word(offset);
}

void PowerController::write32(size_t offset, uint32_t value) {
    if (offset != kVosr) {
        *word(offset) = value;
        return;
    }
    const uint32_t range = range_of(vos_of(value));
    *word(kVosr) = value & PWR_VOSR_VOS_Msk; // VOSRDY drops while the regulator moves
    cancel(settle_event_);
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

bool PowerController::dead_battery_disabled() const {
    return (block().UCPDR.stored & PWR_UCPDR_UCPD_DBDIS) != 0;
}

} // namespace sim
