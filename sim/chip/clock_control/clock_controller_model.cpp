/*
 * Models the chip's reset and clock controller as a register block whose writes drive oscillators,
 * the system clock switch and the board's ClockTree. write32 routes each register to a handler.
 * The oscillators_ table, indexed by Source, ties each ON bit to its ready bit, its ready
 * interrupt and a pending start event scheduled with schedule_after. became_ready lets waiting
 * sources and a pending SW switch go on, and apply_clocks recomputes HCLK and the APB dividers and
 * pushes changes into ClockTree after the limit check. restore_backup_domain reads backup_domain_,
 * so keep_backup_domain must be called first.
 */
#include "clock_controller_model.h"

#include <cstddef>
#include <utility>

#include "backup_domain.h"
#include "clock_limits.h"
#include "cortex_nvic.h"
#include "flash_controller_model.h"
#include "power_controller_model.h"

namespace sim {
namespace {

// Byte offsets into the register struct, as read32 and write32 receive them and as reg() indexes
// them.
#define RCC_OFFSET(name) offsetof(KoviRccRegisters, name)

constexpr size_t kCr = RCC_OFFSET(CR);
constexpr size_t kIcscr1 = RCC_OFFSET(ICSCR1);
constexpr size_t kIcscr2 = RCC_OFFSET(ICSCR2);
constexpr size_t kIcscr3 = RCC_OFFSET(ICSCR3);
constexpr size_t kCfgr1 = RCC_OFFSET(CFGR1);
constexpr size_t kCfgr2 = RCC_OFFSET(CFGR2);
constexpr size_t kCfgr3 = RCC_OFFSET(CFGR3);
constexpr size_t kPll1cfgr = RCC_OFFSET(PLL1CFGR);
constexpr size_t kPll1divr = RCC_OFFSET(PLL1DIVR);
constexpr size_t kPll1fracr = RCC_OFFSET(PLL1FRACR);
constexpr size_t kCier = RCC_OFFSET(CIER);
constexpr size_t kCifr = RCC_OFFSET(CIFR);
constexpr size_t kCicr = RCC_OFFSET(CICR);
constexpr size_t kAhb1enr = RCC_OFFSET(AHB1ENR);
constexpr size_t kAhb2enr1 = RCC_OFFSET(AHB2ENR1);
constexpr size_t kAhb3enr = RCC_OFFSET(AHB3ENR);
constexpr size_t kBdcr = RCC_OFFSET(BDCR);
constexpr size_t kCsr = RCC_OFFSET(CSR);
constexpr size_t kCcipr1 = RCC_OFFSET(CCIPR1);
constexpr size_t kCcipr2 = RCC_OFFSET(CCIPR2);

#undef RCC_OFFSET

constexpr uint32_t kMHz = 1'000'000;
// ON bits are the ones software writes in CR. The ready bits are owned by the model, and write_cr
// carries them over from the old value.
constexpr uint32_t kCrOnBits =
    RCC_CR_MSISON | RCC_CR_MSIKON | RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_PLL1ON;
constexpr uint32_t kCrReadyBits =
    RCC_CR_MSISRDY | RCC_CR_MSIKRDY | RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLL1RDY;
// BDCR bits only the model sets; write_bdcr keeps their old values whatever software writes.
constexpr uint32_t kBdcrHardwareBits = RCC_BDCR_LSERDY | RCC_BDCR_LSECSSD | RCC_BDCR_LSESYSRDY;
// Only these flags drive the RCC line in update_irq; CSSF is left out, since fail_hse pends the
// NMI for it instead.
constexpr uint32_t kReadyInterrupts = RCC_CI_LSIRDY | RCC_CI_LSERDY | RCC_CI_MSISRDY |
                                      RCC_CI_HSIRDY | RCC_CI_HSERDY | RCC_CI_PLL1RDY |
                                      RCC_CI_MSIKRDY;

/// MSI ranges 0..15 in Hz.
constexpr uint32_t kMsiRangeHz[16] = {
    48 * kMHz,
    24 * kMHz,
    16 * kMHz,
    12 * kMHz,
    4 * kMHz,
    2 * kMHz,
    1'333'333,
    1 * kMHz,
    3'072'000,
    1'536'000,
    1'024'000,
    768'000,
    400'000,
    200'000,
    133'333,
    100'000,
};

// The mask must already sit at the field's position: field(0x30, 0x30, 4) is 3.
uint32_t field(uint32_t value, uint32_t mask, uint32_t position) {
    return (value & mask) >> position;
}

/// AHB prescaler code to divider: 0xxx is 1, 1000 is 2 up to 1111 is 512 (no 32).
uint32_t ahb_divider(uint32_t code) {
    // Codes 0 to 7 divide by 1. Code 11 gives kDividers[3], which is 16, and code 12 jumps to 64.
    constexpr uint32_t kDividers[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return code < 8 ? 1 : kDividers[code - 8];
}

/// APB prescaler code to divider: 0xx is 1, 100 is 2 up to 111 is 16.
uint32_t apb_divider(uint32_t code) {
    // Code 5 gives 1 << 2, which is 4, and code 7 gives 16.
    return code < 4 ? 1 : 1u << (code - 3);
}

} // namespace

// The oscillators_ entries must follow the order of Source, because every lookup casts a Source to
// an index. LSESYS has no ready interrupt, so its entry has 0.
ClockController::ClockController(
    ClockTree& clocks,
    const PowerController& power,
    const FlashController& flash,
    const ClockControllerOptions& options
)
    : BlockModel(KOVI_RCC_BASE), clocks_(clocks), power_(power), flash_(flash),
      options_(options), oscillators_{{
                             {kCr, RCC_CR_MSISON, RCC_CR_MSISRDY, RCC_CI_MSISRDY},
                             {kCr, RCC_CR_MSIKON, RCC_CR_MSIKRDY, RCC_CI_MSIKRDY},
                             {kCr, RCC_CR_HSION, RCC_CR_HSIRDY, RCC_CI_HSIRDY},
                             {kCr, RCC_CR_HSEON, RCC_CR_HSERDY, RCC_CI_HSERDY},
                             {kCr, RCC_CR_PLL1ON, RCC_CR_PLL1RDY, RCC_CI_PLL1RDY},
                             {kBdcr, RCC_BDCR_LSEON, RCC_BDCR_LSERDY, RCC_CI_LSERDY},
                             {kBdcr, RCC_BDCR_LSESYSEN, RCC_BDCR_LSESYSRDY, 0},
                         }},
      irq_(KOVI_RCC_IRQ_LINE), lse_css_line_(kLseCssLine) {
    // Runs after oscillators_ is built, because reset cancels their start events; at this point
    // every event id is 0.
    reset(ResetKind::power_on);
}

ClockController::~ClockController() {
    // Pending start and switch events capture this, so they are cancelled before the model goes
    // away.
    for (Oscillator& oscillator : oscillators_) {
        cancel(oscillator.start_event);
    }
    cancel(switch_event_);
}

uint32_t ClockController::reg(size_t offset) const {
    // offset must be a 4-byte-aligned offset inside KoviRccRegisters.
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(&block()) + offset);
}

void ClockController::reset(ResetKind) {
    // The backup domain runs on its own supply through both kinds of reset: its register and a
    // crystal still starting are kept.
    for (Oscillator& oscillator : oscillators_) {
        // LSE and LSESYS live in BDCR, so a crystal still starting keeps its start event through
        // reset.
        if (oscillator.reg != kBdcr) {
            cancel(oscillator.start_event);
            oscillator.start_event = 0;
        }
    }
    cancel(switch_event_);
    switch_event_ = 0;
    // Saved before clear_registers wipes the block, and written back below.
    const uint32_t bdcr = reg(kBdcr);
    clear_registers();
    // MSIS and MSIK come up already ready, with no start-up delay.
    reg(kCr) = RCC_CR_MSISON | RCC_CR_MSISRDY | RCC_CR_MSIKON | RCC_CR_MSIKRDY;
    reg(kIcscr1) = (4u << RCC_ICSCR1_MSISRANGE_Pos) | (4u << RCC_ICSCR1_MSIKRANGE_Pos);
    reg(kIcscr2) = 0x00084210u; // every MSI trim at its middle, 16
    reg(kIcscr3) = 0x10u << 16; // HSI trim at its middle
    reg(kPll1divr) = 0x01010280u;
    reg(kAhb1enr) = 0xD0000100u; // the SRAMs and the flash interface are clocked out of reset
    reg(kAhb2enr1) = 0xC0000000u;
    reg(kAhb3enr) = 0x80000000u;
    reg(kBdcr) = bdcr;
    // Reset clears MSIRGSEL in ICSCR1, so msis_hz reads this CSR range: index 4 in kMsiRangeHz, 4
    // MHz.
    reg(kCsr) = (4u << RCC_CSR_MSISSRANGE_Pos) | (4u << 8); // MSIS and MSIK after standby: 4 MHz
    // CIFR and CIER are now clear, so the line must go low.
    irq_.set(false);
    // The clock tree's own reset put the core on MSIS at 4 MHz, which is what these registers say.
}

uint32_t ClockController::read32(size_t offset) {
    // CICR only acts on writes; reads give 0.
    return offset == kCicr ? 0 : reg(offset);
}

void ClockController::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr:
        write_cr(value);
        return;
    case kBdcr:
        write_bdcr(value);
        return;
    case kCfgr1:
        // SWS is kept from the old value because only complete_switch moves it. request_switch
        // then starts the delayed switch if SW differs.
        reg(kCfgr1) = (value & ~RCC_CFGR1_SWS_Msk) | (reg(kCfgr1) & RCC_CFGR1_SWS_Msk);
        request_switch();
        return;
    case kCfgr2:
    case kCfgr3:
        reg(offset) = value;
        // Prescalers take effect at once, with no switch delay.
        apply_clocks("prescaler change");
        return;
    case kPll1cfgr:
    case kPll1divr:
    case kPll1fracr:
        // Checks the ON bit rather than the lock, so writes are also dropped while PLL1 is still
        // locking.
        if (!is_on(Source::pll1)) { // locked while PLL1 runs
            reg(offset) = value;
        }
        return;
    case kIcscr1:
        reg(kIcscr1) = value;
        // Applies at once, whatever the system clock source; apply_clocks rereads the MSIS
        // frequency.
        apply_clocks("MSI range change");
        return;
    case kCier:
        reg(kCier) = value;
        // Enabling an interrupt whose CIFR flag is already set raises the line at once.
        // became_ready sets a flag only if it was enabled at that moment.
        update_irq();
        return;
    case kCifr:
        return; // read-only
    case kCicr:
        // Write-one-to-clear: each 1 in value clears that flag in CIFR.
        reg(kCifr) &= ~value;
        update_irq();
        return;
    case kCcipr1:
        // The core's SysTick counts its external reference as the core clock divided by 8.
        if ((value & RCC_CCIPR1_SYSTICKSEL_Msk) != 0) {
            // Any non-zero SYSTICKSEL ends the run. The value is still stored below.
            end_run(
                Outcome::fault,
                1,
                "SysTick reference LSI or LSE selected: only HCLK / 8 is modelled"
            );
        }
        reg(kCcipr1) = value;
        return;
    default:
        // Every other register is stored as written; registered reset callbacks react to bits that
        // rise.
        write_other(offset, value);
        return;
    }
}

