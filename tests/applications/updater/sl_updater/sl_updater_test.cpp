// The co-processor updater against the board's boot-loader model, on the simulated chip: USART2
// through the serial control, the co-processor's reset lines through the pins, the image from
// the SD card through the storage service, and the log on the debug console at 230400 baud as
// on the device (its blocking writes make the received chunks as coarse as they are there).
// Covered: a whole radio image byte-exact at 921600 baud with its line time against the
// protocol's bound, the three attempts of an update, the bytes of the dialogue for both image
// kinds and every throttle, the failures (silence, a refused packet, an invalid image, a slow
// install, a missing file) each ending with the co-processor reset and the port released, a
// prompt split over two chunks, two prompts in one chunk, and the progress reports.

#include "sl_updater_i.h"

#include <core/kernel.h>
#include <core/thread.h>
#include <hal/serial/serial_control.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coprocessor_bootloader.h"
#include "updater_device.h"

namespace {

using sim::CoprocessorBootloader;
using sim::CoprocessorLineFault;
using sim::CoprocessorOptions;
using ImageKind = CoprocessorBootloader::ImageKind;
using updater_test::clear_log;
using updater_test::log_text;
using updater_test::logged;
using updater_test::seeded_bytes;

constexpr sim::Nanoseconds kMs = 1'000'000;
constexpr sim::Nanoseconds kSecond = 1000 * kMs;

const char kRadioPath[] = "/ext/radio.rps";
const char kApplicationPath[] = "/ext/application.rps";
const char kSmallRadioPath[] = "/ext/radio_small.rps"; // for the runs at the slow rates
constexpr size_t kRadioSize = 1536 * 1024;
constexpr size_t kApplicationSize = 48 * 1024;

const std::vector<uint8_t>& radio_image() {
    static const std::vector<uint8_t> image = seeded_bytes(kRadioSize, 917);
    return image;
}

const std::vector<uint8_t>& application_image() {
    static const std::vector<uint8_t> image = seeded_bytes(kApplicationSize, 4);
    return image;
}

const std::vector<uint8_t>& small_radio_image() {
    static const std::vector<uint8_t> image = seeded_bytes(kApplicationSize, 0);
    return image;
}

std::string console;

/// The device with a card holding the images.
sim::Board& device() {
    updater_test::DeviceOptions options;
    options.board.console_output = [](char c) { console.push_back(c); };
    options.files = {
        {"/radio.rps", &radio_image()},
        {"/application.rps", &application_image()},
        {"/radio_small.rps", &small_radio_image()},
    };
    return updater_test::device(options);
}

struct Report {
    SlUpdaterProgressPhase phase;
    uint8_t percent;
};

class SlUpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device();
        clear_log();
    }
    void TearDown() override { coprocessor_.reset(); }

    void make(const CoprocessorOptions& options = {}) {
        device();
        updater_test::attach_coprocessor(coprocessor_, options);
    }

    /// Runs `body` with a fresh updater on a worker thread, as the update worker does: the
    /// updater's event loop belongs to the thread that makes it.
    void with_updater(const std::function<void(SlUpdater*)>& body) {
        struct Work {
            SlUpdaterTest* test;
            const std::function<void(SlUpdater*)>* body;
        } work{this, &body};
        KoviThread* worker = kovi_thread_alloc_ex(
            "UpdateWorker",
            8192,
            [](void* context) -> int32_t {
                auto* w = static_cast<Work*>(context);
                SlUpdater* updater = sl_updater_alloc();
                sl_updater_set_progress_callback(updater, record_report, w->test);
                (*w->body)(updater);
                w->test->state_ = updater->bootloader_state;
                w->test->handle_after_ = updater->serial_handle;
                sl_updater_free(updater);
                return 0;
            },
            &work
        );
        kovi_thread_start(worker);
        kovi_thread_join(worker);
        kovi_thread_free(worker);
    }

    bool run(const char* path, bool radio, uint8_t timeout_seconds, uint8_t throttle) {
        bool installed = false;
        with_updater([&](SlUpdater* updater) {
            installed = run_on(updater, path, radio, timeout_seconds, throttle);
        });
        return installed;
    }

    bool run_on(
        SlUpdater* updater, const char* path, bool radio, uint8_t timeout_seconds, uint8_t throttle
    ) {
        const sim::Nanoseconds start = sim::now();
        const bool installed = sl_updater_run(updater, path, radio, timeout_seconds, throttle);
        took_ = sim::now() - start;
        EXPECT_EQ(updater->serial_handle, nullptr);
        return installed;
    }

    /// After every run: the co-processor runs its firmware and USART2 is free again.
    void expect_released() {
        EXPECT_EQ(coprocessor_->mode(), CoprocessorBootloader::Mode::firmware);
        EXPECT_FALSE(kovi_hal_serial_control_is_busy(KoviHalSerialIdUsart2));
    }

    static void record_report(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
        static_cast<SlUpdaterTest*>(context)->reports_.push_back({phase, percent});
    }

    std::unique_ptr<CoprocessorBootloader> coprocessor_;
    std::vector<Report> reports_;
    Si917BootloaderState state_ = Si917BootloaderStateInit;
    KoviHalSerialHandle* handle_after_ = nullptr;
    sim::Nanoseconds took_ = 0;
};

