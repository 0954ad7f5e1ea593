// DfuSe files on the card: the CRC, the header rules and the page walk with its page task.

#include "dfuse_builder.h"
#include "storage_test_support.h"
#include "toolbox_test_support.h"

#include <lib/toolbox/update_lib/dfu_file.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace toolbox_test;

namespace {

// The vendor, product and device in the suffix must equal these; the builder's defaults do.
constexpr DfuValidationParams kReference = {.vendor = 0x0483, .product = 0xDF11, .device = 0xFFFF};
// Addresses at or above this count as flash; page numbers count 8192-byte pages from it.
constexpr uint32_t kFlashBase = 0x08000000;

// Taking a function pointer lets a captureless lambda change one field of the default options
// inside an aggregate initializer.
DfuFileOptions changed(void (*change)(DfuFileOptions&)) {
    DfuFileOptions options;
    change(options);
    return options;
}

/// A DfuSe file written to the card and opened for reading.
class DfuOnCard {
  public:
    explicit DfuOnCard(const std::vector<uint8_t>& content) {
        write_file(path_, content);
        file_ = storage_file_alloc(storage());
        // A failed open is reported as a test failure, but construction continues.
        EXPECT_TRUE(storage_file_open(file_, path_, FSAM_READ, FSOM_OPEN_EXISTING));
    }
    ~DfuOnCard() {
        // The handle is freed before the file is removed.
        storage_file_free(file_);
        storage_common_remove(storage(), path_);
    }
    File* file() const { return file_; }

  private:
    const char* path_ = "/ext/firmware.dfu";
    File* file_;
};

/// What the page task and the progress callback saw.
struct Recorder {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> pages;
    std::vector<uint8_t> progress;
    // With N, the first N pages are stored and every later call is refused; -1 never refuses.
    int refuse_after = -1; // the page task answers false from this call on

    // The page task has no context parameter, so it reaches its Recorder through this pointer,
    // which update_task sets.
    static Recorder* current;
    static bool task(uint8_t page, const uint8_t* data, uint16_t length) {
        // With refuse_after 1, the first page is stored and the second call finds one stored page
        // and refuses.
        if (current->refuse_after >= 0 &&
            static_cast<int>(current->pages.size()) >= current->refuse_after) {
            return false;
        }
        current->pages.emplace_back(page, std::vector<uint8_t>(data, data + length));
        return true;
    }
    static void on_progress(uint8_t percent, void* context) {
        static_cast<Recorder*>(context)->progress.push_back(percent);
    }
    static bool in_flash(size_t address) { return address >= kFlashBase; }