void ClockController::write_other(size_t offset, uint32_t value) {
    // Bits going from 0 to 1: old 0x1 with new 0x3 gives 0x2. Rewriting a bit that is already set
    // calls nothing.
    const uint32_t rising = value & ~reg(offset);
    reg(offset) = value;
    // Several callbacks may watch the same bit, and all of them run in the order they were
    // registered.
    for (const PeripheralReset& peripheral : peripheral_resets_) {
        if (peripheral.offset == offset && (rising & peripheral.bit) != 0) {
            peripheral.reset();
        }
    }
}

void ClockController::write_cr(uint32_t value) {
    const uint32_t before = reg(kCr);
    // Ready bits come from the old value and ON bits from the write. CSSON is taken from both, so
    // once set it stays set until reset. Other written bits are dropped.
    uint32_t next = (before & (kCrReadyBits | RCC_CR_CSSON)) | (value & (kCrOnBits | RCC_CR_CSSON));
    // is_on still reads the old CR here, so HSEBYP can only change while HSE was off before this
    // write.
    if (!is_on(Source::hse)) {
        next = (next & ~RCC_CR_HSEBYP) | (value & RCC_CR_HSEBYP);
    } else {
        next |= before & RCC_CR_HSEBYP;
    }
    for (size_t i = 0; i < oscillators_.size(); ++i) {
        const Oscillator& oscillator = oscillators_[i];
        // in_use is true only for MSIS, HSI16, HSE and PLL1, so MSIK can be switched off at any
        // time.
        if (oscillator.reg == kCr && in_use(static_cast<Source>(i))) {
            next |= oscillator.on; // the clock the system runs on cannot be switched off
        }
    }
    reg(kCr) = next;
    // Compares each ON bit with its old state to start or stop that oscillator.
    update_oscillators(kCr, before);
}

