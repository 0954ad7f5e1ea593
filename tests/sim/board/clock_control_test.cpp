// The clock control models: oscillators and PLL1 with their start-up times, the system clock
// switch that moves the board's clock tree, the limits the voltage range and the flash latency
// put on it, ready interrupts, clock security and the backup domain.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "board.h"
#include "cortex_nvic.h"
#include "flash_controller.h"
#include "kernel_test.h"
#include "pwr.h"
#include "rcc.h"
#include "syscfg.h"

namespace {

// Tests program the simulated RCC, PWR and FLASH registers directly and check both the register
// readback and the board's own view through board.rcc(), board.pwr() and board.clock_tree(). The
// helpers keep the order the death tests demand: flash latency and voltage range first, then HSE,
// then PLL1, then the system clock switch. Each wait polls a register while the simulator charges
// virtual time for every access, so the time measured includes those reads. Every test starts from
// a fresh sim::Board in its reset state, and the death cases build theirs inside the EXPECT_EXIT
// child.
constexpr uint32_t kMHz = 1'000'000;

/// Polls `reg` until `(reg & mask) == expected`; returns the virtual nanoseconds it took.
uint64_t wait_for(const KoviReg32& reg, uint32_t mask, uint32_t expected) {
    const uint64_t start = sim::now();
    // Each read costs virtual time, so this loop lets the models advance; if the condition never
    // holds the loop never ends.
    while ((reg & mask) != expected) {
    }
    return sim::now() - start;
}

uint64_t wait_set(const KoviReg32& reg, uint32_t mask) {
    // Passing the mask as the expected value waits until every bit in it is set.
    return wait_for(reg, mask, mask);
}

/// PLL1 on HSE: M, N, and the input range; P and R outputs enabled, each dividing by one.
void configure_pll1(uint32_t source, uint32_t m, uint32_t n, uint32_t range) {
    // The M and N fields hold the value minus one, so m = 1 and n = 10 write 0 and 9; with a 16
    // MHz input this gives a 160 MHz VCO.
    RCC->PLL1CFGR = (source << RCC_PLL1CFGR_PLL1SRC_Pos) | (range << RCC_PLL1CFGR_PLL1RGE_Pos) |
                    ((m - 1) << RCC_PLL1CFGR_PLL1M_Pos) | RCC_PLL1CFGR_PLL1PEN |
                    RCC_PLL1CFGR_PLL1REN;
    // Zero in the P and R fields is the divide-by-one the comment above names, so both outputs
    // equal the VCO.
    RCC->PLL1DIVR = ((n - 1) << RCC_PLL1DIVR_PLL1N_Pos) | (0u << RCC_PLL1DIVR_PLL1P_Pos) |
                    (0u << RCC_PLL1DIVR_PLL1R_Pos);
}

void select_range1_and_latency(uint32_t latency) {
    // The latency is set before the range is raised, both ahead of any clock switch, because the
    // death tests fault on a switch that outruns either.
    FLASH->ACR = latency;
    PWR->VOSR = PWR_VOSR_VOS_RANGE1;
    // The range counts only once VOSRDY is set, so returning earlier would leave the board in
    // range 4.
    wait_set(PWR->VOSR, PWR_VOSR_VOSRDY);
}

void start_hse() {
    RCC->CR |= RCC_CR_HSEON;
    wait_set(RCC->CR, RCC_CR_HSERDY);
}

void switch_system_clock(uint32_t source) {
    // A read-modify-write keeps the other CFGR1 fields and changes only SW.
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_Msk) | (source << RCC_CFGR1_SW_Pos);
    // SWS echoes the new source only once that source is ready, so this waits out a switch to an
    // oscillator that is still starting.
    wait_for(RCC->CFGR1, RCC_CFGR1_SWS_Msk, source << RCC_CFGR1_SWS_Pos);
}

/// Switches the system clock to PLL1 at 160 MHz on the 16 MHz crystal, whatever the voltage range
/// and flash wait states are.
void switch_to_pll1_at_160mhz() {
    start_hse();
    // Range 3 accepts the 16 MHz input; range 0 does not, as a case in the lock test shows.
    configure_pll1(RCC_PLLSRC_HSE, 1, 10, 3);
    RCC->CR |= RCC_CR_PLL1ON;
    wait_set(RCC->CR, RCC_CR_PLL1RDY);
    switch_system_clock(RCC_SYSCLK_PLL1R);
}

