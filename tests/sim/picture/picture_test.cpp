// The displays' pictures as PNG files (read back by lodepng's decoder) under both capture
// policies, and as half-block lines on a true-colour terminal.

#include <picture.h>
#include <picture_capture.h>
#include <terminal_view.h>

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// A fresh folder per test.
class PictureFiles : public ::testing::Test {
  protected:
    // A folder named after the suite and the test, removed first so files left by an earlier run
    // cannot show up in files().
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(::testing::TempDir()) /
                  (std::string("sim_picture_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string folder() const { return folder_.string(); }

    // Sorted because directory_iterator gives no order.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    fs::path folder_;
};

/// A picture whose every byte differs from its neighbours', from a seed.
sim::Picture pattern(uint32_t width, uint32_t height, sim::PictureFormat format, uint32_t seed) {
    sim::Picture picture = sim::Picture::blank(width, height, format);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : picture.pixels) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return picture;
}

struct Decoded {
    unsigned error = 0;
    unsigned width = 0;
    unsigned height = 0;
    LodePNGColorType type = LCT_GREY;
    unsigned bit_depth = 0;
    std::vector<uint8_t> pixels;
};

// Reads the stored colour type and bit depth with lodepng_inspect, then decodes to that same type
// and depth, so the bytes come back exactly as written; on error it returns early with the error
// and whatever sizes it had.
Decoded decode(const std::string& path) {
    Decoded decoded;
    std::vector<uint8_t> file;
    decoded.error = lodepng::load_file(file, path);
    if (decoded.error != 0) {
        return decoded;
    }
    lodepng::State state;
    decoded.error =
        lodepng_inspect(&decoded.width, &decoded.height, &state, file.data(), file.size());
    if (decoded.error != 0) {
        return decoded;
    }
    decoded.type = state.info_png.color.colortype;
    decoded.bit_depth = state.info_png.color.bitdepth;
    decoded.error = lodepng::decode(
        decoded.pixels, decoded.width, decoded.height, file, decoded.type, decoded.bit_depth
    );
    return decoded;
}

// --- PNG files ----------------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    sim::PictureFormat format;
    LodePNGColorType type;
};

// An 8-bit grey picture must be stored as LCT_GREY and an RGB one as LCT_RGB, both at 8 bits, and
// decode to the same bytes.
TEST_F(PictureFiles, PngDecodesToThePictureWritten) {
    const RoundTripCase cases[] = {
        {"back display", 160, 80, sim::PictureFormat::Grey8, LCT_GREY},
        {"front display", 72, 16, sim::PictureFormat::Rgb888, LCT_RGB},
        {"one pixel", 1, 1, sim::PictureFormat::Rgb888, LCT_RGB},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::Picture picture = pattern(c.width, c.height, c.format, c.width);
        const std::string path = folder() + "/" + c.name + ".png";
        ASSERT_EQ("", sim::picture_write_png(picture, path));
        const Decoded decoded = decode(path);
        ASSERT_EQ(0u, decoded.error) << lodepng_error_text(decoded.error);
        EXPECT_EQ(c.width, decoded.width);
        EXPECT_EQ(c.height, decoded.height);
        EXPECT_EQ(c.type, decoded.type);
        EXPECT_EQ(8u, decoded.bit_depth);
        EXPECT_EQ(picture.pixels, decoded.pixels);
    }
}

// A missing folder is reported with the file's path, and a picture one byte short of 4 * 4 * 3 =
// 48 bytes is refused with this exact message; neither writes a file.
TEST_F(PictureFiles, WriteErrorsNameTheFile) {
    const std::string missing_folder = folder() + "/no/such/folder/x.png";
    const std::string error =
        sim::picture_write_png(pattern(2, 2, sim::PictureFormat::Grey8, 1), missing_folder);
    EXPECT_NE(std::string::npos, error.find("cannot write " + missing_folder)) << error;

    sim::Picture short_picture = pattern(4, 4, sim::PictureFormat::Rgb888, 2);
    short_picture.pixels.pop_back();
    const std::string short_path = folder() + "/short.png";
    EXPECT_EQ(
        "picture for " + short_path + " holds 47 bytes, not 4x4 pixels",
        sim::picture_write_png(short_picture, short_path)
    );
    EXPECT_TRUE(files().empty());
}