void ClockController::write_bdcr(uint32_t value) {
    // The whole write is ignored while DBP is clear.
    if (!power_.backup_write_enabled()) {
        return;
    }
    const uint32_t before = reg(kBdcr);
    const bool domain_reset = (value & RCC_BDCR_BDRST) != 0;
    if (domain_reset) {
        // Only BDRST remains set, so LSEON and every ready bit clear, and update_oscillators stops
        // LSE and LSESYS.
        reg(kBdcr) = RCC_BDCR_BDRST; // the whole backup domain held in reset
    } else {
        // The hardware bits keep their old values.
        reg(kBdcr) = (before & kBdcrHardwareBits) | (value & ~kBdcrHardwareBits);
    }
    update_oscillators(kBdcr, before);
    if (backup_domain_ == nullptr) {
        return;
    }
    // Only the rising edge of BDRST resets the domain; writing BDRST again while it is held does
    // nothing more.
    if (domain_reset && (before & RCC_BDCR_BDRST) == 0) {
        backup_domain_->reset();
    }
    // Only the bits software writes are kept; ready bits are rebuilt by restore_backup_domain.
    backup_domain_->clock_control = reg(kBdcr) & ~(kBdcrHardwareBits | RCC_BDCR_BDRST);
}

void ClockController::keep_backup_domain(BackupDomain& domain) {
    backup_domain_ = &domain;
    restore_backup_domain();
}