/// The full way up to 160 MHz from PLL1 on the 16 MHz crystal.
void run_at_160mhz() {
    // Four wait states is the latency that lets 160 MHz pass in range 1; the death tests show that
    // three faults.
    select_range1_and_latency(4);
    switch_to_pll1_at_160mhz();
}

/// A copy of the harness's vector table with some entries replaced, active while it lives.
class VectorOverride {
  public:
    // The copy is taken at construction, but the harness keeps the previous table until the first
    // set installs this one.
    VectorOverride() : previous_(kovi_core_get_vector_table()) {
        for (size_t i = 0; i < table_.size(); ++i) {
            table_[i] = previous_[i];
        }
    }
    // Restores the table seen at construction whether or not set was ever called.
    ~VectorOverride() { kovi_core_set_vector_table(previous_); }
    void set(uint32_t exception, KoviCoreVector handler) {
        table_[exception] = handler;
        // The whole copied table is installed, so entries not replaced keep the harness handlers.
        kovi_core_set_vector_table(table_.data());
    }

  private:
    // Points at the harness table; it is not owned and must outlive this object.
    const KoviCoreVector* previous_;
    std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> table_{};
};

// Shared by the NMI handler and the test, which resets it before it starts counting.
int nmi_count = 0;
void count_nmi() {
    ++nmi_count;
}

} // namespace

TEST(ClockController, ComesOutOfResetOnMsisAtFourMegahertz) {
    sim::Board board;
    EXPECT_EQ(RCC->CR & (RCC_CR_MSISON | RCC_CR_MSISRDY), RCC_CR_MSISON | RCC_CR_MSISRDY);
    EXPECT_EQ(RCC->CFGR1 & RCC_CFGR1_SWS_Msk, RCC_SYSCLK_MSIS << RCC_CFGR1_SWS_Pos);
    EXPECT_EQ(board.rcc().sysclk_hz(), 4 * kMHz);
    EXPECT_EQ(board.clock_tree().core_hz(), 4 * kMHz);
    // A VOS field of zero with VOSRDY set is the reset range 4 the message names.
    EXPECT_EQ(PWR->VOSR & (PWR_VOSR_VOS_Msk | PWR_VOSR_VOSRDY), PWR_VOSR_VOSRDY) << "range 4";
}