// Only the exact lower-case words are accepted; other case, other words, trailing spaces and the
// empty text give no policy.
TEST(CapturePolicyText, EveryAndLastOnly) {
    EXPECT_EQ(sim::CapturePolicy::EveryDistinctFrame, sim::capture_policy_from_text("every"));
    EXPECT_EQ(sim::CapturePolicy::LastFrame, sim::capture_policy_from_text("last"));
    for (const char* text : {"", "Every", "all", "last "}) {
        EXPECT_FALSE(sim::capture_policy_from_text(text).has_value()) << text;
    }
}

// A frame equal to the one before it is skipped, while a return to an earlier picture counts as a
// change, so a, a, b, b, a writes three files numbered from 00000.
TEST_F(PictureFiles, EveryDistinctFrameWritesEachChangeInOrder) {
    const sim::Picture a = pattern(160, 80, sim::PictureFormat::Grey8, 1);
    const sim::Picture b = pattern(160, 80, sim::PictureFormat::Grey8, 2);
    sim::PictureCapture capture(folder(), "back", sim::CapturePolicy::EveryDistinctFrame);
    for (const sim::Picture* shown : {&a, &a, &b, &b, &a}) {
        ASSERT_EQ("", capture.frame(*shown));
    }
    ASSERT_EQ("", capture.finish());
    EXPECT_EQ(3u, capture.files_written());
    ASSERT_EQ(
        (std::vector<std::string>{"back-00000.png", "back-00001.png", "back-00002.png"}), files()
    );
    const sim::Picture* expected[] = {&a, &b, &a};
    for (size_t index = 0; index < 3; index++) {
        EXPECT_EQ(expected[index]->pixels, decode(folder() + "/" + files()[index]).pixels) << index;
    }
}

// Under LastFrame nothing is written until finish, which writes one file named after the display
// holding the last frame.
TEST_F(PictureFiles, LastFrameWritesOnlyAtTheEnd) {
    const sim::Picture a = pattern(72, 16, sim::PictureFormat::Rgb888, 1);
    const sim::Picture b = pattern(72, 16, sim::PictureFormat::Rgb888, 2);
    sim::PictureCapture capture(folder(), "front", sim::CapturePolicy::LastFrame);
    ASSERT_EQ("", capture.frame(a));
    ASSERT_EQ("", capture.frame(b));
    EXPECT_TRUE(files().empty());
    ASSERT_EQ("", capture.finish());
    ASSERT_EQ((std::vector<std::string>{"front.png"}), files());
    EXPECT_EQ(b.pixels, decode(folder() + "/front.png").pixels);
}

// finish with no frame shown writes no file under either policy.
TEST_F(PictureFiles, NothingShownWritesNothing) {
    for (sim::CapturePolicy policy :
         {sim::CapturePolicy::EveryDistinctFrame, sim::CapturePolicy::LastFrame}) {
        sim::PictureCapture capture(folder(), "back", policy);
        ASSERT_EQ("", capture.finish());
        EXPECT_EQ(0u, capture.files_written());
    }
    EXPECT_TRUE(files().empty());
}

// The failing path is the first numbered file in the missing folder, and it does not count as
// written.
TEST_F(PictureFiles, AFolderThatCannotBeWrittenIsReported) {
    sim::PictureCapture capture(
        folder() + "/missing", "back", sim::CapturePolicy::EveryDistinctFrame
    );
    const std::string error = capture.frame(pattern(2, 2, sim::PictureFormat::Grey8, 3));
    EXPECT_NE(std::string::npos, error.find(folder() + "/missing/back-00000.png")) << error;
    EXPECT_EQ(0u, capture.files_written());
}

// --- Terminal ------------------------------------------------------------------------------------

sim::Picture rgb(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
    return sim::Picture{width, height, sim::PictureFormat::Rgb888, std::move(pixels)};
}

// The upper half block: its foreground paints the upper pixel and the background the lower one.
const std::string kBlock = "\u2580";
const std::string kReset = "\x1b[0m";

// 24-bit foreground and background colours as SGR 38;2 and 48;2.
std::string fg(int r, int g, int b) {
    return "\x1b[38;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) +
           "m";
}
std::string bg(int r, int g, int b) {
    return "\x1b[48;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) +
           "m";
}

struct HalfBlockCase {
    const char* name;
    std::vector<sim::Picture> pictures;
    std::string expected;
};

