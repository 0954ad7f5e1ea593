// The SD image tool from the command line.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string output;
};

// LC_ALL=C.UTF-8 runs the tool and the checkers in a UTF-8 locale whatever the caller's
// environment is, and the Cyrillic and umlauted names rely on that. The status is the exit code,
// or -1 when popen fails or the process exits abnormally.
Result run(const std::string& command) {
    FILE* pipe = popen(("LC_ALL=C.UTF-8 " + command + " 2>&1").c_str(), "r");
    Result result{-1, ""};
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SdImageTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("sd_image_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        // The tree mixes a space, non-ASCII names, an empty file and a 100000-byte file; hello.txt
        // holds 12 bytes, which the listings below check.
        fs::create_directories(dir_ / "tree/Sub folder/Grüße");
        std::ofstream(dir_ / "tree/hello.txt") << "hello, card\n";
        std::ofstream(dir_ / "tree/empty");
        std::ofstream(dir_ / "tree/Sub folder/Grüße/Привет.txt") << std::string(100000, 'p');
        image_ = (dir_ / "card.img").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every call names the image first, then the tool's own arguments.
    Result tool(const std::string& args) {
        return run(std::string(SD_IMAGE_TOOL) + " " + image_ + " " + args);
    }

    fs::path dir_;
    std::string image_;
};

TEST_F(SdImageTest, DeviceLayoutWithFilesOnBothVolumes) {
    ASSERT_EQ(tool("create 300M").status, 0);
    Result layout = tool("layout device");
    ASSERT_EQ(layout.status, 0) << layout.output;
    // sfdisk -d counts in 512-byte sectors. The first volume starts at 2048 and has 524288 sectors
    // (256 MiB). The second starts right after it, at 526336, and takes the remaining 88064, since
    // 300M is 614400 sectors.
    Result table = run("sfdisk -d " + image_);
    EXPECT_NE(table.output.find("start=        2048, size=      524288, type=7"), std::string::npos)
        << table.output;
    EXPECT_NE(table.output.find("start=      526336, size=       88064, type=7"), std::string::npos)
        << table.output;
    // Both volumes must carry the same label and be exFAT.
    for (const char* part : {"-p 1", "-p 2"}) {
        Result label = tool(std::string(part) + " label");
        EXPECT_EQ(label.output, "Vantrel SD\n") << part;
        Result info = tool(std::string(part) + " info");
        EXPECT_NE(info.output.find("type: exFAT"), std::string::npos) << info.output;
    }

    Result put = tool("-p 2 put " + (dir_ / "tree").string() + " /data");
    ASSERT_EQ(put.status, 0) << put.output;
    ASSERT_EQ(tool("-p 2 mkdir /data/made").status, 0);
    // ls indents two spaces for each level below the listed folder, so Привет.txt, three folders
    // deep, gets six.
    Result listing = tool("-p 2 ls");
    EXPECT_NE(listing.output.find("data/\n"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("  hello.txt  12\n"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("      Привет.txt  100000\n"), std::string::npos)
        << listing.output;
    EXPECT_NE(listing.output.find("  made/\n"), std::string::npos) << listing.output;
    EXPECT_EQ(tool("-p 2 cat /data/hello.txt").output, "hello, card\n");

    // Copying back out must restore the nested file, the empty file and the empty folder made on
    // the card.
    Result get = tool("-p 2 get /data " + (dir_ / "out").string());
    ASSERT_EQ(get.status, 0) << get.output;
    EXPECT_EQ(read_all(dir_ / "out/Sub folder/Grüße/Привет.txt"), std::string(100000, 'p'));
    EXPECT_TRUE(fs::exists(dir_ / "out/empty"));
    EXPECT_TRUE(fs::is_directory(dir_ / "out/made"));

    // rm must remove a folder that still holds files; the inner quotes keep the name with its
    // space as a single argument.
    ASSERT_EQ(tool("-p 2 rm \"/data/Sub folder\"").status, 0);
    EXPECT_EQ(tool("-p 2 ls /data").output.find("Sub folder"), std::string::npos);
    Result missing = tool("-p 2 cat /data/nothing");
    EXPECT_NE(missing.status, 0);
    // Errors carry result names such as FR_NO_FILE and FR_NO_PATH, as the tool prints them.
    EXPECT_NE(missing.output.find("FR_NO_FILE"), std::string::npos) << missing.output;
    EXPECT_NE(tool("-p 1 ls /none").output.find("FR_NO_PATH"), std::string::npos);
    // The backup volume is untouched by all of this.
    EXPECT_EQ(tool("-p 1 ls").output, "");

    // dd cuts the second volume out at its start sector, so fsck.exfat can check it as an image of
    // its own.
    ASSERT_EQ(
        run("dd if=" + image_ + " of=" + (dir_ / "p2.img").string() +
            " bs=512 skip=526336 status=none")
            .status,
        0
    );
    Result check = run("fsck.exfat -n " + (dir_ / "p2.img").string());
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(SdImageTest, SingleVolumeLayout) {
    ASSERT_EQ(tool("create 64M").status, 0);
    ASSERT_EQ(tool("layout single").status, 0);
    Result table = run("sfdisk -d " + image_);
    // 64M is 131072 sectors; the single volume starts at 2048 and fills the remaining 129024.
    EXPECT_NE(table.output.find("start=        2048, size=      129024, type=7"), std::string::npos)
        << table.output;
    EXPECT_EQ(tool("label").output, "Vantrel SD\n");
    EXPECT_NE(tool("-p 1 info").output.find("type: exFAT"), std::string::npos);
    // With only one volume, -p 2 names nothing and is refused.
    EXPECT_NE(tool("-p 2 info").status, 0);
}

TEST_F(SdImageTest, WholeImageVolumesOfEachType) {
    struct Case {
        const char* type;
        const char* size;
        const char* shown;
        const char* checker;
    };
    // Each case formats the image as one volume with no layout step, and info must report the FAT
    // variant that the size gives.
    const Case cases[] = {
        {"fat", "8M", "type: FAT12", "fsck.fat -n "},
        {"fat", "32M", "type: FAT16", "fsck.fat -n "},
        {"fat32", "40M", "type: FAT32", "fsck.fat -n "},
        {"exfat", "16M", "type: exFAT", "fsck.exfat -n "},
    };
    for (const Case& c : cases) {
        // The image is removed first, so create starts each case from a new image.
        fs::remove(image_);
        ASSERT_EQ(tool(std::string("create ") + c.size).status, 0);
        Result format = tool(std::string("format -t ") + c.type);
        ASSERT_EQ(format.status, 0) << format.output;
        EXPECT_NE(tool("info").output.find(c.shown), std::string::npos) << c.type;
        ASSERT_EQ(tool("put " + (dir_ / "tree").string() + " /").status, 0);
        ASSERT_EQ(tool("label Card").status, 0);
        Result label = tool("label");
        // The label may come back upper-cased or as given, depending on the volume type.
        EXPECT_TRUE(label.output == "CARD\n" || label.output == "Card\n") << label.output;
        Result check = run(c.checker + image_);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(tool("cat /hello.txt").output, "hello, card\n");
    }
}

TEST_F(SdImageTest, NamesThatAreOneOnTheVolumeAreRefused) {
    struct Case {
        const char* kept;    // copied: it comes first in name order
        const char* refused; // the same name on the volume
        bool kept_is_folder;
        const char* listing; // what the volume holds afterwards
    };
    // Each pair is one name on FAT and exFAT, which ignore case and trailing dots and spaces. The
    // kept name sorts first ('C' before 'c', "x" before "x."), so it is copied and its twin is
    // refused. The listing then shows only the kept entry, with its 4 bytes.
    const Case cases[] = {
        {"x", "x.", false, "x  4\n"},
        {"y", "y ", false, "y  4\n"},
        {"Case.txt", "case.txt", false, "Case.txt  4\n"},
        {"DIR", "dir", true, "DIR/\n  inside  4\n"},
    };
    for (const char* type : {"fat", "exfat"}) {
        SCOPED_TRACE(type);
        fs::remove(image_);
        ASSERT_EQ(tool("create 16M").status, 0);
        ASSERT_EQ(tool(std::string("format -t ") + type).status, 0);
        int index = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.refused);
            // Each case gets its own host folder and target, /c0 to /c3, so earlier copies cannot
            // interfere.
            const fs::path host = dir_ / ("clash" + std::to_string(index));
            const std::string target = "/c" + std::to_string(index++);
            fs::create_directories(host);
            if (c.kept_is_folder) {
                fs::create_directories(host / c.kept);
                std::ofstream(host / c.kept / "inside") << "kept";
            } else {
                std::ofstream(host / c.kept) << "kept";
            }
            std::ofstream(host / c.refused) << "refused";

            const Result put = tool("put " + host.string() + " " + target);
            // Status 1 marks a refusal while copying; unusable arguments give 2, as
            // UnusableArgumentsAreRefused shows.
            EXPECT_EQ(put.status, 1) << put.output;
            EXPECT_EQ(
                put.output,
                "sd_image: cannot put " + (host / c.refused).string() + " as " + target + "/" +
                    c.refused + ": the volume already has " + target + "/" + c.kept +
                    " under that name\n"
            );
            EXPECT_EQ(tool("ls " + target).output, c.listing);
        }

        // A single file named differently from the one it would replace is refused too; the same
        // spelling replaces it as before.
        std::ofstream(dir_ / "newer") << "newer";
        // /c0/X differs from the existing /c0/x only in case, so it is refused, and the file keeps
        // "kept".
        const Result respelt = tool("put " + (dir_ / "newer").string() + " /c0/X");
        EXPECT_EQ(respelt.status, 1) << respelt.output;
        EXPECT_EQ(tool("cat /c0/x").output, "kept");
        const Result same = tool("put " + (dir_ / "newer").string() + " /c0/x");
        EXPECT_EQ(same.status, 0) << same.output;
        EXPECT_EQ(tool("cat /c0/x").output, "newer");
    }
}

TEST_F(SdImageTest, UnusableArgumentsAreRefused) {
    // Status 2 marks arguments the tool cannot use; 1 marks a failure on the image itself, such as
    // a missing image or one without a file system.
    EXPECT_EQ(tool("create").status, 2);
    EXPECT_EQ(tool("create 12Q").status, 2);
    EXPECT_EQ(tool("frobnicate").status, 2);
    EXPECT_EQ(tool("ls").status, 1); // no image yet
    ASSERT_EQ(tool("create 4M").status, 0);
    EXPECT_EQ(tool("-p 7 ls").status, 2);
    Result unformatted = tool("ls");
    EXPECT_EQ(unformatted.status, 1);
    EXPECT_NE(unformatted.output.find("FR_NO_FILESYSTEM"), std::string::npos) << unformatted.output;
    // In the device layout above, the first volume alone takes 256 MiB, far more than 4M.
    EXPECT_NE(tool("layout device").status, 0); // too small for the backup partition
}

} // namespace
