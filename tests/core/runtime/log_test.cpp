// The log: the three pieces of a line byte for byte, the threshold, the handler list and what
// happens in interrupt context.

#include "runtime_fixture.h"

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core_test::LogCapture;

class LogTest : public ::testing::Test {
  protected:
    // Tests change the threshold, so it is set to Info before and after each one.
    void SetUp() override {
        core_test::ensure_runtime();
        kovi_log_set_level(KoviLogLevelInfo);
    }
    void TearDown() override { kovi_log_set_level(KoviLogLevelInfo); }
};

TEST_F(LogTest, LineIsHeaderMessageAndLineEndByteForByte) {
    LogCapture capture;
    // Waits until the tick ends in 812: at tick 1500 the delay is (812 + 1000 - 500) % 1000 = 312,
    // giving tick 1812.
    vTaskDelay((812 + 1000 - kovi_get_tick() % 1000) % 1000);
    const uint32_t tick = kovi_get_tick();
    kovi_log_print_format(KoviLogLevelInfo, "SvcStartup", "Starting %d services", 6);
    // Header, message and line end arrive as three separate handler calls: the tick in decimal, a
    // space, colour, level letter, tag and a colour reset.
    const std::vector<std::string> expected = {
        std::to_string(tick) + " \x1b[0;32m[I][SvcStartup] \x1b[0m",
        "Starting 6 services",
        "\r\n",
    };
    EXPECT_EQ(capture.pieces(), expected);
}

struct LevelLook {
    KoviLogLevel level;
    const char* header;
};

class LogLevelLook : public LogTest, public ::testing::WithParamInterface<LevelLook> {};

TEST_P(LogLevelLook, HeaderCarriesColourAndLetter) {
    // The threshold is Trace so that every level is printed.
    kovi_log_set_level(KoviLogLevelTrace);
    LogCapture capture;
    const uint32_t tick = kovi_get_tick();
    kovi_log_print_format(GetParam().level, "Tag", "%.3f", 1.5);
    ASSERT_EQ(capture.pieces().size(), 3u);
    EXPECT_EQ(
        capture.pieces()[0], std::to_string(tick) + " " + GetParam().header + "[Tag] \x1b[0m"
    );
    EXPECT_EQ(capture.pieces()[1], "1.500");
}

// Default and None share the uncoloured blank-letter header.
INSTANTIATE_TEST_SUITE_P(
    Levels,
    LogLevelLook,
    ::testing::Values(
        LevelLook{KoviLogLevelDefault, "\x1b[0m[ ]"},
        LevelLook{KoviLogLevelNone, "\x1b[0m[ ]"},
        LevelLook{KoviLogLevelError, "\x1b[0;31m[E]"},
        LevelLook{KoviLogLevelWarn, "\x1b[0;33m[W]"},
        LevelLook{KoviLogLevelInfo, "\x1b[0;32m[I]"},
        LevelLook{KoviLogLevelDebug, "\x1b[0;34m[D]"},
        LevelLook{KoviLogLevelTrace, "\x1b[0;35m[T]"}
    )
);

// The printed-or-not rule is checked for every pair of threshold and level, using the enums'
// numeric order.
TEST_F(LogTest, LineIsPrintedWhenItsLevelIsAtOrBelowTheThreshold) {
    const KoviLogLevel thresholds[] = {
        KoviLogLevelNone,
        KoviLogLevelError,
        KoviLogLevelWarn,
        KoviLogLevelInfo,
        KoviLogLevelDebug,
        KoviLogLevelTrace};
    const KoviLogLevel levels[] = {
        KoviLogLevelDefault,
        KoviLogLevelNone,
        KoviLogLevelError,
        KoviLogLevelWarn,
        KoviLogLevelInfo,
        KoviLogLevelDebug,
        KoviLogLevelTrace};
    LogCapture capture;
    for (KoviLogLevel threshold : thresholds) {
        kovi_log_set_level(threshold);
        for (KoviLogLevel level : levels) {
            capture.clear();
            kovi_log_print_format(level, "T", "x");
            EXPECT_EQ(!capture.pieces().empty(), level <= threshold)
                << "threshold " << threshold << " level " << level;
        }
    }
}