// Each cell carries a column's upper pixel in front and the one below behind, and a colour is sent
// only when it differs from the previous cell's; each line ends with a reset and a newline, and
// pictures side by side are two spaces apart.
TEST(TerminalHalfBlocks, CellsCarryTheUpperPixelInFrontAndTheLowerBehind) {
    const HalfBlockCase cases[] = {
        {"2 x 2 in four colours",
         {rgb(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30})},
         fg(255, 0, 0) + bg(0, 0, 255) + kBlock + fg(0, 255, 0) + bg(10, 20, 30) + kBlock + kReset +
             "\n"},
        {"2 x 2 grey, one colour: given once",
         {sim::Picture{2, 2, sim::PictureFormat::Grey8, {0x80, 0x80, 0x80, 0x80}}},
         fg(128, 128, 128) + bg(128, 128, 128) + kBlock + kBlock + kReset + "\n"},
        {"2 x 2 grey, same rows differing columns",
         {sim::Picture{2, 2, sim::PictureFormat::Grey8, {0x00, 0xff, 0x00, 0xff}}},
         fg(0, 0, 0) + bg(0, 0, 0) + kBlock + fg(255, 255, 255) + bg(255, 255, 255) + kBlock +
             kReset + "\n"},
        {"odd height: the last lower half is the terminal's background",
         {sim::Picture{1, 3, sim::PictureFormat::Grey8, {1, 2, 3}}},
         fg(1, 1, 1) + bg(2, 2, 2) + kBlock + kReset + "\n" + fg(3, 3, 3) + "\x1b[49m" + kBlock +
             kReset + "\n"},
        {"side by side, the shorter padded with spaces",
         {sim::Picture{1, 4, sim::PictureFormat::Grey8, {1, 2, 3, 4}},
          sim::Picture{2, 2, sim::PictureFormat::Grey8, {5, 5, 6, 6}}},
         fg(1, 1, 1) + bg(2, 2, 2) + kBlock + kReset + "  " + fg(5, 5, 5) + bg(6, 6, 6) + kBlock +
             kBlock + kReset + "\n" + fg(3, 3, 3) + bg(4, 4, 4) + kBlock + kReset + "    " +
             kReset + "\n"},
    };
    for (const HalfBlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const sim::Picture*> pictures;
        for (const sim::Picture& picture : c.pictures) {
            pictures.push_back(&picture);
        }
        EXPECT_EQ(c.expected, sim::terminal_half_blocks(pictures));
    }
}

// The view clears the screen and keeps the top lines for the pictures; each show redraws every
// picture between a cursor save and restore, and destruction frees the scroll region and moves the
// cursor to the bottom.
TEST(TerminalView, KeepsTheTopLinesAndRedrawsThemOnEachFrame) {
    std::ostringstream out;
    const sim::Picture first{1, 2, sim::PictureFormat::Grey8, {7, 8}};
    const sim::Picture second{1, 2, sim::PictureFormat::Grey8, {9, 9}};
    {
        sim::TerminalView view(
            out,
            {sim::Picture::blank(1, 2, sim::PictureFormat::Grey8),
             sim::Picture::blank(3, 4, sim::PictureFormat::Rgb888)}
        );
        // Two lines of view, one spare: the text scrolls from line 4 down.
        EXPECT_EQ(
            0u,
            out.str().find("\x1b[2J\x1b[4r\x1b[4;1H\x1b"
                           "7\x1b[1;1H")
        );
        // Clears the captured output so each check sees only the next step's writes.
        out.str("");
        // Only picture 0 is replaced; the front picture is still drawn, as the blank it was given.
        view.show(0, first);
        const sim::Picture blank_front = sim::Picture::blank(3, 4, sim::PictureFormat::Rgb888);
        EXPECT_EQ(
            "\x1b"
            "7\x1b[1;1H" +
                sim::terminal_half_blocks({&first, &blank_front}) +
                "\x1b"
                "8",
            out.str()
        );
        out.str("");
        view.show(0, second);
        EXPECT_NE(std::string::npos, out.str().find(fg(9, 9, 9) + bg(9, 9, 9) + kBlock));
        out.str("");
    }
    EXPECT_EQ("\x1b[r\x1b[999;1H", out.str());
}

} // namespace