    DfuUpdateTask update_task(bool check_addresses) {
        // Only the most recent Recorder to build a task receives pages.
        current = this;
        return DfuUpdateTask{
            .task_cb = task,
            .progress_cb = on_progress,
            .address_cb = check_addresses ? in_flash : nullptr,
            .context = this,
        };
    }
};
Recorder* Recorder::current = nullptr;

TEST(DfuFile, ValidFileHasOneTargetAndTheCrcResidue) {
    DfuOnCard dfu(build_dfuse({{kFlashBase, firmware_bytes(20000)}}));
    Recorder recorder;
    // The CRC pass reports progress through the callback.
    EXPECT_TRUE(dfu_file_validate_crc(dfu.file(), Recorder::on_progress, &recorder));
    EXPECT_FALSE(recorder.progress.empty());
    EXPECT_EQ(dfu_file_validate_headers(dfu.file(), &kReference), 1);
    // After both passes the file position is at the end.
    EXPECT_TRUE(storage_file_eof(dfu.file())) << "validation leaves the file at its end";
}

TEST(DfuFile, HeaderRulesTable) {
    struct Case {
        const char* what;
        DfuFileOptions options;
    };
    const Case cases[] = {
        {"image size one too large", changed([](DfuFileOptions& o) { o.image_size_delta = 1; })},
        {"image size one too small", changed([](DfuFileOptions& o) { o.image_size_delta = -1; })},
        {"image size counting the suffix",
         changed([](DfuFileOptions& o) { o.image_size_delta = 16; })},
        {"prefix version 2", changed([](DfuFileOptions& o) { o.version = 2; })},
        {"bcdDFU 0x0100", changed([](DfuFileOptions& o) { o.suffix.bcd_dfu = 0x0100; })},
        {"suffix length 15", changed([](DfuFileOptions& o) { o.suffix.length = 15; })},
        {"other vendor", changed([](DfuFileOptions& o) { o.suffix.vendor = 0x1234; })},
        {"other product", changed([](DfuFileOptions& o) { o.suffix.product = 0xDF12; })},
        {"other device", changed([](DfuFileOptions& o) { o.suffix.device = 0x0000; })},
    };
    for (const Case& c : cases) {
        DfuOnCard dfu(build_dfuse({{kFlashBase, firmware_bytes(100)}}, c.options));
        // Each case breaks exactly one header rule, and any single break leaves no valid targets.
        EXPECT_EQ(dfu_file_validate_headers(dfu.file(), &kReference), 0) << c.what;
    }
}

TEST(DfuFile, TruncatedAndForeignFilesHaveNoTargets) {
    const std::vector<std::vector<uint8_t>> files = {
        {},
        {'D', 'f', 'u', 'S', 'e'},
        std::vector<uint8_t>(26, 0),
        std::vector<uint8_t>(4096, 0xFF),
    };
    for (const auto& content : files) {
        DfuOnCard dfu(content);
        // Files too short to hold a prefix, or without one, give no targets.
        EXPECT_EQ(dfu_file_validate_headers(dfu.file(), &kReference), 0) << content.size();
    }
}

TEST(DfuFile, WrongCrcFailsEvenWithValidHeaders) {
    DfuOnCard dfu(build_dfuse({{kFlashBase, firmware_bytes(3000)}}, changed([](DfuFileOptions& o) {
                                  o.corrupt_crc = true;
                              })));
    EXPECT_FALSE(dfu_file_validate_crc(dfu.file(), nullptr, nullptr));
    // The header check ignores the CRC, so the two checks fail independently.
    EXPECT_EQ(dfu_file_validate_headers(dfu.file(), &kReference), 1);
}

TEST(DfuFile, ElementOfOnePageAndOneByteCallsTheTaskTwiceOnConsecutivePages) {
    const std::vector<uint8_t> data = firmware_bytes(8193);
    // Example: 8193 bytes starting three pages above the base give a full page 3 and a one-byte
    // page 4.
    DfuOnCard dfu(build_dfuse({{kFlashBase + 3 * 8192, data}}));
    Recorder recorder;
    const DfuUpdateTask task = recorder.update_task(true);
    EXPECT_TRUE(dfu_file_process_targets(&task, dfu.file(), 1));
    ASSERT_EQ(recorder.pages.size(), 2u);
    EXPECT_EQ(recorder.pages[0].first, 3);
    EXPECT_EQ(recorder.pages[0].second, std::vector<uint8_t>(data.begin(), data.begin() + 8192));
    EXPECT_EQ(recorder.pages[1].first, 4);
    EXPECT_EQ(recorder.pages[1].second, std::vector<uint8_t>(1, data.back()));
    // Progress is 0 at the start, then 8192 × 100 / 8193 truncated to 99, then 100.
    EXPECT_EQ(recorder.progress, (std::vector<uint8_t>{0, 99, 100}));
}

TEST(DfuFile, WalkTable) {
    struct Case {
        const char* what;
        std::vector<DfuElement> elements;
        bool check_addresses;
        int refuse_after;
        bool result;
        std::vector<uint8_t> pages;
        std::vector<uint8_t> progress;
    };
    // Progress restarts at 0 for each element and follows each accepted page. An unaligned first
    // element fails before any page, so the second element is never walked. Three pages refused
    // after the first give 0 and then 33. Page 256 cannot be named by a uint8_t page number.
    const Case cases[] = {
        {"empty element", {{kFlashBase, {}}}, true, -1, true, {}, {0}},
        {"unaligned element fails the walk",
         {{kFlashBase + 0x100, firmware_bytes(10)}, {kFlashBase, firmware_bytes(10)}},
         true,
         -1,
         false,
         {},
         {0}},
        {"element below the flash base is skipped",
         {{kFlashBase - 8192, firmware_bytes(10)}, {kFlashBase + 8192, firmware_bytes(10)}},
         true,
         -1,
         true,
         {1},
         {0, 100, 0, 100}},
        {"without an address check nothing is skipped",
         {{kFlashBase, firmware_bytes(10)}, {kFlashBase + 2 * 8192, firmware_bytes(10)}},
         false,
         -1,
         true,
         {0, 2},
         {0, 100, 0, 100}},
        {"a refused page fails the element",
         {{kFlashBase, firmware_bytes(3 * 8192)}},
         true,
         1,
         false,
         {0},
         {0, 33}},
        {"a page beyond what a page number can name",
         {{kFlashBase + 256 * 8192, firmware_bytes(10)}},
         false,
         -1,
         false,
         {},
         {0}},
    };
    for (const Case& c : cases) {
        DfuOnCard dfu(build_dfuse(c.elements));
        Recorder recorder;
        recorder.refuse_after = c.refuse_after;
        const DfuUpdateTask task = recorder.update_task(c.check_addresses);
        EXPECT_EQ(dfu_file_process_targets(&task, dfu.file(), 1), c.result) << c.what;
        std::vector<uint8_t> pages;
        for (const auto& page : recorder.pages) {
            pages.push_back(page.first);
        }
        EXPECT_EQ(pages, c.pages) << c.what;
        EXPECT_EQ(recorder.progress, c.progress) << c.what;
    }
    // The skipped element's address is 0x08000000 − 8192 = 0x07FFE000.
    EXPECT_NE(
        storage_test::console_log().find("[W][DfuFile] Update task address callback failed for "
                                         "element at 0x07FFE000, size 10, skipping"),
        std::string::npos
    );
}

TEST(DfuFile, TruncatedTargetEndsTheWalkWithoutFailing) {
    std::vector<uint8_t> content = build_dfuse({{kFlashBase, firmware_bytes(100)}});
    // 111 bytes is the 11-byte file prefix plus 100 bytes, which ends inside the 274-byte target
    // prefix.
    content.resize(11 + 100); // inside the target prefix
    DfuOnCard dfu(content);
    Recorder recorder;
    const DfuUpdateTask task = recorder.update_task(true);
    EXPECT_TRUE(dfu_file_process_targets(&task, dfu.file(), 1));
    EXPECT_TRUE(recorder.pages.empty());
}

} // namespace