TEST_F(LogTest, DefaultThresholdIsStoredAsInfo) {
    kovi_log_set_level(KoviLogLevelDebug);
    kovi_log_set_level(KoviLogLevelDefault);
    EXPECT_EQ(kovi_log_get_level(), KoviLogLevelInfo);
    LogCapture capture;
    kovi_log_print_format(KoviLogLevelDebug, "T", "hidden");
    kovi_log_print_format(KoviLogLevelError, "T", "shown");
    // Three pieces are one line: the Debug line is hidden and the Error line shown, because
    // Default is stored as Info.
    EXPECT_EQ(capture.pieces().size(), 3u);
}

// An out-of-range level fails the check in a child process that exits with code 3.
TEST_F(LogTest, LevelAboveTraceIsAFailedCheck) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_log_set_level(static_cast<KoviLogLevel>(7));
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

// A handler with a null callback is rejected by a failed check.
TEST_F(LogTest, NullHandlerCallbackIsAFailedCheck) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_log_add_handler({nullptr, nullptr});
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

TEST_F(LogTest, HandlersAreCalledNewestFirstAndOnlyOnce) {
    std::string order;
    auto record = [](const uint8_t*, size_t, void* context) {
        *static_cast<std::string*>(context) += "A";
    };
    auto record_b = [](const uint8_t*, size_t, void* context) {
        *static_cast<std::string*>(context) += "B";
    };
    const KoviLogHandler a = {record, &order};
    const KoviLogHandler b = {record_b, &order};

    EXPECT_TRUE(kovi_log_add_handler(a));
    EXPECT_TRUE(kovi_log_add_handler(b));
    // Adding the same callback and context pair again returns false and adds nothing.
    EXPECT_FALSE(kovi_log_add_handler(a));
    kovi_log_puts("x");
    // The newest handler runs first, and the duplicate is not called a second time.
    EXPECT_EQ(order, "BA");

    EXPECT_TRUE(kovi_log_remove_handler(b));
    // A second removal of the same pair returns false.
    EXPECT_FALSE(kovi_log_remove_handler(b));
    order.clear();
    kovi_log_puts("x");
    EXPECT_EQ(order, "A");
    EXPECT_TRUE(kovi_log_remove_handler(a));
}

TEST_F(LogTest, SameCallbackWithAnotherContextIsAnotherHandler) {
    // Two captures share a callback but not a context, and each receives the text.
    LogCapture first;
    LogCapture second;
    kovi_log_puts("both");
    EXPECT_EQ(first.text(), "both");
    EXPECT_EQ(second.text(), "both");
}

TEST_F(LogTest, RemovingAnUnknownHandlerReturnsFalse) {
    LogCapture capture;
    LogCapture other;
    // The capture's callback with a null context was never added, so the removal returns false.
    EXPECT_FALSE(kovi_log_remove_handler({capture.handler().callback, nullptr}));
}

struct NumberCase {
    bool hex;
    uint32_t value;
    const char* text;
};

class LogNumber : public LogTest, public ::testing::WithParamInterface<NumberCase> {};

// Hex comes out lower case with no 0x, decimal with no padding, and zero as a single "0".
TEST_P(LogNumber, IsWrittenWithoutPrefixOrLeadingZeros) {
    LogCapture capture;
    if (GetParam().hex) {
        kovi_log_puthex32(GetParam().value);
    } else {
        kovi_log_putu32(GetParam().value);
    }
    EXPECT_EQ(capture.text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers,
    LogNumber,
    ::testing::Values(
        NumberCase{true, 255, "ff"},
        NumberCase{true, 0, "0"},
        NumberCase{true, 0xDEADBEEF, "deadbeef"},
        NumberCase{true, 0x10, "10"},
        NumberCase{false, 4294967295u, "4294967295"},
        NumberCase{false, 0, "0"},
        NumberCase{false, 1000, "1000"}
    )
);

TEST_F(LogTest, RawBytesGoToEveryHandlerUnchanged) {
    LogCapture capture;
    const uint8_t bytes[] = {0x00, 0x1b, 0xff, '\n'};
    // The raw bytes, NUL and escape included, reach the handler as one piece, unchanged.
    kovi_log_tx(bytes, sizeof(bytes));
    ASSERT_EQ(capture.pieces().size(), 1u);
    EXPECT_EQ(
        capture.pieces()[0], std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes))
    );
}