void ClockController::restore_backup_domain() {
    // A crystal that was on kept running on the backup supply: it is ready at once.
    for (Oscillator& oscillator : oscillators_) {
        if (oscillator.reg == kBdcr) {
            cancel(oscillator.start_event);
            oscillator.start_event = 0;
        }
    }
    // BDRST comes from the live register and the rest from the saved settings.
    uint32_t bdcr = (reg(kBdcr) & RCC_BDCR_BDRST) | backup_domain_->clock_control;
    if ((bdcr & RCC_BDCR_LSEON) != 0) {
        bdcr |= RCC_BDCR_LSERDY;
        // LSESYSRDY is set only when LSEON is set as well.
        if ((bdcr & RCC_BDCR_LSESYSEN) != 0) {
            bdcr |= RCC_BDCR_LSESYSRDY;
        }
    }
    reg(kBdcr) = bdcr;
}

bool ClockController::rtc_clock_running() const {
    const uint32_t bdcr = reg(kBdcr);
    // All three must hold: RTCEN set, RTCSEL on LSE and the LSE ready.
    return (bdcr & RCC_BDCR_RTCEN) != 0 && (bdcr & RCC_BDCR_RTCSEL_Msk) == RCC_BDCR_RTCSEL_LSE &&
           (bdcr & RCC_BDCR_LSERDY) != 0;
}

bool ClockController::is_on(Source source) const {
    // source must be below Source::count, since it indexes oscillators_ directly.
    const Oscillator& oscillator = oscillators_[static_cast<size_t>(source)];
    return (reg(oscillator.reg) & oscillator.on) != 0;
}

bool ClockController::is_ready(Source source) const {
    const Oscillator& oscillator = oscillators_[static_cast<size_t>(source)];
    return (reg(oscillator.reg) & oscillator.ready) != 0;
}

Nanoseconds ClockController::startup_ns(Source source) const {
    switch (source) {
    case Source::msis:
    case Source::msik:
        return kMsiStartupNs;
    case Source::hsi16:
        return kHsiStartupNs;
    case Source::hse:
        return options_.hse_startup_ns;
    case Source::pll1:
        return kPllLockNs;
    case Source::lse:
        return options_.lse_startup_ns;
    // Only lsesys reaches here.
    default:
        return kLseSysStartupNs;
    }
}