TEST(ClockController, OscillatorsReportReadyAfterTheirStartUpTime) {
    struct Case {
        const char* name;
        uint32_t on;
        uint32_t ready;
        uint64_t startup_ns;
    };
    const Case cases[] = {
        {"HSI16", RCC_CR_HSION, RCC_CR_HSIRDY, sim::ClockController::kHsiStartupNs},
        {"HSE", RCC_CR_HSEON, RCC_CR_HSERDY, sim::ClockControllerOptions{}.hse_startup_ns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        const uint64_t start = sim::now();
        RCC->CR |= c.on;
        EXPECT_EQ(RCC->CR & c.ready, 0u) << "not ready at once";
        wait_set(RCC->CR, c.ready);
        const uint64_t took = sim::now() - start;
        EXPECT_GE(took, c.startup_ns);
        // The slack covers the access cost of the register write and the polling reads at 4 MHz.
        EXPECT_LE(took, c.startup_ns + 3'000) << "the write and two reads at 4 MHz";
        // Ready falls in the same access that stops the oscillator, with no stop delay.
        RCC->CR &= ~c.on;
        EXPECT_EQ(RCC->CR & c.ready, 0u) << "stopping clears ready";
    }
}

TEST(ClockController, ThePllOnTheCrystalRunsTheCoreAndBusesAt160Megahertz) {
    sim::Board board;
    run_at_160mhz();
    EXPECT_EQ(board.rcc().sysclk_hz(), 160 * kMHz);
    EXPECT_EQ(board.rcc().pll1_p_hz(), 160 * kMHz);
    EXPECT_EQ(board.clock_tree().core_hz(), 160 * kMHz);
    EXPECT_EQ(sim::core_frequency(), 160 * kMHz);

    // The AHB prescaler divides the core clock; the APB prescalers divide the bus clocks.
    RCC->CFGR2 = RCC_CFGR2_HPRE_DIV2 | (5u << RCC_CFGR2_PPRE1_Pos);
    // HPRE halves 160 MHz to 80 MHz, and the APB1 field value 5 divides that by four to 20 MHz.
    EXPECT_EQ(board.clock_tree().core_hz(), 80 * kMHz);
    EXPECT_EQ(board.clock_tree().bus_hz(sim::PeripheralBus::apb1), 20 * kMHz);
    RCC->CFGR2 = 0;
    EXPECT_EQ(board.clock_tree().core_hz(), 160 * kMHz);
    EXPECT_EQ(board.clock_tree().bus_hz(sim::PeripheralBus::apb1), 160 * kMHz);
}

TEST(ClockController, ASwitchWaitsForItsSourceAndTakesAFewCycles) {
    sim::Board board;
    FLASH->ACR = 1;                                    // 16 MHz in the reset voltage range
    // The request is written while HSI16 is still off, so the switch has to stay pending.
    RCC->CFGR1 = RCC_SYSCLK_HSI16 << RCC_CFGR1_SW_Pos; // HSI16 is off
    vTaskDelay(1);
    // A whole tick later SWS still shows MSIS and the core stays at 4 MHz.
    EXPECT_EQ(RCC->CFGR1 & RCC_CFGR1_SWS_Msk, RCC_SYSCLK_MSIS << RCC_CFGR1_SWS_Pos);
    EXPECT_EQ(board.clock_tree().core_hz(), 4 * kMHz);
    RCC->CR |= RCC_CR_HSION;
    // Starting HSI16 completes the pending switch without a second write to SW.
    wait_for(RCC->CFGR1, RCC_CFGR1_SWS_Msk, RCC_SYSCLK_HSI16 << RCC_CFGR1_SWS_Pos);
    EXPECT_EQ(board.clock_tree().core_hz(), 16 * kMHz);
}

TEST(ClockController, APllWithoutAUsableInputNeverLocks) {
    struct Case {
        const char* name;
        bool start_hse;
        uint32_t m;
        uint32_t n;
        uint32_t range;
    };
    // The numbers follow from the 16 MHz crystal: 16 × 7 = 112 MHz and 16 × 35 = 560 MHz fall
    // outside 128 to 544 MHz, and 16 / 8 = 2 MHz is below 4 MHz.
    const Case cases[] = {
        {"source not running", false, 1, 10, 3},
        {"16 MHz input in the 4-8 MHz range", true, 1, 10, 0},
        {"VCO below 128 MHz", true, 1, 7, 3},
        {"VCO above 544 MHz", true, 1, 35, 3},
        {"input below 4 MHz", true, 8, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        select_range1_and_latency(4);
        if (c.start_hse) {
            start_hse();
        }
        configure_pll1(RCC_PLLSRC_HSE, c.m, c.n, c.range);
        RCC->CR |= RCC_CR_PLL1ON;
        vTaskDelay(5);
        EXPECT_EQ(RCC->CR & RCC_CR_PLL1RDY, 0u);
        // An output frequency of zero is expected whenever the PLL has not locked.
        EXPECT_EQ(board.rcc().pll1_r_hz(), 0u);
    }
}

TEST(ClockController, APllWaitingForItsSourceLocksOnceTheSourceIsReady) {
    sim::Board board;
    configure_pll1(RCC_PLLSRC_HSE, 1, 10, 3);
    // The PLL is enabled before its source, so the lock has to wait for HSE.
    RCC->CR |= RCC_CR_PLL1ON;
    RCC->CR |= RCC_CR_HSEON;
    const uint64_t took = wait_set(RCC->CR, RCC_CR_PLL1RDY);
    // The lower bound adds the HSE start-up time and the lock time because both steps run one
    // after the other.
    EXPECT_GE(
        took, sim::ClockControllerOptions{}.hse_startup_ns + sim::ClockController::kPllLockNs
    );
}

TEST(ClockController, PllConfigurationIgnoresWritesWhileThePllRuns) {
    sim::Board board;
    RCC->CR |= RCC_CR_HSION;
    wait_set(RCC->CR, RCC_CR_HSIRDY);
    configure_pll1(RCC_PLLSRC_HSI16, 1, 10, 3);
    const uint32_t divr = RCC->PLL1DIVR;
    RCC->CR |= RCC_CR_PLL1ON;
    // PLL1ON was set in the access just before, so the write is ignored even before the PLL locks.
    RCC->PLL1DIVR = 0;
    EXPECT_EQ(RCC->PLL1DIVR, divr);
}

TEST(ClockController, TheClockTheSystemRunsOnCannotBeStopped) {
    sim::Board board;
    FLASH->ACR = 1;
    // Clearing every bit leaves MSIS on and ready because it drives the system clock.
    RCC->CR = 0;
    EXPECT_NE(RCC->CR & RCC_CR_MSISON, 0u);
    EXPECT_NE(RCC->CR & RCC_CR_MSISRDY, 0u);
    EXPECT_EQ(RCC->CR & RCC_CR_MSIKON, 0u) << "MSIK feeds nothing and stops";
    RCC->CR |= RCC_CR_HSION;
    wait_set(RCC->CR, RCC_CR_HSIRDY);
    switch_system_clock(RCC_SYSCLK_HSI16);
    // Once HSI16 is the system clock, writing only HSION lets MSIS stop.
    RCC->CR = RCC_CR_HSION;
    EXPECT_EQ(RCC->CR & RCC_CR_MSISON, 0u);
}

TEST(ClockControllerDeathTest, RunningFasterThanTheVoltageRangeOrTheFlashLatencyAllowIsAFault) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {"switch with too few wait states",
         [] {
             PWR->VOSR = PWR_VOSR_VOS_RANGE1;
             wait_set(PWR->VOSR, PWR_VOSR_VOSRDY);
             FLASH->ACR = 3;
             switch_to_pll1_at_160mhz();
         },
         "3 flash wait states too few for 160000000 Hz \\(system clock switch\\)"},
        {"switch in the reset voltage range",
         [] {
             FLASH->ACR = 4;
             switch_to_pll1_at_160mhz();
         },
         "voltage range 4 too low for 160000000 Hz"},
        {"latency lowered at 160 MHz",
         [] {
             run_at_160mhz();
             FLASH->ACR = 2;
         },
         "2 flash wait states too few for 160000000 Hz \\(flash latency lowered\\)"},
        {"voltage range lowered at 160 MHz",
         [] {
             run_at_160mhz();
             // A VOS field of 2 selects range 2, below what 160 MHz needs.
             PWR->VOSR = 0x2u << PWR_VOSR_VOS_Pos;
         },
         "voltage range 2 too low for 160000000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::Board board;
                c.body();
            },
            testing::ExitedWithCode(3),
            c.message
        );
    }
}