TEST_F(LogTest, FormattedLineFromAnInterruptIsDropped) {
    LogCapture capture;
    // A formatted line from interrupt context is dropped completely, header included.
    core_test::run_in_interrupt(core_test::test_irq_line, [] {
        kovi_log_print_format(KoviLogLevelError, "Isr", "from interrupt");
    });
    EXPECT_TRUE(capture.pieces().empty());
}

TEST_F(LogTest, RawBytesFromAnInterruptAreDeliveredWhenTheLogIsFree) {
    LogCapture capture;
    // Raw output from an interrupt is delivered while no thread holds the log.
    core_test::run_in_interrupt(core_test::test_irq_line, [] { kovi_log_puts("isr"); });
    EXPECT_EQ(capture.text(), "isr");
}

TEST_F(LogTest, RawBytesFromAnInterruptAreDroppedWhileAThreadHoldsTheLog) {
    // A handler that, in the middle of a thread's line, lets an interrupt log.
    struct Interrupting {
        LogCapture* capture;
        bool fired = false;
    };
    LogCapture capture;
    Interrupting state{&capture};
    // Fires the interrupt only on the first call, while the thread's line is still being sent, and
    // not again on its later pieces.
    auto interrupt_once = [](const uint8_t*, size_t, void* context) {
        auto* s = static_cast<Interrupting*>(context);
        if (!s->fired) {
            s->fired = true;
            core_test::run_in_interrupt(core_test::test_irq_line, [] { kovi_log_puts("isr"); });
        }
    };
    ASSERT_TRUE(kovi_log_add_handler({interrupt_once, &state}));
    kovi_log_print_format(KoviLogLevelInfo, "T", "line");
    kovi_log_remove_handler({interrupt_once, &state});

    EXPECT_TRUE(state.fired);
    // The interrupt's text was dropped because the thread held the log, while the thread's own
    // line came through.
    EXPECT_EQ(capture.text().find("isr"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("line"), std::string::npos);
}

TEST_F(LogTest, LinesOfTwoThreadsDoNotInterleave) {
    LogCapture capture;
    // Every transmission gives the processor away, so without the log mutex the other thread
    // would get in between the pieces of a line.
    auto yield = [](const uint8_t*, size_t, void*) { kovi_thread_yield(); };
    ASSERT_TRUE(kovi_log_add_handler({yield, nullptr}));
    // Each thread logs 5 lines tagged with its name, yielding between them.
    auto body = [](void* context) -> int32_t {
        for (int i = 0; i < 5; i++) {
            kovi_log_print_format(
                KoviLogLevelInfo, static_cast<const char*>(context), "message %d", i
            );
            kovi_thread_yield();
        }
        return 0;
    };
    core_test::Reaper reaper;
    KoviThread* a = kovi_thread_alloc_ex("A", 4096, body, const_cast<char*>("A"));
    KoviThread* b = kovi_thread_alloc_ex("B", 4096, body, const_cast<char*>("B"));
    kovi_thread_start(a);
    kovi_thread_start(b);
    kovi_thread_join(a);
    kovi_thread_join(b);
    kovi_thread_free(a);
    kovi_thread_free(b);
    kovi_log_remove_handler({yield, nullptr});

    const auto& pieces = capture.pieces();
    // 2 threads times 5 lines times 3 pieces gives 30; the yield handler writes nothing.
    ASSERT_EQ(pieces.size(), 30u);
    // Each triple of pieces must be one thread's header, then its message, then the line end.
    for (size_t line = 0; line < 10; line++) {
        const std::string& header = pieces[3 * line];
        const std::string tag = header.find("[A]") != std::string::npos ? "A" : "B";
        EXPECT_NE(header.find("[" + tag + "]"), std::string::npos);
        EXPECT_EQ(pieces[3 * line + 1].rfind("message ", 0), 0u);
        EXPECT_EQ(pieces[3 * line + 2], "\r\n");
    }
}

} // namespace