TEST_F(SlUpdaterTest, WholeRadioImageAt921600LandsByteExactNearTheProtocolsBound) {
    make();
    ASSERT_TRUE(run(kRadioPath, true, 30, 0));
    EXPECT_EQ(coprocessor_->slot(ImageKind::radio), radio_image());
    EXPECT_EQ(coprocessor_->last_slot_choice(), '0');
    expect_released();

    // Stop-and-wait over one line: every byte both ways, back to back, is the least it can take.
    const CoprocessorBootloader::TransferTiming& timing = coprocessor_->transfer_timing();
    ASSERT_EQ(timing.baud, 921600u);
    const double bound_ps =
        static_cast<double>(timing.bytes_received + timing.bytes_sent) * 10 * 1e12 / timing.baud;
    const double taken_ps = static_cast<double>(timing.finished - timing.started);
    const double ratio = bound_ps / taken_ps;
    std::printf(
        "1.5 MiB at 921600 baud: %.6f s of line time, protocol bound %.6f s, ratio %.4f "
        "(%llu bytes sent, %llu answered)\n",
        taken_ps / 1e12,
        bound_ps / 1e12,
        ratio,
        static_cast<unsigned long long>(timing.bytes_received),
        static_cast<unsigned long long>(timing.bytes_sent)
    );
    RecordProperty("bound_ratio", std::to_string(ratio));
    EXPECT_GE(ratio, 0.98);
    EXPECT_LE(ratio, 1.0);
}

TEST_F(SlUpdaterTest, ThreeAttemptsFailAt921600And460800AndSucceedAt230400) {
    CoprocessorOptions options;
    options.install_ns = 500 * kMs;
    options.line_faults = {
        {CoprocessorLineFault::Kind::corrupt, 5000, 921600},
        {CoprocessorLineFault::Kind::corrupt, 5000, 460800},
    };
    make(options);
    const bool expected[] = {false, false, true};
    with_updater([&](SlUpdater* updater) {
        for (uint8_t throttle = 0; throttle < 3; ++throttle) {
            SCOPED_TRACE(throttle);
            clear_log();
            EXPECT_EQ(run_on(updater, kApplicationPath, false, 15, throttle), expected[throttle]);
            EXPECT_EQ(coprocessor_->transfer_timing().baud, sl_updater_baudrate[throttle].baudrate);
            EXPECT_EQ(logged("NAK received"), !expected[throttle]);
            EXPECT_EQ(logged("Kermit error"), !expected[throttle]);
            expect_released();
        }
    });
    EXPECT_EQ(coprocessor_->slot(ImageKind::application), application_image());
    EXPECT_EQ(coprocessor_->installs(), 1u);
}