bool ClockController::can_start(Source source) const {
    switch (source) {
    case Source::pll1:
        // When this fails, start does nothing; became_ready of the input source retries PLL1
        // later.
        return pll1_source_ready() != 0 && pll1_config_valid();
    case Source::lsesys:
        return is_ready(Source::lse);
    default:
        return true;
    }
}

uint32_t ClockController::active_sysclk_source() const {
    return field(reg(kCfgr1), RCC_CFGR1_SWS_Msk, RCC_CFGR1_SWS_Pos);
}

// A PLL input counts as in use only while PLL1ON is set. MSIK, LSE and LSESYS are never in use.
bool ClockController::in_use(Source source) const {
    const uint32_t sysclk = active_sysclk_source();
    const uint32_t pll_source =
        field(reg(kPll1cfgr), RCC_PLL1CFGR_PLL1SRC_Msk, RCC_PLL1CFGR_PLL1SRC_Pos);
    const bool pll_runs = is_on(Source::pll1);
    switch (source) {
    case Source::msis:
        return sysclk == RCC_SYSCLK_MSIS || (pll_runs && pll_source == RCC_PLLSRC_MSIS);
    case Source::hsi16:
        return sysclk == RCC_SYSCLK_HSI16 || (pll_runs && pll_source == RCC_PLLSRC_HSI16);
    case Source::hse:
        return sysclk == RCC_SYSCLK_HSE || (pll_runs && pll_source == RCC_PLLSRC_HSE);
    case Source::pll1:
        return sysclk == RCC_SYSCLK_PLL1R;
    default:
        return false;
    }
}

// Looks only at oscillators in the register at offset, comparing each ON bit before and after.
void ClockController::update_oscillators(size_t offset, uint32_t before) {
    for (size_t i = 0; i < oscillators_.size(); ++i) {
        const Oscillator& oscillator = oscillators_[i];
        if (oscillator.reg != offset) {
            continue;
        }
        const bool was_on = (before & oscillator.on) != 0;
        const bool now_on = (reg(offset) & oscillator.on) != 0;
        if (now_on && !was_on) {
            start(static_cast<Source>(i));
        } else if (!now_on && was_on) {
            stop(static_cast<Source>(i));
        }
    }
}

void ClockController::start(Source source) {
    Oscillator& oscillator = oscillators_[static_cast<size_t>(source)];
    // Nothing is scheduled if a start is already pending, the source is already ready or it cannot
    // start yet. HSE, for instance, becomes ready hse_startup_ns later, 2 ms by default.
    if (oscillator.start_event != 0 || is_ready(source) || !can_start(source)) {
        return; // a PLL without a usable input waits for it (became_ready starts it then)
    }
    oscillator.start_event = schedule_after(startup_ns(source), [this, source] {
        oscillators_[static_cast<size_t>(source)].start_event = 0;
        became_ready(source);
    });
}

void ClockController::stop(Source source) {
    Oscillator& oscillator = oscillators_[static_cast<size_t>(source)];
    cancel(oscillator.start_event);
    oscillator.start_event = 0;
    // Ready clears at once. The ON bit is left as it is, since the caller decides that.
    reg(oscillator.reg) &= ~oscillator.ready;
    if (source == Source::lse) {
        stop(Source::lsesys);
        // can_start needs LSE ready, which was just cleared, so LSESYS waits until LSE becomes
        // ready again.
        if (is_on(Source::lsesys)) {
            start(Source::lsesys); // comes back once LSE does
        }
    }
}

void ClockController::became_ready(Source source) {
    const Oscillator& oscillator = oscillators_[static_cast<size_t>(source)];
    reg(oscillator.reg) |= oscillator.ready;
    // The flag is raised only if its interrupt is enabled at this moment; enabling it later shows
    // nothing.
    if ((reg(kCier) & oscillator.ready_interrupt) != 0) {
        reg(kCifr) |= oscillator.ready_interrupt;
        update_irq();
    }
    // What waited for this source goes on.
    if (is_on(Source::pll1)) {
        start(Source::pll1);
    }
    if (is_on(Source::lsesys)) {
        start(Source::lsesys);
    }
    request_switch();
}

