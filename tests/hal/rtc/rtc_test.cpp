// The real-time clock on the simulated backup domain: the first start, the calendar and the
// backup block surviving a reboot of the device (a system or power-on reset of the board, or a
// new board from the saved state), get/set round trips with the calendar moving on in virtual
// time, and misuse.

#include <hal/nvm/nvm.h>
#include <hal/rtc/rtc.h>

#include <board.h>
#include <persistent_state.h>
#include <kernel_test.h>
#include <pwr.h>
#include <rcc.h>
#include <rtc.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// DateTime is the firmware's plain struct: compared and printed here, where gtest finds them.
inline bool operator==(const DateTime& a, const DateTime& b) {
    // Weekday is compared too, so a calendar that moves the date on but leaves the weekday behind
    // fails the comparison.
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.day == b.day &&
           a.month == b.month && a.year == b.year && a.weekday == b.weekday;
}

// Each narrow field is widened with int{} so that gtest failure messages show numbers; a
// char-sized field would otherwise print as a character.
inline std::ostream& operator<<(std::ostream& out, const DateTime& d) {
    return out << d.year << "-" << int{d.month} << "-" << int{d.day} << " " << int{d.hour} << ":"
               << int{d.minute} << ":" << int{d.second} << " weekday " << int{d.weekday};
}

namespace {

// The process exit code that MisuseStopsTheSystem expects from every EXPECT_EXIT once a kovi_check
// fails.
constexpr int halt_exit_code = 3;
// One millisecond in the nanoseconds that kovi_test::now_ns counts, so 1 * ms is 1,000,000 ns.
constexpr uint64_t ms = 1'000'000;

DateTime read_calendar() {
    DateTime now{};
    kovi_hal_rtc_get_datetime(&now);
    return now;
}

// The current tick is already partly over, so delaying pdMS_TO_TICKS(duration) ticks could end
// early. The extra tick means a 5000 ms call always covers at least 5 s of virtual time, even
// though the calendar checks are whole seconds.
void delay_ms(uint32_t duration) {
    vTaskDelay(pdMS_TO_TICKS(duration) + 1); // at least that long
}

/// What the saved state of a board without an SD card holds.
sim::PersistentModels backup_models(sim::Board& board) {
    // Clearing the SD card pointer keeps state_save and state_load away from any card image,
    // because these boards are built without one.
    sim::PersistentModels models = sim::persistent_models(board);
    models.sd_card = nullptr;
    return models;
}

// Fields are in the order hour, minute, second, day, month, year, weekday. The reboot case shows
// the order: 13:45:30 read back as 13:45:35 five seconds later. This value is 00:00:00 on 1
// January 2025 with weekday 3.
constexpr DateTime first_start{0, 0, 0, 1, 1, 2025, 3};

class RtcTest : public ::testing::Test {
  protected:
    // ensure_runtime gives the tests a running kernel, which delay_ms needs for vTaskDelay and the
    // interrupt cases need as well.
    void SetUp() override { core_test::ensure_runtime(); }