TEST(ClockController, VoltageScalingReportsReadyOnceTheRegulatorSettled) {
    sim::Board board;
    const uint64_t start = sim::now();
    PWR->VOSR = PWR_VOSR_VOS_RANGE1;
    EXPECT_EQ(PWR->VOSR & PWR_VOSR_VOSRDY, 0u);
    // Raising the range does not count until the regulator settles, so the board still reports
    // range 4 here.
    EXPECT_EQ(board.pwr().voltage_range(), 4u) << "a raise counts once reached";
    wait_set(PWR->VOSR, PWR_VOSR_VOSRDY);
    EXPECT_GE(sim::now() - start, sim::PowerController::kVoltageSettleNs);
    EXPECT_EQ(board.pwr().voltage_range(), 1u);
}

TEST(ClockController, AReadyInterruptHoldsTheRccLineUntilCleared) {
    sim::Board board;
    RCC->CIER = RCC_CI_HSERDY;
    start_hse();
    EXPECT_NE(RCC->CIFR & RCC_CI_HSERDY, 0u);
    EXPECT_TRUE(board.rcc().irq().asserted());
    EXPECT_TRUE(kovi_nvic_is_pending(KOVI_RCC_IRQ_LINE));
    // Writing the flag to CICR clears it in CIFR and lowers the RCC interrupt line.
    RCC->CICR = RCC_CI_HSERDY;
    EXPECT_EQ(RCC->CIFR, 0u);
    EXPECT_FALSE(board.rcc().irq().asserted());
    // The NVIC pending state is cleared on its own, since clearing the flag only lowered the line.
    kovi_nvic_clear_pending(KOVI_RCC_IRQ_LINE);
}