void ClockController::request_switch() {
    const uint32_t target = field(reg(kCfgr1), RCC_CFGR1_SW_Msk, RCC_CFGR1_SW_Pos);
    // Every call drops a pending switch, so writing SW again restarts the kSwitchNs delay.
    cancel(switch_event_);
    switch_event_ = 0;
    if (target == active_sysclk_source()) {
        return;
    }
    // The SW value is used as an index: 0 MSIS, 1 HSI16, 2 HSE, 3 PLL1.
    static constexpr Source kSources[4] = {Source::msis, Source::hsi16, Source::hse, Source::pll1};
    if (!is_ready(kSources[target])) {
        // became_ready calls this again when the source is ready.
        return; // the switch waits until the source is ready
    }
    switch_event_ = schedule_after(kSwitchNs, [this] {
        switch_event_ = 0;
        complete_switch();
    });
}

void ClockController::complete_switch() {
    const uint32_t target = field(reg(kCfgr1), RCC_CFGR1_SW_Msk, RCC_CFGR1_SW_Pos);
    // SWS takes SW's value as it is when the delay ends, and then the clocks are recomputed.
    reg(kCfgr1) = (reg(kCfgr1) & ~RCC_CFGR1_SWS_Msk) | (target << RCC_CFGR1_SWS_Pos);
    apply_clocks("system clock switch");
}

uint32_t ClockController::msis_hz() const {
    // MSIRGSEL picks the ICSCR1 range, otherwise the CSR standby range applies. Range 0 gives 48
    // MHz.
    const uint32_t range =
        (reg(kIcscr1) & RCC_ICSCR1_MSIRGSEL) != 0
            ? field(reg(kIcscr1), RCC_ICSCR1_MSISRANGE_Msk, RCC_ICSCR1_MSISRANGE_Pos)
            : field(reg(kCsr), RCC_CSR_MSISSRANGE_Msk, RCC_CSR_MSISSRANGE_Pos);
    return kMsiRangeHz[range];
}

uint32_t ClockController::source_hz(uint32_t sysclk_source) const {
    switch (sysclk_source) {
    case RCC_SYSCLK_MSIS:
        return msis_hz();
    case RCC_SYSCLK_HSI16:
        return kHsi16Hz;
    case RCC_SYSCLK_HSE:
        return options_.hse_hz;
    default:
        // PLL1R gives 0 while not locked or not enabled, and apply_clocks treats 0 as a stopped
        // clock.
        return pll1_r_hz();
    }
}

uint32_t ClockController::sysclk_hz() const {
    return source_hz(active_sysclk_source());
}

/// The PLL1 input clock before its divider M, when that source is ready; 0 otherwise.
uint32_t ClockController::pll1_source_ready() const {
    // Doubles as a ready test: non-zero means the selected source is ready. An unknown PLL1SRC
    // gives 0.
    switch (field(reg(kPll1cfgr), RCC_PLL1CFGR_PLL1SRC_Msk, RCC_PLL1CFGR_PLL1SRC_Pos)) {
    case RCC_PLLSRC_MSIS:
        return is_ready(Source::msis) ? msis_hz() : 0;
    case RCC_PLLSRC_HSI16:
        return is_ready(Source::hsi16) ? kHsi16Hz : 0;
    case RCC_PLLSRC_HSE:
        return is_ready(Source::hse) ? options_.hse_hz : 0;
    default:
        return 0;
    }
}

uint32_t ClockController::pll1_input_hz() const {
    // The M field holds divider minus 1. With HSE at 16 MHz and a field of 1, the input is 8 MHz.
    const uint32_t m = field(reg(kPll1cfgr), RCC_PLL1CFGR_PLL1M_Msk, RCC_PLL1CFGR_PLL1M_Pos) + 1;
    return pll1_source_ready() / m;
}

uint64_t ClockController::pll1_vco_hz() const {
    const uint32_t n = field(reg(kPll1divr), RCC_PLL1DIVR_PLL1N_Msk, RCC_PLL1DIVR_PLL1N_Pos) + 1;
    // Widened to 64 bits before multiplying by N.
    return uint64_t{pll1_input_hz()} * n;
}