    /// The backup domain's part of a start of the device, in the start-up order.
    static void start_device() {
        // The NVM early step enables backup-domain writes. It must come before kovi_hal_rtc_init,
        // which writes the calendar and backup registers. The same four calls in the same order
        // stand for every start in these tests.
        kovi_hal_rtc_init_early();
        kovi_hal_nvm_init_early(); // enables backup-domain writes
        kovi_hal_rtc_init();
        kovi_hal_nvm_init();
    }
};

TEST_F(RtcTest, FirstStartSelectsTheCrystalAndSetsTheCalendarTo2025) {
    sim::Board board;
    core_test::LogCapture log;
    // The value is seeded before any init so that the later check of register 3 can show the first
    // start wiped the backup domain.
    board.backup_domain().registers[3] = 0xDEAD; // left by an earlier, unclocked life
    kovi_hal_rtc_init_early();
    // The power interface's bus clock is switched off again once the early step ends.
    EXPECT_EQ(RCC->AHB3ENR & RCC_AHB3ENR_PWREN, 0u) << "switched on for the set-up only";
    kovi_hal_nvm_init_early();
    kovi_hal_rtc_init();
    kovi_hal_nvm_init();
    EXPECT_EQ(read_calendar(), first_start);
    // Backup register 0 holds the value the HAL writes on a first start.
    EXPECT_EQ(TAMP->BKPR[0], 0x10F1u);
    EXPECT_EQ(TAMP->BKPR[3], 0u) << "the backup domain was reset";
    EXPECT_TRUE(board.rcc().rtc_clock_running());
    EXPECT_EQ(RCC->BDCR & RCC_BDCR_LSEDRV_Msk, 0u) << "lowest drive";
    EXPECT_NE(RCC->APB3ENR & RCC_APB3ENR_RTCAPBEN, 0u);
    // The asynchronous prescaler is 127 and the synchronous one is 255. With a 32.768 kHz crystal
    // that is (127+1) × (255+1) = 32768 counts for each tick of the calendar, so the calendar
    // moves once a second.
    EXPECT_EQ(RTC->PRER, (127u << 16) | 255u);
    // A clear FMT bit means the 24-hour format, which is why hour 24 is misuse further down.
    EXPECT_EQ(RTC->CR & RTC_CR_FMT, 0u);
    EXPECT_TRUE(board.rtc().write_protected());
    EXPECT_NE(log.text().find("[I][KoviHalRtc] \x1b[0mInit OK"), std::string::npos) << log.text();
}

TEST_F(RtcTest, TheCalendarAndTheBackupBlockSurviveAReboot) {
    enum class Reboot { system_reset, power_on_reset, saved_state };
    struct Case {
        const char* name;
        Reboot reboot;
    };
    const Case cases[] = {
        {"system reset", Reboot::system_reset},
        {"power-on reset", Reboot::power_on_reset},
        {"new board from the saved state", Reboot::saved_state},
    };
    // Only the saved-state case uses this path, and it creates the state anew each time round the
    // loop.
    const std::string state = testing::TempDir() + "rtc_reboot_state";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The board is held on the heap so the saved-state case can destroy it and build a new one
        // partway through the loop body.
        auto board = std::make_unique<sim::Board>();
        start_device();
        DateTime set{13, 45, 30, 15, 7, 2026, 3};
        kovi_hal_rtc_set_datetime(&set);
        TAMP->BKPR[7] = 0x7777;
        // The boot code's request for the next start.
        auto* block = reinterpret_cast<NvmData*>(board->backup_sram().bytes().data());
        block->boot_mode = KoviHalNvmBootModeUpdate;
        block->fault_data = 0xFA;
        // Five seconds of virtual time pass before the reboot, so 13:45:30 must read 13:45:35
        // afterwards.
        delay_ms(5000);
        switch (c.reboot) {
        case Reboot::system_reset:
            board->reset(sim::ResetKind::system);
            break;
        case Reboot::power_on_reset:
            board->reset(sim::ResetKind::power_on);
            break;
        case Reboot::saved_state: {
            std::string error;
            ASSERT_TRUE(sim::state_create(state, 1, &error)) << error;
            ASSERT_TRUE(sim::state_save(state, backup_models(*board), &error)) << error;
            // The old board is destroyed before the new one is built, so the new board's models
            // hold only what state_load gives them.
            board.reset();
            board = std::make_unique<sim::Board>();
            ASSERT_TRUE(sim::state_load(state, backup_models(*board), &error)) << error;
            break;
        }
        }
        // The start after a reboot has to finish in under 1 ms of virtual time. That is only
        // possible if the crystal was still running and no start-up wait was needed.
        const uint64_t boot = kovi_test::now_ns();
        start_device();
        EXPECT_LT(kovi_test::now_ns() - boot, 1 * ms) << "no crystal start-up: it kept running";
        const DateTime expected{13, 45, 35, 15, 7, 2026, 3};
        EXPECT_EQ(read_calendar(), expected);
        EXPECT_EQ(TAMP->BKPR[7], 0x7777u);
        EXPECT_EQ(kovi_hal_nvm_get_boot_mode(), KoviHalNvmBootModeUpdate);
        // The pointer is taken again because the saved-state case replaced the board, and the
        // earlier pointer pointed into the destroyed board's SRAM.
        block = reinterpret_cast<NvmData*>(board->backup_sram().bytes().data());
        EXPECT_EQ(block->fault_data, 0xFAu);
    }
}

// A board built after another one is destroyed gets no calendar and no boot request from the
// earlier board. It goes through a first start, and the NVM block gets a fresh header.
TEST_F(RtcTest, ANewBoardStateStartsAfresh) {
    {
        sim::Board used;
        start_device();
        DateTime set{8, 0, 0, 2, 2, 2030, 6};
        kovi_hal_rtc_set_datetime(&set);
        reinterpret_cast<NvmData*>(used.backup_sram().bytes().data())->boot_mode =
            KoviHalNvmBootModeUpdate;
    }
    sim::Board board;
    start_device();
    EXPECT_EQ(read_calendar(), first_start);
    const NvmData& block = *reinterpret_cast<NvmData*>(board.backup_sram().bytes().data());
    // This is the header the NVM init writes on a first start.
    EXPECT_EQ(block.header.magic, 0xB00B0005u);
    EXPECT_EQ(block.header.version, 1u);
    // The Update request made on the used board is gone, so the boot mode reads Normal.
    EXPECT_EQ(kovi_hal_nvm_get_boot_mode(), KoviHalNvmBootModeNormal);
}

