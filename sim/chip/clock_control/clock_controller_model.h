#pragma once
// Model of the reset and clock controller (RCC). It is what changes the board's clock tree:
//
// - Oscillators (MSIS, MSIK, HSI16, HSE, the LSE and its system output) and PLL1 start when
//   their ON bit is set and report ready after their start-up or lock time; clearing ON stops
//   them at once. The oscillator feeding the system clock (or PLL1 while it runs) cannot be
//   stopped. PLL1 locks only on a ready source with its input and VCO in their ranges; its
//   configuration registers ignore writes while it runs.
// - The system clock switch (SW) takes effect a few cycles later and only onto a ready source;
//   SWS follows. The AHB clock (the core clock) is SYSCLK over the AHB prescaler, the APB
//   clocks the AHB clock over theirs. Every change is checked against the voltage range and
//   the flash latency (clock_limits.h).
// - Ready interrupts: a ready flag is raised in CIFR for each enabled source as it becomes
//   ready; the RCC line is high while an enabled flag is set.
// - Clock security: with CSSON, an HSE failure sets CSSF, pends the non-maskable interrupt,
//   stops HSE and PLL1 fed by it and moves the system clock to MSIS (HSI16 with STOPWUCK). With
//   LSECSSON, an LSE failure sets LSECSSD and pulses the tamper line. Tests cause failures.
// - The backup-domain register BDCR ignores writes while the power controller's DBP is clear
//   and survives both kinds of reset. Its settings are kept in the board's BackupDomain, so a
//   run booted from a saved state finds the crystal running and the RTC clock selected; BDRST
//   resets the whole backup domain (backup registers, RTC and this register).
// - Peripheral clock enables, resets and kernel clock selections are kept and answered. A
//   block model that registers for its reset bit is reset when the bit is set.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "bus.h"
#include "clock_tree.h"
#include "core.h"
#include "interrupt_line.h"
#include "rcc.h"

namespace sim {

class BackupDomain;
class FlashController;
class PowerController;

struct ClockControllerOptions {
    uint32_t hse_hz = 16'000'000; // the board's crystal
    Nanoseconds hse_startup_ns = 2'000'000;
    /// A 32.768 kHz crystal at the lowest drive takes seconds to start.
    Nanoseconds lse_startup_ns = 2'000'000'000;
};

class ClockController : public BlockModel<KoviRccRegisters> {
  public:
    static constexpr uint32_t kHsi16Hz = 16'000'000;
    static constexpr uint32_t kLseHz = 32'768;
    static constexpr Nanoseconds kHsiStartupNs = 4'000;
    static constexpr Nanoseconds kMsiStartupNs = 6'000;
    static constexpr Nanoseconds kPllLockNs = 40'000;
    static constexpr Nanoseconds kLseSysStartupNs = 100'000;
    static constexpr Nanoseconds kSwitchNs = 100;
    /// The tamper line, which carries the LSE clock-security event.
    static constexpr uint32_t kLseCssLine = 4;

    ClockController(
        ClockTree& clocks,
        const PowerController& power,
        const FlashController& flash,
        const ClockControllerOptions& options = {}
    );
    ~ClockController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    uint32_t sysclk_hz() const;
    uint32_t hclk_hz() const { return clocks_.core_hz(); }
    /// PLL1's P, Q and R outputs in Hz; 0 while PLL1 is not locked or the output is disabled.
    uint32_t pll1_p_hz() const;
    uint32_t pll1_r_hz() const;
    /// The USB high-speed PHY's clock as CCIPR2 OTGHSSEL selects it; 0 while its source is not
    /// running.
    uint32_t usb_phy_kernel_hz() const;
    /// Whether bit `bit` of the enable (or reset) register at `offset` is set.
    bool peripheral_clock_enabled(size_t enable_register_offset, uint32_t bit) const;
    bool peripheral_in_reset(size_t reset_register_offset, uint32_t bit) const;
    /// Calls `reset` each time bit `bit` of the reset register at `offset` goes from clear to set.
    void
    on_peripheral_reset(size_t reset_register_offset, uint32_t bit, std::function<void()> reset);

    /// Keeps BDCR's settings in `domain` and takes them from there now; call
    /// restore_backup_domain() whenever the domain changed underneath (a loaded state).
    void keep_backup_domain(BackupDomain& domain);
    void restore_backup_domain();
    /// Whether the RTC is enabled and clocked by a running LSE.
    bool rtc_clock_running() const;

    /// The HSE crystal stops (clock-security handling as above).
    void fail_hse();
    /// The LSE clock-security detector fires; with `stays_running` the crystal keeps going (a
    /// glitch), otherwise it has stopped.
    void fail_lse(bool stays_running);

    const InterruptLine& irq() const { return irq_; }

  private:
    enum class Source { msis, msik, hsi16, hse, pll1, lse, lsesys, count };

    struct PeripheralReset {
        size_t offset;
        uint32_t bit;
        std::function<void()> reset;
    };

    struct Oscillator {
        size_t reg; // offset of CR or BDCR
        uint32_t on;
        uint32_t ready;
        uint32_t ready_interrupt; // CIER/CIFR bit, 0 for none
        EventId start_event = 0;
    };

    uint32_t& reg(size_t offset) { return *word(offset); }
    uint32_t reg(size_t offset) const;
    bool is_on(Source source) const;
    bool is_ready(Source source) const;
    Nanoseconds startup_ns(Source source) const;
    bool can_start(Source source) const;
    bool in_use(Source source) const;
    void update_oscillators(size_t offset, uint32_t before);
    void start(Source source);
    void stop(Source source);
    void became_ready(Source source);
    void write_cr(uint32_t value);
    void write_bdcr(uint32_t value);
    void write_other(size_t offset, uint32_t value);
    void request_switch();
    void complete_switch();
    uint32_t source_hz(uint32_t sysclk_source) const;
    uint32_t msis_hz() const;
    uint32_t pll1_input_hz() const;
    uint64_t pll1_vco_hz() const;
    bool pll1_config_valid() const;
    uint32_t pll1_source_ready() const;
    uint32_t active_sysclk_source() const;
    void apply_clocks(const char* cause);
    void update_irq();

    ClockTree& clocks_;
    const PowerController& power_;
    const FlashController& flash_;
    ClockControllerOptions options_;
    std::array<Oscillator, static_cast<size_t>(Source::count)> oscillators_;
    EventId switch_event_ = 0;
    InterruptLine irq_;
    InterruptLine lse_css_line_;
    std::vector<PeripheralReset> peripheral_resets_;
    BackupDomain* backup_domain_ = nullptr;
};

} // namespace sim