bool ClockController::pll1_config_valid() const {
    const uint32_t input = pll1_input_hz();
    const bool high_range =
        field(reg(kPll1cfgr), RCC_PLL1CFGR_PLL1RGE_Msk, RCC_PLL1CFGR_PLL1RGE_Pos) == 3;
    // RGE 3 takes 8 to 16 MHz, any other value 4 to 8 MHz. An 8 MHz input with an N field of 63
    // gives N 64 and a 512 MHz VCO, which is inside 128 to 544 MHz.
    const bool input_ok = high_range ? (input >= 8 * kMHz && input <= 16 * kMHz)
                                     : (input >= 4 * kMHz && input <= 8 * kMHz);
    const uint32_t n = field(reg(kPll1divr), RCC_PLL1DIVR_PLL1N_Msk, RCC_PLL1DIVR_PLL1N_Pos) + 1;
    const uint64_t vco = pll1_vco_hz();
    return input_ok && n >= 4 && vco >= 128 * kMHz && vco <= 544 * kMHz;
}

uint32_t ClockController::pll1_p_hz() const {
    if (!is_ready(Source::pll1) || (reg(kPll1cfgr) & RCC_PLL1CFGR_PLL1PEN) == 0) {
        return 0;
    }
    const uint32_t p = field(reg(kPll1divr), RCC_PLL1DIVR_PLL1P_Msk, RCC_PLL1DIVR_PLL1P_Pos) + 1;
    // With a 512 MHz VCO and a P field of 1, P is 256 MHz.
    return static_cast<uint32_t>(pll1_vco_hz() / p);
}

uint32_t ClockController::usb_phy_kernel_hz() const {
    const uint32_t hse_hz = is_ready(Source::hse) ? options_.hse_hz : 0;
    // HSE counts only while ready. The last selection is PLL1 P halved.
    switch (reg(kCcipr2) & RCC_CCIPR2_OTGHSSEL_Msk) {
    case RCC_CCIPR2_OTGHSSEL_HSE:
        return hse_hz;
    case RCC_CCIPR2_OTGHSSEL_PLL1P:
        return pll1_p_hz();
    case RCC_CCIPR2_OTGHSSEL_HSE_DIV2:
        return hse_hz / 2;
    default:
        return pll1_p_hz() / 2;
    }
}

uint32_t ClockController::pll1_r_hz() const {
    if (!is_ready(Source::pll1) || (reg(kPll1cfgr) & RCC_PLL1CFGR_PLL1REN) == 0) {
        return 0;
    }
    const uint32_t r = field(reg(kPll1divr), RCC_PLL1DIVR_PLL1R_Msk, RCC_PLL1DIVR_PLL1R_Pos) + 1;
    return static_cast<uint32_t>(pll1_vco_hz() / r);
}

void ClockController::apply_clocks(const char* cause) {
    const uint32_t sysclk = sysclk_hz();
    // A zero SYSCLK ends the run, for example PLL1R selected with its R output disabled.
    if (sysclk == 0) {
        end_run(Outcome::fault, 1, std::string("system clock stopped (") + cause + ")");
    }
    const uint32_t hclk =
        sysclk / ahb_divider(field(reg(kCfgr2), RCC_CFGR2_HPRE_Msk, RCC_CFGR2_HPRE_Pos));
    // The new HCLK is checked against the limits before it reaches ClockTree.
    check_clock_limits(hclk, power_.voltage_range(), flash_.latency(), cause);
    // ClockTree is called only when a value changes.
    if (hclk != clocks_.core_hz()) {
        clocks_.set_core_hz(hclk);
    }
    // PPRE1 and PPRE2 are in CFGR2 and PPRE3 is in CFGR3, in the same order as kBuses.
    const uint32_t dividers[3] = {
        apb_divider(field(reg(kCfgr2), RCC_CFGR2_PPRE1_Msk, RCC_CFGR2_PPRE1_Pos)),
        apb_divider(field(reg(kCfgr2), RCC_CFGR2_PPRE2_Msk, RCC_CFGR2_PPRE2_Pos)),
        apb_divider(field(reg(kCfgr3), RCC_CFGR3_PPRE3_Msk, RCC_CFGR3_PPRE3_Pos)),
    };
    constexpr PeripheralBus kBuses[3] = {
        PeripheralBus::apb1, PeripheralBus::apb2, PeripheralBus::apb3};
    for (size_t i = 0; i < 3; ++i) {
        if (clocks_.bus_divider(kBuses[i]) != dividers[i]) {
            clocks_.set_bus_divider(kBuses[i], dividers[i]);
        }
    }
}