TEST(ClockController, HseFailureWithClockSecurityFallsBackToMsisAndRaisesTheNmi) {
    sim::Board board;
    VectorOverride vectors;
    // The override is installed before the failure, so the NMI reaches count_nmi rather than the
    // harness handler.
    vectors.set(KoviCoreExceptionNmi, count_nmi);
    nmi_count = 0;
    run_at_160mhz();
    // Clock security is enabled only once HSE is in use, right before the failure is injected.
    RCC->CR |= RCC_CR_CSSON;
    board.rcc().fail_hse();
    kovi_core_get_cycle_count(); // a delivery point
    EXPECT_EQ(nmi_count, 1);
    EXPECT_NE(RCC->CIFR & RCC_CIFR_CSSF, 0u);
    // The failure turns HSE and PLL1 off and clears the lock, and the system falls back to MSIS at
    // 4 MHz.
    EXPECT_EQ(RCC->CR & (RCC_CR_HSEON | RCC_CR_PLL1ON | RCC_CR_PLL1RDY), 0u);
    EXPECT_EQ(RCC->CFGR1 & RCC_CFGR1_SWS_Msk, RCC_SYSCLK_MSIS << RCC_CFGR1_SWS_Pos);
    EXPECT_EQ(board.clock_tree().core_hz(), 4 * kMHz);
}

TEST(ClockController, TheBackupDomainNeedsWriteAccessAndSurvivesBothResets) {
    sim::Board board;
    RCC->BDCR = RCC_BDCR_LSEON;
    // Without DBP set in PWR->DBPR the write leaves BDCR at zero.
    EXPECT_EQ(RCC->BDCR, 0u) << "ignored without DBP";
    PWR->DBPR = PWR_DBPR_DBP;
    RCC->BDCR = RCC_BDCR_LSEON | RCC_BDCR_LSESYSEN;
    // LSE ready is expected no sooner than the default LSE start-up time.
    EXPECT_GE(wait_set(RCC->BDCR, RCC_BDCR_LSERDY), sim::ClockControllerOptions{}.lse_startup_ns);
    wait_set(RCC->BDCR, RCC_BDCR_LSESYSRDY);
    const uint32_t running =
        RCC_BDCR_LSEON | RCC_BDCR_LSERDY | RCC_BDCR_LSESYSEN | RCC_BDCR_LSESYSRDY;
    for (const auto kind : {sim::ResetKind::system, sim::ResetKind::power_on}) {
        board.reset(kind);
        // Neither a system reset nor a power-on reset clears BDCR, so the crystal reads running
        // and ready with no new start-up.
        EXPECT_EQ(RCC->BDCR, running) << "the backup supply keeps the crystal running";
    }
    // The backup-domain reset stops it and clears the domain.
    board.backup_domain().registers[7] = 0x77;
    // Write access is set again before BDCR is written after the two resets.
    PWR->DBPR = PWR_DBPR_DBP;
    RCC->BDCR |= RCC_BDCR_BDRST;
    // While BDRST is held, BDCR reads as BDRST alone.
    EXPECT_EQ(RCC->BDCR, RCC_BDCR_BDRST);
    RCC->BDCR &= ~RCC_BDCR_BDRST;
    EXPECT_EQ(RCC->BDCR, 0u);
    // Releasing the reset leaves the backup registers and the saved clock control at zero.
    EXPECT_EQ(board.backup_domain().registers[7], 0u);
    EXPECT_EQ(board.backup_domain().clock_control, 0u);
}

TEST(ClockController, ARunFromASavedBackupDomainFindsTheCrystalRunning) {
    std::string saved;
    {
        sim::Board board;
        PWR->DBPR = PWR_DBPR_DBP;
        RCC->BDCR = RCC_BDCR_LSEON | RCC_BDCR_RTCSEL_LSE | RCC_BDCR_RTCEN;
        wait_set(RCC->BDCR, RCC_BDCR_LSERDY);
        EXPECT_TRUE(board.rcc().rtc_clock_running());
        // describe gives a text form of the backup domain that parse on a new board reads back.
        saved = board.backup_domain().describe();
    }
    sim::Board board;
    EXPECT_EQ(RCC->BDCR, 0u) << "a new backup domain";
    EXPECT_FALSE(board.rcc().rtc_clock_running());
    std::string error;
    // parse fills error when it fails; on success BDCR shows LSE ready at once, with no start-up
    // wait.
    ASSERT_TRUE(board.backup_domain().parse(saved, &error)) << error;
    EXPECT_EQ(RCC->BDCR, RCC_BDCR_LSEON | RCC_BDCR_LSERDY | RCC_BDCR_RTCSEL_LSE | RCC_BDCR_RTCEN);
    EXPECT_TRUE(board.rcc().rtc_clock_running());
}

