// The crash report, compared whole and byte for byte apart from the register values and the
// changing heap figures, for every route into the crash routine.

#include "firmware_probe.h"
#include "runtime_fixture.h"

#include <core/check.h>
#include <core/kovi_string.h>
#include <core/memmgr.h>

#include <queue.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// This is the exit status of a run that ends in the system halt. Every EXPECT_CRASH requires it.
constexpr int halt_exit_code = 3;

/// The report with the register values, the stack watermark and the free heap figures replaced
/// by placeholders; everything else stays byte for byte. Empty when no report is found.
std::string normalised_report(const std::string& output) {
    // A report begins with CR LF, the red colour sequence and "[CRASH]". It ends with the colour
    // reset and CR LF.
    const std::string begin = "\r\n\x1b[0;31m[CRASH]";
    const std::string end = "\x1b[0m\r\n";
    const size_t first = output.find(begin);
    if (first == std::string::npos) {
        return {};
    }
    // The end marker is searched for only after the start, so a reset sequence printed earlier in
    // the output cannot cut the report short.
    const size_t last = output.find(end, first);
    if (last == std::string::npos) {
        return {};
    }
    // The kept text includes the end marker itself, so it can be compared against expected_report,
    // which ends with the same marker.
    std::string report = output.substr(first, last + end.size() - first);
    // The register values, one to eight lowercase hex digits, become "<hex>". The tab and the
    // label before them stay, so the layout is still compared byte for byte.
    report = std::regex_replace(report, std::regex("(\t(r[0-9]+|lr) : )[0-9a-f]{1,8}"), "$1<hex>");
    report = std::regex_replace(report, std::regex("(stack watermark: )[0-9]+"), "$1<n>");
    report =
        std::regex_replace(report, std::regex("(heap free: |heap watermark: )[0-9]+"), "$1<n>");
    return report;
}

// The context is the bracketed prefix, such as "[gtest] ". The thread flag adds the stack
// watermark line, which interrupt-handler reports leave out, so those pass false.
std::string expected_report(const std::string& context, const std::string& message, bool thread) {
    std::string report = "\r\n\x1b[0;31m[CRASH]" + context + message;
    // The report lists twelve registers, r0 to r11, and then lr.
    for (int index = 0; index < 12; index++) {
        report += "\r\n\tr" + std::to_string(index) + " : <hex>";
    }
    report += "\r\n\tlr : <hex>";
    if (thread) {
        report += "\r\n\tstack watermark: <n>";
    }
    // The heap total is compared literally; only the free and watermark figures change with what
    // ran earlier.
    report += "\r\n\t     heap total: 2129384";
    report += "\r\n\t      heap free: <n>";
    report += "\r\n\t heap watermark: <n>";
    report += "\r\n\n";
    report += "No additional crash handler defined.\r\n";
    report += "\r\nSystem halted. Connect debugger for more info\r\n";
    report += "\x1b[0m\r\n";
    return report;
}

MATCHER_P(IsCrashReport, expected, "is the crash report") {
    const std::string report = normalised_report(arg);
    // On a mismatch, both strings are printed escaped so that control characters and colour
    // sequences can be seen.
    if (report != expected) {
        *result_listener << "\nnormalised report: " << ::testing::PrintToString(report)
                         << "\nexpected:          "
                         << ::testing::PrintToString(std::string(expected));
        return false;
    }
    // The run ends with the halt once the report is out.
    return arg.find("simulated run ended: halted") != std::string::npos;
}

// Logging is switched to stderr inside the child so the report reaches the output that the
// death-test matcher reads.
#define EXPECT_CRASH(statement, context, message, thread)                                          \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            core_test::log_to_stderr();                                                            \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(halt_exit_code),                                                 \
        IsCrashReport(expected_report(context, message, thread))                                   \
    )

int32_t failing_check(void*) {
    // The condition is always false, so the thread crashes the first time it runs.
    kovi_check(1 + 1 == 3);
    return 0;
}

// The crash happens inside the started thread, so the report's context is the thread name given
// here. The stack is 4096 bytes, which the watermark test below relies on.
void run_thread(const char* name, KoviThreadCallback callback) {
    core_test::Reaper reaper;
    KoviThread* thread = kovi_thread_alloc_ex(name, 4096, callback, nullptr);
    kovi_thread_start(thread);
    kovi_thread_join(thread);
}

TEST(CrashReport, FailedCheckInThreadInit) {
    EXPECT_CRASH(run_thread("Init", failing_check), "[Init] ", "kovi_check failed", true);
}

TEST(CrashReport, FailedCheckInAnInterruptHandlerNamesTheInterrupt) {
    EXPECT_CRASH(
        core_test::run_in_interrupt(core_test::test_irq_line, [] { kovi_check(false); }),
        "[ISR LPUART1] ",
        "kovi_check failed",
        false
    );
}