void ClockController::update_irq() {
    // CSSF never reaches this line; see kReadyInterrupts.
    irq_.set((reg(kCifr) & reg(kCier) & kReadyInterrupts) != 0);
}

bool ClockController::peripheral_clock_enabled(size_t enable_register_offset, uint32_t bit) const {
    return (reg(enable_register_offset) & bit) != 0;
}

bool ClockController::peripheral_in_reset(size_t reset_register_offset, uint32_t bit) const {
    return (reg(reset_register_offset) & bit) != 0;
}

void ClockController::on_peripheral_reset(
    size_t reset_register_offset, uint32_t bit, std::function<void()> reset
) {
    // Callbacks are only ever appended, and write_other runs every one that matches.
    peripheral_resets_.push_back({reset_register_offset, bit, std::move(reset)});
}

void ClockController::fail_hse() {
    // An HSE whose ON bit is clear cannot fail.
    if (!is_on(Source::hse)) {
        return;
    }
    const bool system_depends = in_use(Source::hse);
    const bool pll_from_hse =
        is_on(Source::pll1) &&
        field(reg(kPll1cfgr), RCC_PLL1CFGR_PLL1SRC_Msk, RCC_PLL1CFGR_PLL1SRC_Pos) == RCC_PLLSRC_HSE;
    // Without CSS, the run faults only if the system clock is HSE, or PLL1R with PLL1 fed by HSE.
    // HSEON and PLL1ON stay set; only the ready bits clear.
    if ((reg(kCr) & RCC_CR_CSSON) == 0) {
        if (system_depends && (active_sysclk_source() == RCC_SYSCLK_HSE ||
                               active_sysclk_source() == RCC_SYSCLK_PLL1R)) {
            end_run(Outcome::fault, 1, "system clock lost: HSE failed without clock security");
        }
        stop(Source::hse);
        if (pll_from_hse) {
            stop(Source::pll1);
        }
        return;
    }
    // With CSS, the ON bits clear as well, so software sees HSE and PLL1 off.
    reg(kCr) &= ~RCC_CR_HSEON;
    stop(Source::hse);
    if (pll_from_hse) {
        reg(kCr) &= ~RCC_CR_PLL1ON;
        stop(Source::pll1);
    }
    const uint32_t sysclk = active_sysclk_source();
    // The safe oscillator is forced on and ready, and SW and SWS move together without the switch
    // delay.
    if (sysclk == RCC_SYSCLK_HSE || (sysclk == RCC_SYSCLK_PLL1R && pll_from_hse)) {
        // The safe clock takes over at once, started if it was off.
        const bool hsi = (reg(kCfgr1) & RCC_CFGR1_STOPWUCK) != 0;
        const uint32_t safe = hsi ? RCC_SYSCLK_HSI16 : RCC_SYSCLK_MSIS;
        reg(kCr) |= hsi ? (RCC_CR_HSION | RCC_CR_HSIRDY) : (RCC_CR_MSISON | RCC_CR_MSISRDY);
        reg(kCfgr1) = (reg(kCfgr1) & ~(RCC_CFGR1_SW_Msk | RCC_CFGR1_SWS_Msk)) |
                      (safe << RCC_CFGR1_SW_Pos) | (safe << RCC_CFGR1_SWS_Pos);
        apply_clocks("HSE failure");
    }
    // CSSF is set and the NMI pended even when the system clock did not depend on HSE.
    reg(kCifr) |= RCC_CIFR_CSSF;
    pend_exception(KoviCoreExceptionNmi);
}

void ClockController::fail_lse(bool stays_running) {
    // Only a ready LSE can fail.
    if (!is_ready(Source::lse)) {
        return;
    }
    if (!stays_running) {
        stop(Source::lse);
        reg(kBdcr) &= ~RCC_BDCR_LSERDY;
    }
    // The detector reacts only with LSECSSON set. With stays_running, LSE also stays ready.
    if ((reg(kBdcr) & RCC_BDCR_LSECSSON) != 0) {
        reg(kBdcr) |= RCC_BDCR_LSECSSD;
        lse_css_line_.pulse();
    }
}

} // namespace sim
