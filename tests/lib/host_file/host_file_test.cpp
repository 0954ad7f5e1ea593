// Whole-range file transfers: how the loop answers short, interrupted and failed calls, and the
// read and write of a real file at an offset.

#include "host_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// --- The loop against scripted pread/pwrite answers -------------------------------------------

struct Answer {
    // Bytes moved by this call: 0 means nothing moved, and a negative value means failure.
    ssize_t result;
    int error; // errno set with a negative result
};

// One scripted run: answers are handed out in order, one per call, and the run is then judged by
// ok, asked_from and error.
struct LoopCase {
    const char* name;
    size_t size;
    std::vector<Answer> answers;
    bool ok;
    // For example, answers of 100, 300 and 112 for a 512-byte range must be asked from 0, 100 and
    // 400.
    std::vector<size_t> asked_from; // `done` of each call, in order
    int error;                      // errno after a failure
};

// An EINTR answer moves nothing and must be retried from the same offset. A zero answer leaves
// errno at 0 in the script, so the expected EIO can only come from the loop itself.
const LoopCase kLoopCases[] = {
    {"WholeRangeInOneCall", 512, {{512, 0}}, true, {0}, 0},
    {"ShortCallsCarryOnWhereTheyStopped",
     512,
     {{100, 0}, {300, 0}, {112, 0}},
     true,
     {0, 100, 400},
     0},
    {"InterruptedCallIsRepeated", 512, {{200, 0}, {-1, EINTR}, {312, 0}}, true, {0, 200, 200}, 0},
    {"FailureStopsWithItsErrno", 512, {{100, 0}, {-1, ENOSPC}}, false, {0, 100}, ENOSPC},
    {"CallThatMovesNothingIsAnIoError", 512, {{200, 0}, {0, 0}}, false, {0, 200}, EIO},
    {"EmptyRangeMakesNoCall", 0, {}, true, {}, 0},
};

class HostFileLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(HostFileLoopTest, MovesTheWholeRangeOrFails) {
    const LoopCase& c = GetParam();
    std::vector<size_t> asked_from;
    // Cleared so that any errno seen after a failure was set by the script or by the loop.
    errno = 0;
    const bool ok = host_file_move_range(c.size, [&](size_t done) -> ssize_t {
        EXPECT_LT(asked_from.size(), c.answers.size()) << "called after the script ended";
        // Returning -1 stops a loop that overran the script, instead of reading past the answers.
        if (asked_from.size() >= c.answers.size()) {
            return -1;
        }
        const Answer answer = c.answers[asked_from.size()];
        asked_from.push_back(done);
        // As with pread and pwrite, errno is meaningful only together with a negative result.
        if (answer.result < 0) {
            errno = answer.error;
        }
        return answer.result;
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(asked_from, c.asked_from);
    if (!c.ok) {
        EXPECT_EQ(errno, c.error);
    }
}

// Each case's name becomes its test name, so the names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Answers,
    HostFileLoopTest,
    testing::ValuesIn(kLoopCases),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); }
);

// --- A real file ---------------------------------------------------------------------------------

class HostFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern then holds the created directory.
        char pattern[] = "/tmp/host_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fd_ = open((dir_ / "data.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        // fd_ is -1 when a test has already closed the descriptor itself.
        if (fd_ >= 0) {
            close(fd_);
        }
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    int fd_ = -1;
};

TEST_F(HostFileTest, WriteLandsAtItsOffsetAndReadsBack) {
    const std::string text = "block of bytes";
    // The file starts empty, so this leaves a hole over 0 to 999 and a size of 1000 + 14 = 1014.
    ASSERT_TRUE(host_file_write_at(fd_, text.data(), text.size(), 1000));
    EXPECT_EQ(std::filesystem::file_size(dir_ / "data.bin"), 1000 + text.size());

    std::string back(text.size(), '\0');
    ASSERT_TRUE(host_file_read_at(fd_, back.data(), back.size(), 1000));
    EXPECT_EQ(back, text);
    // Filled with ones so that a read which leaves the buffer untouched cannot pass as zeros from
    // the hole.
    char hole[4] = {1, 1, 1, 1};
    ASSERT_TRUE(host_file_read_at(fd_, hole, sizeof(hole), 996));
    EXPECT_EQ(std::string(hole, 4), std::string(4, '\0'));
}

TEST_F(HostFileTest, ReadPastTheEndFailsAsAnIoError) {
    ASSERT_TRUE(host_file_write_at(fd_, "0123456789", 10, 0));
    char buffer[8] = {};
    errno = 0;
    // Only 4 of the 8 bytes exist past offset 6; the next call then moves nothing, which the loop
    // reports as EIO.
    EXPECT_FALSE(host_file_read_at(fd_, buffer, sizeof(buffer), 6));
    EXPECT_EQ(errno, EIO);
}

TEST_F(HostFileTest, ClosedDescriptorFailsWithItsErrno) {
    close(fd_);
    const int closed = fd_;
    // Set to -1 so that TearDown does not close a number that may already be reused.
    fd_ = -1;
    char buffer[4] = {};
    errno = 0;
    EXPECT_FALSE(host_file_read_at(closed, buffer, sizeof(buffer), 0));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(host_file_write_at(closed, buffer, sizeof(buffer), 0));
    EXPECT_EQ(errno, EBADF);
}

} // namespace