TEST(CrashReport, InterruptWithoutANameIsShownByNumber) {
    // An interrupt line with no name is reported by its number in the context instead of by a
    // name.
    EXPECT_CRASH(
        core_test::run_in_interrupt(100, [] { kovi_crash("lost"); }), "[ISR 116] ", "lost", false
    );
}

TEST(CrashReport, FailedAssert) {
    // This condition is false on any host where int is wider than one byte.
    EXPECT_CRASH(kovi_assert(sizeof(int) == 1), "[gtest] ", "kovi_assert failed", true);
}

TEST(CrashReport, CrashWithoutMessageIsFatalError) {
    EXPECT_CRASH(kovi_crash(nullptr), "[gtest] ", "Fatal Error", true);
}

TEST(CrashReport, CrashWithMessage) {
    EXPECT_CRASH(kovi_crash("Kernel is Dead"), "[gtest] ", "Kernel is Dead", true);
}

TEST(CrashReport, KernelAssertion) {
    // Giving back a mutex that was never created is caught by the kernel.
    EXPECT_CRASH(
        xQueueGenericSend(nullptr, nullptr, 0, queueSEND_TO_BACK),
        "[gtest] ",
        "FreeRTOS Assert",
        true
    );
}

TEST(CrashReport, StandardAssertionCarriesTheExpression) {
    EXPECT_CRASH(probe_assert_positive(0), "[gtest] ", "value > 0", true);
}

TEST(CrashReport, Abort) {
    EXPECT_CRASH(probe_abort(), "[gtest] ", "AbortHandler", true);
}

TEST(CrashReport, OutOfMemory) {
    // A 4 MiB request is larger than the 2129384-byte heap total, so it cannot be served.
    EXPECT_CRASH(probe_malloc(4u << 20), "[gtest] ", "out of memory", true);
}

TEST(CrashReport, ZeroSizeAllocation) {
    // A zero-size request crashes with its own message instead of returning a pointer.
    EXPECT_CRASH(probe_malloc(0), "[gtest] ", "malloc(0)", true);
}

// A second free of the same block ends in the kernel assertion report.
TEST(CrashReport, DoubleFree) {
    EXPECT_CRASH(
        {
            void* block = probe_malloc(24);
            probe_free(block);
            probe_free(block);
        },
        "[gtest] ",
        "FreeRTOS Assert",
        true
    );
}

TEST(CrashReport, FreeOfAPointerOutsideTheHeap) {
    // The static array lies outside the heap, so the free is refused by kovi_assert, a different
    // route from the misaligned case below.
    static uint64_t not_heap[4];
    EXPECT_CRASH(probe_free(&not_heap[2]), "[gtest] ", "kovi_assert failed", true);
}

// An offset of 4 into an allocated block stays inside the heap, so it reaches the block header
// check and gives the kernel assertion message.
TEST(CrashReport, FreeOfAMisalignedPointerInsideTheHeapFailsTheHeaderCheck) {
    EXPECT_CRASH(
        {
            auto* block = static_cast<uint8_t*>(probe_malloc(24));
            probe_free(block + 4);
        },
        "[gtest] ",
        "FreeRTOS Assert",
        true
    );
}

/// A pointer realloc must refuse before it reads anything of the block: the same report as free.
struct BrokenReallocCase {
    const char* name;
    // The pointer is made by a function so that any allocation or mapping happens inside the
    // death-test child, not in the test process.
    void* (*pointer)();
    const char* message;
};

class ReallocOfABrokenPointer : public ::testing::TestWithParam<BrokenReallocCase> {};

TEST_P(ReallocOfABrokenPointer, FailsAsFreeWould) {
    // A request of 100 bytes is larger than the 24-byte blocks, so realloc would have to copy if
    // it got that far.
    EXPECT_CRASH(probe_realloc(GetParam().pointer(), 100), "[gtest] ", GetParam().message, true);
}