TEST(ClockController, LseClockSecurityFlagsTheFailureOnTheTamperLine) {
    for (const bool stays_running : {false, true}) {
        SCOPED_TRACE(stays_running ? "glitch" : "stopped");
        sim::Board board;
        PWR->DBPR = PWR_DBPR_DBP;
        RCC->BDCR = RCC_BDCR_LSEON;
        wait_set(RCC->BDCR, RCC_BDCR_LSERDY);
        RCC->BDCR |= RCC_BDCR_LSECSSON;
        // Clearing the line first means the pending state checked below comes only from the
        // failure.
        kovi_nvic_clear_pending(sim::ClockController::kLseCssLine);
        board.rcc().fail_lse(stays_running);
        EXPECT_NE(RCC->BDCR & RCC_BDCR_LSECSSD, 0u);
        EXPECT_TRUE(kovi_nvic_is_pending(sim::ClockController::kLseCssLine));
        // Only a glitch keeps LSERDY set, while a stopped crystal clears it; both set LSECSSD.
        EXPECT_EQ((RCC->BDCR & RCC_BDCR_LSERDY) != 0, stays_running);
        kovi_nvic_clear_pending(sim::ClockController::kLseCssLine);
    }
}

TEST(ClockController, PeripheralClockEnablesAndResetsAreAnswered) {
    sim::Board board;
    // Peripheral queries name their register by its offset in KoviRccRegisters together with the
    // bit.
    constexpr size_t kApb3Enr = offsetof(KoviRccRegisters, APB3ENR);
    constexpr size_t kApb3Rstr = offsetof(KoviRccRegisters, APB3RSTR);
    EXPECT_FALSE(board.rcc().peripheral_clock_enabled(kApb3Enr, RCC_APB3ENR_SYSCFGEN));
    RCC->APB3ENR |= RCC_APB3ENR_SYSCFGEN;
    EXPECT_TRUE(board.rcc().peripheral_clock_enabled(kApb3Enr, RCC_APB3ENR_SYSCFGEN));
    RCC->APB3RSTR = RCC_APB3ENR_SYSCFGEN;
    EXPECT_TRUE(board.rcc().peripheral_in_reset(kApb3Rstr, RCC_APB3ENR_SYSCFGEN));
}

TEST(ClockController, ABlockHeldInResetLosesItsWritesAndEntersResetWithItsResetValues) {
    constexpr uint32_t kFpuImrReset = sim::SystemConfiguration::kFpuImrReset;
    struct Case {
        const char* name;
        uint32_t held_while_writing; // APB3RSTR while the block's registers are written
        bool reset_pulse_after;
        uint32_t fpuimr;
        uint32_t otghsphycr;
    };
    const Case cases[] = {
        {"released", 0, false, 0x05, SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ},
        {"another block held", RCC_APB3ENR_RTCAPBEN, false, 0x05, SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ},
        {"held", RCC_APB3RSTR_SYSCFGRST, false, kFpuImrReset, 0},
        {"released, then a reset pulse", 0, true, kFpuImrReset, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        RCC->APB3ENR |= RCC_APB3ENR_SYSCFGEN;
        // The reset mask applies only while the two SYSCFG writes below happen.
        RCC->APB3RSTR = c.held_while_writing;
        SYSCFG->FPUIMR = 0x05;
        SYSCFG->OTGHSPHYCR = SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ;
        // Releasing the reset does not bring back the writes lost while it was held.
        RCC->APB3RSTR = 0;
        if (c.reset_pulse_after) {
            // A reset pulse after the writes returns FPUIMR to kFpuImrReset and OTGHSPHYCR to
            // zero.
            RCC->APB3RSTR = RCC_APB3RSTR_SYSCFGRST;
            RCC->APB3RSTR = 0;
        }
        EXPECT_EQ(board.syscfg().fpu_interrupt_sources(), c.fpuimr);
        EXPECT_EQ(SYSCFG->OTGHSPHYCR, c.otghsphycr);
    }
}
