// The package builder driven as a user would: a package into a folder and onto a card image, read
// back with the SD image tool, its DfuSe suffix checked by dfu-suffix and its resource archive by
// GNU tar; every bad input refused with one message, status 2, and nothing written. The package's
// parts alone: MD5 against RFC 1321's vectors and the names a resource may have.

#include "package.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string output;
};

// Runs the command through the shell with stderr joined to stdout. The status is the exit code, or
// -1 when popen fails or the process did not exit normally, for example on a signal.
Result run(const std::string& command) {
    Result result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Missing parent folders are created first, so fixtures can name nested resource paths directly.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PackageBuilder : public ::testing::Test {
  protected:
    void SetUp() override {
        // There is one folder per process, emptied first so that files from an earlier run with
        // the same process id cannot leak into this one.
        dir_ = fs::temp_directory_path() / ("package_builder_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Each input has its own size and fill byte, so a file copied to the wrong place shows in
        // the sizes and the contents.
        write(dir_ / "stage.bin", std::string(3000, 's'));
        write(dir_ / "firmware.bin", std::string(20000, 'f'));
        write(dir_ / "radio.rps", std::string(9000, 'r'));
        write(dir_ / "application.rps", std::string(7000, 'a'));
        write(dir_ / "res/apps_assets/clock/face.bin", std::string(1500, 'c'));
        write(dir_ / "res/apps_data/readme.txt", "hello\n");
        card_ = (dir_ / "card.img").string();
        // The builder writes to the card's second partition, so the card needs the device layout
        // first; ASSERT ends the test here if the image tool fails.
        ASSERT_EQ(run(tool(SD_IMAGE_TOOL) + card_ + " create 300M").status, 0);
        ASSERT_EQ(run(tool(SD_IMAGE_TOOL) + card_ + " layout device").status, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The trailing space lets callers append arguments directly.
    static std::string tool(const char* path) { return std::string(path) + " "; }
    Result build(const std::string& arguments) {
        // The builder runs from dir_, so the relative file names in the arguments resolve against
        // the fixtures.
        return run("cd " + dir_.string() + " && " + tool(PACKAGE_BUILDER) + arguments);
    }
    std::string card_listing() { return run(tool(SD_IMAGE_TOOL) + card_ + " -p 2 ls /").output; }

    fs::path dir_;
    std::string card_;
};

TEST_F(PackageBuilder, BuildsAPackageIntoAFolderAndOntoTheCard) {
    const Result result = build(
        "--stage stage.bin --firmware firmware.bin --firmware-address 0x08010000 --radio radio.rps "
        "--application application.rps --resources res --resource extra/one.txt=stage.bin "
        "--name 'demo \"1\"' --out out --sd-image card.img"
    );
    ASSERT_EQ(result.status, 0) << result.output;
    // Six files: the five named in the manifest's updater_ entries, plus update.json itself.
    EXPECT_NE(result.output.find("package of 6 files"), std::string::npos) << result.output;

    const std::string manifest = read(dir_ / "out/update.json");
    // "target": 21 is expected without any --target argument. The name's quotes pass through the
    // shell's single quotes and must come out escaped in the JSON.
    for (const char* line :
         {"\"version\": 1",
          "\"target\": 21",
          "\"updater_stage\": \"updater.bin\"",
          "\"updater_dfu\": \"firmware.dfu\"",
          "\"updater_sil_radio_fw\": \"radio.rps\"",
          "\"updater_sil_fw\": \"application.rps\"",
          "\"updater_resources\": \"resources.tar\"",
          "\"update_name\": \"demo \\\"1\\\"\""}) {
        EXPECT_NE(manifest.find(line), std::string::npos) << line << " in " << manifest;
    }
    EXPECT_EQ(read(dir_ / "out/radio.rps"), read(dir_ / "radio.rps"));
    EXPECT_EQ(read(dir_ / "out/application.rps"), read(dir_ / "application.rps"));

    // The card holds the same files and the pointer file, without a line end.
    const std::string listing = card_listing();
    EXPECT_NE(listing.find("update/"), std::string::npos) << listing;
    // 23 is the length of "/ext/update/update.json" (5 + 7 + 11 characters), so a trailing line
    // end would show as 24.
    EXPECT_NE(listing.find(".sys_update.txt  23"), std::string::npos) << listing;
    ASSERT_EQ(
        run(tool(SD_IMAGE_TOOL) + card_ + " -p 2 get /.sys_update.txt " +
            (dir_ / "pointer").string())
            .status,
        0
    );
    EXPECT_EQ(read(dir_ / "pointer"), "/ext/update/update.json");
    ASSERT_EQ(
        run(tool(SD_IMAGE_TOOL) + card_ + " -p 2 get /update/firmware.dfu " +
            (dir_ / "card.dfu").string())
            .status,
        0
    );
    EXPECT_EQ(read(dir_ / "card.dfu"), read(dir_ / "out/firmware.dfu"));

    // Independent readers: the suffix for dfu-suffix, the archive for GNU tar.
    const Result suffix = run("dfu-suffix -c " + (dir_ / "out/firmware.dfu").string());
    EXPECT_EQ(suffix.status, 0) << suffix.output;
    // dfu-suffix prints each field name and value separated by a tab, and the IDs are matched in
    // that form.
    EXPECT_NE(suffix.output.find("Vendor ID:\t0x0483"), std::string::npos) << suffix.output;
    EXPECT_NE(suffix.output.find("Product ID:\t0xDF11"), std::string::npos) << suffix.output;
    const Result listed = run("tar tf " + (dir_ / "out/resources.tar").string());
    EXPECT_EQ(listed.status, 0) << listed.output;
    // Folders are listed first, then files, with the archive's own Manifest member last.
    // extra/one.txt comes from --resource, not from the res folder.
    EXPECT_EQ(
        listed.output,
        "apps_assets/\napps_assets/clock/\napps_data/\napps_assets/clock/face.bin\n"
        "apps_data/readme.txt\nextra/one.txt\nManifest\n"
    );
    const Result resource_manifest =
        run("tar xOf " + (dir_ / "out/resources.tar").string() + " Manifest");
    // The manifest holds V and T lines, then one D line per folder, then one F line per file with
    // its MD5, size and name. The digests of generated fixtures come from md5sum, whose output
    // starts with the 32 hex digits taken here.
    EXPECT_EQ(
        resource_manifest.output,
        "V:0\nT:0\nD:apps_assets\nD:apps_assets/clock\nD:apps_data\n"
        "F:" +
            run("md5sum < " + (dir_ / "res/apps_assets/clock/face.bin").string())
                .output.substr(0, 32) +
            ":1500:apps_assets/clock/face.bin\n"
            "F:b1946ac92492d2347c6235b4d2611184:6:apps_data/readme.txt\n"
            "F:" +
            run("md5sum < " + (dir_ / "stage.bin").string()).output.substr(0, 32) +
            ":3000:extra/one.txt\n"
    );
}

TEST_F(PackageBuilder, BadInputsGiveOneMessageAndWriteNothing) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    // Flash bounds: 16384 is 0x4000, so that flash ends at 0x08004000, while the firmware needs
    // 20000 bytes. 0x081FB1E0 plus 20000 (0x4E20) is 0x08200000. 0x07FFF000 lies below the flash
    // start.
    const Case cases[] = {
        {"--stage missing.bin --firmware firmware.bin", "cannot read missing.bin: no such file"},
        {"--stage stage.bin --firmware missing.bin", "cannot read missing.bin: no such file"},
        {"--stage stage.bin --resources nowhere", "cannot read nowhere: no such folder"},
        {"--stage stage.bin --firmware firmware.bin --flash-size 16384",
         "firmware of 20000 bytes at 0x08000000 does not fit the flash (0x08000000 - 0x08004000)"},
        {"--stage stage.bin --firmware firmware.bin --firmware-address 0x081FB1E0",
         "firmware of 20000 bytes at 0x081FB1E0 does not fit the flash"}, // ends exactly at the end
        {"--stage stage.bin --firmware firmware.bin --firmware-address 0x07FFF000",
         "does not fit the flash"},
        {"--stage stage.bin --resource ../escape.txt=stage.bin",
         "resource name outside the destination: \"../escape.txt\""},
        {"--stage stage.bin --resource /abs.txt=stage.bin",
         "resource name outside the destination: \"/abs.txt\""},
        {"--stage stage.bin --resource a/./b=stage.bin",
         "resource name outside the destination: \"a/./b\""},
        {"--stage stage.bin --resource Manifest=stage.bin", "would replace the resource manifest"},
        {"--stage stage.bin --resource nameonly", "--resource takes NAME=FILE"},
        {"--firmware firmware.bin", "--stage FILE is required"},
        {"--stage stage.bin --target twenty", "--target takes a number: \"twenty\""},
        {"--stage stage.bin --bogus 1", "unknown option: --bogus"},
        {"--stage stage.bin --folder a/b", "--folder takes one folder name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // State is captured before each build. A refused build writes nothing, so the same card
        // and folder serve every case.
        const auto written_before = fs::last_write_time(card_);
        const std::string listing_before = card_listing();
        // Every case also asks for an output folder and the card, so the refusal must come before
        // either of them is written.
        const Result result = build(std::string(c.arguments) + " --out out --sd-image card.img");
        EXPECT_EQ(result.status, 2);
        // The output must be exactly one line: the message alone, with no usage text after it.
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir_ / "out"));
        EXPECT_EQ(fs::last_write_time(card_), written_before) << "the card image was written";
        EXPECT_EQ(card_listing(), listing_before);
    }
}

TEST_F(PackageBuilder, HelpShowsAnExample) {
    const Result result = build("--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("example:"), std::string::npos);
    EXPECT_NE(result.output.find("--sd-image card.img"), std::string::npos);
}

TEST(PackageParts, Md5MatchesTheReferenceVectors) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        const std::array<uint8_t, 16> digest = package_builder::md5({text.begin(), text.end()});
        // Each snprintf writes two lowercase digits plus a terminator, and the next call
        // overwrites that terminator; the last terminator lands at index 32, so the buffer needs
        // 33 bytes.
        char hex[33];
        for (size_t i = 0; i < 16; i++) {
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        }
        EXPECT_STREQ(hex, c.digest) << '"' << c.text << '"';
    }
}

TEST(PackageParts, ResourceNamesStayInsideTheDestination) {
    struct Case {
        const char* name;
        bool inside;
    };
    // Names that are empty, absolute or end in a slash are refused, as are names with an empty,
    // "." or ".." component or a backslash. "..a/b" shows that only a whole ".." component counts.
    const Case cases[] = {
        {"a.txt", true},
        {"apps_assets/clock/face.bin", true},
        {"..a/b", true},
        {"", false},
        {"/a", false},
        {"a/../../b", false},
        {"..", false},
        {"a//b", false},
        {"a/", false},
        {"a\\..\\b", false},
        {"./a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(package_builder::resource_name_is_inside(c.name), c.inside)
            << '"' << c.name << '"';
    }
}

} // namespace