TEST_F(SlUpdaterTest, DialogueSendsTheChoiceAtTheOldRateAndEverythingAfterAtTheNewOne) {
    struct Case {
        bool radio;
        uint8_t throttle;
        char choice;
        uint32_t baud;
        char type;
        char slot;
        bool installs;
    };
    const Case cases[] = {
        {true, 2, '2', 230400, 'B', '0', true},
        {false, 0, '4', 921600, '4', '1', true},
        {true, 1, '3', 460800, 'B', '0', true},
        {false, 3, '5', 115200, '4', '1', true},
        {true, 4, '1', 38400, 'B', '0', true},
        // Beyond the table: its last row. At 9600 baud one long packet outlasts the 3 s watchdog.
        {true, 6, '0', 9600, 'B', '0', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        CoprocessorOptions options;
        options.install_ns = 100 * kMs;
        make(options);
        ASSERT_EQ(
            run(c.radio ? kSmallRadioPath : kApplicationPath, c.radio, 30, c.throttle), c.installs
        ) << log_text();
        EXPECT_EQ(logged("Watchdog expired"), !c.installs);
        using Command = CoprocessorBootloader::Command;
        const std::vector<Command>& seen = coprocessor_->commands();
        ASSERT_GE(seen.size(), 7u);
        const std::vector<Command> opening = {
            {'\0', 115200}, {'U', 115200}, {'b', 115200}, {c.choice, 115200}, {'U', c.baud}};
        EXPECT_EQ(std::vector<Command>(seen.begin(), seen.begin() + 5), opening);
        // New leaders until the boot-loader confirmed the rate, then type and slot, then the
        // transfer (no commands).
        size_t at = 5;
        while (at < seen.size() && seen[at] == Command{'U', c.baud}) {
            ++at;
        }
        const std::vector<Command> closing = {{c.type, c.baud}, {c.slot, c.baud}};
        EXPECT_EQ(
            std::vector<Command>(seen.begin() + static_cast<std::ptrdiff_t>(at), seen.end()),
            closing
        );
        EXPECT_TRUE(logged("BL baud rate set to " + std::to_string(c.baud)));
        expect_released();
    }
}

TEST_F(SlUpdaterTest, FailuresEndTheRunResetTheCoprocessorAndReleaseThePort) {
    struct Case {
        const char* name;
        CoprocessorOptions options;
        const char* path;
        bool installed;
        std::vector<std::string> log_lines;
        sim::Nanoseconds shortest;
        sim::Nanoseconds longest;
    };
    CoprocessorOptions silent;
    silent.silent = true;
    CoprocessorOptions refusing;
    refusing.kermit.refused_packets = {3};
    CoprocessorOptions strict;
    strict.install_ns = 1 * kSecond;
    strict.image_rule.signature = {'R', 'P', 'S'};
    CoprocessorOptions slow;
    slow.install_ns = 20 * kSecond;
    CoprocessorOptions slow_but_in_time;
    slow_but_in_time.install_ns = 12 * kSecond;
    // The application's transfer at 921600 baud takes about 0.6 s; the reset 170 ms.
    const Case cases[] = {
        // The watchdog runs from the start of the run, the reset included.
        {"silence", silent, kApplicationPath, false, {"Watchdog expired"}, 3000 * kMs, 3200 * kMs},
        {"refused packet",
         refusing,
         kApplicationPath,
         false,
         {"NAK received", "Kermit error", "Stopping event loop, state: 8"},
         200 * kMs,
         500 * kMs},
        {"invalid image",
         strict,
         kApplicationPath,
         false,
         {"Install failed", "Stopping event loop, state: 11"},
         1 * kSecond,
         3 * kSecond},
        {"install beyond the time-out",
         slow,
         kApplicationPath,
         false,
         {"Setting install timeout to 15 seconds", "Watchdog expired"},
         18 * kSecond,
         20 * kSecond},
        {"install within the time-out",
         slow_but_in_time,
         kApplicationPath,
         true,
         {"Setting install timeout to 15 seconds", "Install success"},
         12 * kSecond,
         14 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        make(c.options);
        EXPECT_EQ(run(c.path, false, 15, 0), c.installed);
        for (const std::string& line : c.log_lines) {
            EXPECT_TRUE(logged(line)) << line << "\n" << log_text();
        }
        EXPECT_GE(took_, c.shortest);
        EXPECT_LE(took_, c.longest);
        expect_released();
    }
}

TEST_F(SlUpdaterTest, MissingFirmwareFileFailsWithoutTouchingThePortOrTheCoprocessor) {
    make();
    EXPECT_FALSE(run("/ext/nothing.rps", true, 30, 0));
    EXPECT_TRUE(logged("Failed to open firmware file"));
    EXPECT_TRUE(coprocessor_->commands().empty());
    EXPECT_FALSE(kovi_hal_serial_control_is_busy(KoviHalSerialIdUsart2));
}

TEST_F(SlUpdaterTest, PromptSplitOverTwoChunksStillMatches) {
    CoprocessorOptions options;
    options.install_ns = 100 * kMs;
    options.text_pauses = {
        {"Change UART Baud Rate\r\n", 12, 200 * kMs},
        {"Send MCU firmware(*.rps)", 5, 500 * kMs},
    };
    make(options);
    EXPECT_TRUE(run(kApplicationPath, false, 15, 0)) << log_text();
    expect_released();
}

TEST_F(SlUpdaterTest, TwoPromptsInOneChunkLoseTheSecondAndTheWatchdogEndsTheRun) {
    // The confirmation of the rate and the menu's prompt back to back: while the loop logs its
    // new leader on the console, both arrive; the first match takes the second prompt with it.
    CoprocessorOptions options;
    options.prompt_pause_ns = 0;
    make(options);
    EXPECT_FALSE(run(kApplicationPath, false, 15, 0));
    EXPECT_TRUE(logged("BL baud rate set to 921600"));
    EXPECT_TRUE(logged("Watchdog expired"));
    EXPECT_FALSE(logged("Image type set to"));
    EXPECT_EQ(state_, Si917BootloaderStateSetImageType);
    EXPECT_GE(took_, 3 * kSecond);
    EXPECT_LE(took_, 3500 * kMs);
    expect_released();
}

TEST_F(SlUpdaterTest, ProgressReportsUploadThenInstallWait) {
    CoprocessorOptions options;
    options.install_ns = 9 * kSecond;
    make(options);
    ASSERT_TRUE(run(kApplicationPath, false, 15, 0));
    size_t at = 0;
    uint8_t last = 0;
    while (at < reports_.size() && reports_[at].phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        EXPECT_GE(reports_[at].percent, last);
        last = reports_[at].percent;
        ++at;
    }
    // 48 KiB in reads of 4512 bytes: 11 reads, the last at the file's end.
    EXPECT_EQ(at, 11u);
    EXPECT_EQ(last, 99) << "position × 100 ÷ (size + 1)";
    ASSERT_LT(at, reports_.size());
    EXPECT_EQ(reports_[at].phase, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL);
    EXPECT_EQ(reports_[at].percent, 0);
    // The install wait: 3 s of watchdog, then ticks every 100 ms over the 15 s time-out until the
    // verdict 6 s later.
    uint8_t install_last = 0;
    size_t ticks = 0;
    for (++at; at < reports_.size(); ++at) {
        EXPECT_EQ(reports_[at].phase, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL);
        EXPECT_GE(reports_[at].percent, install_last);
        install_last = reports_[at].percent;
        ++ticks;
    }
    EXPECT_GE(ticks, 55u);
    EXPECT_LE(ticks, 62u);
    EXPECT_GE(install_last, 38);
    EXPECT_LE(install_last, 41);
}

} // namespace