// The cases run one after another on the same board, so each one also checks that a set replaces
// whatever calendar the case before it left running.
TEST_F(RtcTest, SetThenGetFollowsTheCalendarInVirtualTime) {
    struct Case {
        const char* name;
        DateTime set;
        uint32_t wait_ms;
        DateTime expected;
        // Seconds since 1970 with the calendar read as UTC. For example, 10 March 2025 is 68 days
        // after 1 January 2025 (1735689600), and 09:30 adds 34200 s, giving 1741599000. The
        // year-2040 case is above 2^31 − 1, so the timestamp is unsigned.
        uint32_t timestamp;
    };
    const Case cases[] = {
        {"at once", {9, 30, 0, 10, 3, 2025, 1}, 0, {9, 30, 0, 10, 3, 2025, 1}, 1741599000},
        {"leap day to March",
         {23, 59, 58, 29, 2, 2024, 4},
         2500,
         {0, 0, 0, 1, 3, 2024, 5},
         1709251200},
        {"new year", {23, 59, 59, 31, 12, 2025, 3}, 1000, {0, 0, 0, 1, 1, 2026, 4}, 1767225600},
        {"an hour and a bit",
         {10, 59, 0, 20, 6, 2040, 3},
         61000,
         {11, 0, 1, 20, 6, 2040, 3},
         2223802801},
    };
    sim::Board board;
    start_device();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime set = c.set;
        kovi_hal_rtc_set_datetime(&set);
        // With a wait of 0 the delay still lasts one tick. That is not enough to move "at once"
        // past 09:30:00. The leap-day case goes 23:59:58 + 2.5 s to 00:00:00 on 1 March, and the
        // weekday goes from 4 to 5.
        delay_ms(c.wait_ms);
        EXPECT_EQ(read_calendar(), c.expected);
        EXPECT_EQ(kovi_hal_rtc_get_timestamp(), c.timestamp);
    }
}

TEST_F(RtcTest, SyncShadowWaitsForTheNextCopyUnlessBypassed) {
    sim::Board board;
    start_device();
    // RSF is cleared under lifted write protection, as the calendar set-up does.
    RTC->WPR = RTC_WPR_KEY1;
    // The two keys lift write protection so that kovi_hal_rtc_sync_shadow can clear RSF, as the
    // comment above says.
    RTC->WPR = RTC_WPR_KEY2;
    uint64_t start = kovi_test::now_ns();
    kovi_hal_rtc_sync_shadow();
    // With RSF cleared, the call has to wait for the model's next shadow copy, which takes at
    // least kSyncNs.
    EXPECT_GE(kovi_test::now_ns() - start, sim::RealTimeClock::kSyncNs);
    EXPECT_NE(RTC->ICSR & RTC_ICSR_RSF, 0u);
    // BYPSHAD is set straight into the model's backup-domain register, which skips the RTC's write
    // protection.
    board.backup_domain().rtc_control |= RTC_CR_BYPSHAD;
    start = kovi_test::now_ns();
    kovi_hal_rtc_sync_shadow();
    // With the shadow registers bypassed the call returns after one read, so 2 µs is the bound.
    EXPECT_LT(kovi_test::now_ns() - start, 2000u) << "one register read";
}

// Each case runs in its own child process under EXPECT_EXIT with a fresh board. log_to_stderr
// sends the "kovi_check failed" text to stderr, where the matcher reads it.
TEST_F(RtcTest, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        void (*call)();
    };
    const Case cases[] = {
        {"get into null", [] { kovi_hal_rtc_get_datetime(nullptr); }},
        {"set from null", [] { kovi_hal_rtc_set_datetime(nullptr); }},
        {"get from an interrupt",
         [] { core_test::run_in_interrupt(core_test::test_irq_line, [] { read_calendar(); }); }},
        {"set from an interrupt",
         [] {
             core_test::run_in_interrupt(core_test::test_irq_line, [] {
                 DateTime set = first_start;
                 kovi_hal_rtc_set_datetime(&set);
             });
         }},
        {"month 13",
         [] {
             DateTime set{0, 0, 0, 1, 13, 2025, 3};
             kovi_hal_rtc_set_datetime(&set);
         }},
        {"April 31st",
         [] {
             // April has 30 days, so day 31 is refused even though 31 is a valid day number in
             // other months.
             DateTime set{0, 0, 0, 31, 4, 2025, 3};
             kovi_hal_rtc_set_datetime(&set);
         }},
        {"hour 24",
         [] {
             DateTime set{24, 0, 0, 1, 1, 2025, 3};
             kovi_hal_rtc_set_datetime(&set);
         }},
        {"weekday 0",
         [] {
             // Weekdays start at 1, as every valid date in these tests shows, so 0 is out of
             // range.
             DateTime set{0, 0, 0, 1, 1, 2025, 0};
             kovi_hal_rtc_set_datetime(&set);
         }},
        {"year 2100",
         [] {
             // 2100 is refused even though its weekday value, 5, is in range.
             DateTime set{0, 0, 0, 1, 1, 2100, 5};
             kovi_hal_rtc_set_datetime(&set);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::Board board;
                core_test::log_to_stderr();
                start_device();
                c.call();
            },
            testing::ExitedWithCode(halt_exit_code),
            "kovi_check failed"
        );
    }
}

} // namespace
