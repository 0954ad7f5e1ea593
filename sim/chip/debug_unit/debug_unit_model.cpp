/*
 * Models three debug register blocks, DCB, DWT and DBGMCU, as views that share one DebugUnit
 * holding their state. The cycle counter is never stepped: while running it reads as a value at an
 * anchor plus the core cycles since that anchor. Every write that can start, stop or set the
 * counter goes through change_counting, which first folds the elapsed cycles into the anchor
 * value.
 */
#include "debug_unit_model.h"

#include <cstddef>

#include "cortex_core.h"

namespace sim {
namespace {
constexpr uint32_t kDhcsrCDebugEn = 1u << 0;
constexpr uint32_t kDemcrWritable = DCB_DEMCR_TRCENA | DCB_DEMCR_MON_EN;
constexpr uint32_t kDwtNumComp = 4u << 28; // four comparators
} // namespace

DebugUnit::DebugUnit() : dcb_(*this), dwt_(*this), dbgmcu_(*this) {}

void DebugUnit::reset(ResetKind kind) {
    // The debug registers are reset by a power-on reset only: a debugger stays attached across
    // a system reset.
    if (kind == ResetKind::power_on) {
        // The reset goes through change_counting so that anchor_cycles_ also moves to the current
        // core cycle.
        change_counting([this] {
            demcr_ = 0;
            dwt_ctrl_ = 0;
            count_at_anchor_ = 0;
        });
        dbgmcu_cr_ = 0;
    }
}

bool DebugUnit::cycle_counter_running() const {
    return trace_enabled() && (dwt_ctrl_ & DWT_CTRL_CYCCNTENA) != 0;
}

uint32_t DebugUnit::cycle_count() const {
    if (!cycle_counter_running()) {
        return count_at_anchor_;
    }
    // The 32-bit addition wraps modulo 2^32, as the counter register does.
    return count_at_anchor_ + static_cast<uint32_t>(core_cycles() - anchor_cycles_);
}

template <typename Change> void DebugUnit::change_counting(Change&& change) {
    // For example, an anchor value of 100 with 50 cycles elapsed while running stores 150, so a
    // change that starts or stops counting neither loses nor repeats cycles.
    count_at_anchor_ = cycle_count();
    anchor_cycles_ = core_cycles();
    change();
}

uint32_t DebugUnit::Dcb::read32(size_t offset) {
    switch (offset) {
    case offsetof(KoviDcbRegisters, DHCSR):
        // C_DEBUGEN reads set only while a debugger is attached; writes to DHCSR are ignored.
        return kovi_core_debugger_attached() ? kDhcsrCDebugEn : 0;
    case offsetof(KoviDcbRegisters, DEMCR):
        return unit_.demcr_;
    default:
        return 0;
    }
}

void DebugUnit::Dcb::write32(size_t offset, uint32_t value) {
    if (offset == offsetof(KoviDcbRegisters, DEMCR)) {
        // Goes through change_counting because TRCENA in DEMCR gates the cycle counter.
        unit_.change_counting([&] { unit_.demcr_ = value & kDemcrWritable; });
    }
}

uint32_t DebugUnit::Dwt::read32(size_t offset) {
    switch (offset) {
    case offsetof(KoviDwtRegisters, CTRL):
        // Apart from the fixed comparator count, CTRL holds only CYCCNTENA.
        return kDwtNumComp | unit_.dwt_ctrl_;
    case offsetof(KoviDwtRegisters, CYCCNT):
        return unit_.cycle_count();
    default:
        return 0;
    }
}

void DebugUnit::Dwt::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case offsetof(KoviDwtRegisters, CTRL):
        unit_.change_counting([&] { unit_.dwt_ctrl_ = value & DWT_CTRL_CYCCNTENA; });
        return;
    case offsetof(KoviDwtRegisters, CYCCNT):
        // Writing CYCCNT sets the anchor value, and counting resumes from it at the current core
        // cycle.
        unit_.change_counting([&] { unit_.count_at_anchor_ = value; });
        return;
    default:
        return;
    }
}

bool DebugUnit::Dwt::follows_time(size_t offset) const {
    // Only CYCCNT is reported as changing with time.
    return offset == offsetof(KoviDwtRegisters, CYCCNT);
}

uint32_t DebugUnit::Dbgmcu::read32(size_t offset) {
    switch (offset) {
    case offsetof(KoviDbgmcuRegisters, IDCODE):
        return kDbgmcuIdCode;
    case offsetof(KoviDbgmcuRegisters, CR):
        return unit_.dbgmcu_cr_;
    default:
        return 0;
    }
}

void DebugUnit::Dbgmcu::write32(size_t offset, uint32_t value) {
    if (offset == offsetof(KoviDbgmcuRegisters, CR)) {
        // Only DBG_STOP and DBG_STANDBY keep written values.
        unit_.dbgmcu_cr_ = value & (DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
    }
}

} // namespace sim