INSTANTIATE_TEST_SUITE_P(
    CrashReport,
    ReallocOfABrokenPointer,
    ::testing::Values(
        BrokenReallocCase{
            "FreedBlock",
            [] {
                void* block = probe_malloc(24);
                probe_free(block);
                return block;
            },
            "FreeRTOS Assert"},
        BrokenReallocCase{
            "MisalignedInsideTheHeap",
            [] { return static_cast<void*>(static_cast<uint8_t*>(probe_malloc(24)) + 4); },
            "FreeRTOS Assert"},
        BrokenReallocCase{
            "OutsideTheHeap",
            [] {
                // The first byte of a page behind an unmapped one: reading a block header in
                // front of it faults.
                const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
                auto* pages = static_cast<uint8_t*>(
                    mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                );
                // Only the upper page becomes readable and writable. The lower page stays
                // PROT_NONE.
                mprotect(pages + page, page, PROT_READ | PROT_WRITE);
                return static_cast<void*>(pages + page);
            },
            "kovi_assert failed"}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

TEST(CrashReport, AllocationInAnInterruptHandler) {
    // Allocating from a handler is refused. The context names the interrupt and the report has no
    // stack watermark line.
    EXPECT_CRASH(
        core_test::run_in_interrupt(core_test::test_irq_line, [] { probe_malloc(8); }),
        "[ISR LPUART1] ",
        "memmgt in ISR",
        false
    );
}

TEST(CrashReport, FreeInAnInterruptHandler) {
    EXPECT_CRASH(
        {
            void* block = probe_malloc(8);
            core_test::run_in_interrupt(core_test::test_irq_line, [block] { probe_free(block); });
        },
        "[ISR LPUART1] ",
        "memmgt in ISR",
        false
    );
}

// The thread function returns at once. As a service thread that is a crash; as a plain thread it
// leaves the thread finished.
int32_t returning_service(void*) {
    return 0;
}

TEST(CrashReport, ServiceThreadThatReturns) {
    EXPECT_CRASH(
        {
            KoviThread* service =
                kovi_thread_alloc_service("StorageSrv", 2048, returning_service, nullptr);
            kovi_thread_start(service);
            vTaskDelay(10);
        },
        "[StorageSrv] ",
        "Service threads MUST NOT return",
        true
    );
}

TEST(CrashReport, ResumedFinishedThread) {
    EXPECT_CRASH(
        {
            KoviThread* thread = kovi_thread_alloc_ex("Worker", 2048, returning_service, nullptr);
            kovi_thread_start(thread);
            // No reaper runs: the thread waits suspended until someone wrongly resumes it.
            vTaskDelay(5);
            vTaskResume(static_cast<TaskHandle_t>(kovi_thread_get_id(thread)));
            vTaskDelay(5);
        },
        "[Worker] ",
        "You are doing it wrong",
        true
    );
}

int32_t joining_itself(void*) {
    // A thread joining itself fails the check, and the report names that thread.
    kovi_thread_join(kovi_thread_get_current());
    return 0;
}

TEST(CrashReport, JoiningOneself) {
    EXPECT_CRASH(run_thread("Self", joining_itself), "[Self] ", "kovi_check failed", true);
}

TEST(CrashReport, StringContractNamesTheExpression) {
    // The message carries the contract's expression text, with the null pointer constant shown as
    // it reads after macro expansion.
    EXPECT_CRASH(kovi_string_get_cstr(nullptr), "[gtest] ", "s != ((void *)0)", true);
}

struct StringSearchCase {
    const char* name;
    void (*search)(const KoviString* s, size_t start);
};

class StringSearchBeyondTheText : public ::testing::TestWithParam<StringSearchCase> {};

TEST_P(StringSearchBeyondTheText, NamesTheContractExpression) {
    // "abc" has size 3, so the bound is 3 + 1 = 4. A start of 4 is not below it, and each search
    // crashes with the bound expression as its message.
    EXPECT_CRASH(
        {
            KoviString* s = kovi_string_alloc_set_str("abc");
            GetParam().search(s, 4);
        },
        "[gtest] ",
        "(start) < (string_size(v) + 1)",
        true
    );
}

INSTANTIATE_TEST_SUITE_P(
    Searches,
    StringSearchBeyondTheText,
    ::testing::Values(
        StringSearchCase{
            "Str",
            [](const KoviString* s, size_t start) { kovi_string_search_str(s, "a", start); }},
        StringSearchCase{
            "Char",
            [](const KoviString* s, size_t start) { kovi_string_search_char(s, 'a', start); }},
        StringSearchCase{
            "RChar",
            [](const KoviString* s, size_t start) { kovi_string_search_rchar(s, 'a', start); }}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

int32_t deep_stack(void*) {
    // The buffer is volatile so that its 3000 bytes are really written to the thread's stack,
    // which drives the watermark down.
    volatile uint8_t buffer[3000];
    for (auto& byte : buffer) {
        byte = 1;
    }
    // The byte was just set to 1, so the check fails while the stack is still deep, and the report
    // is printed from this thread.
    kovi_check(buffer[0] == 0);
    return 0;
}

TEST(CrashReport, StackWatermarkMeasuresTheThreadsStack) {
    // 4096-byte stack, about 3000 bytes of it used: the watermark is the smallest free figure.
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            run_thread("Deep", deep_stack);
        },
        ::testing::ExitedWithCode(halt_exit_code),
        ::testing::ContainsRegex(
            "stack watermark: ([0-9]|[1-9][0-9]|[1-9][0-9][0-9]|10[0-9][0-9])\r"
        )
    );
}

} // namespace
