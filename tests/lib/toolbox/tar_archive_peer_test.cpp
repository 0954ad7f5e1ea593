// Tar archives made by GNU tar in each of its formats, extracted onto the card through the
// storage service: every entry must land where the archive says, whatever the header encoding.

#include "storage_test_support.h"
#include "tar_test_support.h"
#include "toolbox_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace toolbox_test;
using storage_test::run_command;

namespace {

namespace fs = std::filesystem;

// Every fixture here is made by GNU tar: without it the test stops at once and says why.
[[maybe_unused]] const bool gnu_tar_present = [] {
    if (run_command("tar --version").output.find("GNU tar") == std::string::npos) {
        std::fprintf(stderr, "tar_archive_peer_test: needs GNU tar as 'tar', which is missing\n");
        std::exit(1);
    }
    return true;
}();

/// Host files in a scratch folder, packed by GNU tar.
class GnuTarFixture {
  public:
    GnuTarFixture() {
        root_ = fs::path(testing::TempDir()) /
                ("tar_peer_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "tree");
    }
    ~GnuTarFixture() { fs::remove_all(root_); }
    GnuTarFixture(const GnuTarFixture&) = delete;
    GnuTarFixture& operator=(const GnuTarFixture&) = delete;

    /// A file under the tree, with its folders.
    void add_file(const std::string& relative, const std::string& content) const {
        fs::create_directories((root_ / "tree" / relative).parent_path());
        std::ofstream(root_ / "tree" / relative, std::ios::binary) << content;
    }

    /// Runs `commands` in the tree (GNU tar writing "../archive.tar") and answers the archive.
    std::vector<uint8_t> pack(const std::string& commands) const {
        const auto made = run_command("cd '" + (root_ / "tree").string() + "' && " + commands);
        EXPECT_EQ(made.status, 0) << made.output;
        std::ifstream in(root_ / "archive.tar", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static inline int counter_ = 0;
    fs::path root_;
};

TEST(TarArchivePeer, LargeIdsAndTimesBefore1970AreExtracted) {
    GnuTarFixture fixture;
    fixture.add_file("old.txt", "from 1960");
    fixture.add_file("sub/new.txt", "recent");
    const std::vector<uint8_t> archive = fixture.pack(
        "touch -d '1960-01-01 00:00:00 UTC' old.txt && "
        "tar --format=gnu --owner=x:3000000 --group=y:3000000 -cf ../archive.tar old.txt sub"
    );
    ASSERT_GT(archive.size(), 512u);
    ASSERT_EQ(archive[108] & 0x80, 0x80) << "GNU tar wrote the owner in base-256";
    ASSERT_EQ(archive[136], 0xFF) << "GNU tar wrote the time in base-256";

    const Extraction extraction = extract(archive, TarOpenModeRead);
    EXPECT_TRUE(extraction.result) << extraction.log;
    EXPECT_EQ(read_file("/ext/res/old.txt"), "from 1960");
    EXPECT_EQ(read_file("/ext/res/sub/new.txt"), "recent");
}

TEST(TarArchivePeer, UnreadableHeaderIsLoggedWithItsPosition) {
    GnuTarFixture fixture;
    fixture.add_file("a.txt", "first");
    fixture.add_file("b.txt", "second");
    std::vector<uint8_t> archive = fixture.pack("tar --format=gnu -cf ../archive.tar a.txt b.txt");
    archive[1024 + 5] ^= 0x01; // the second header's name, so its checksum no longer matches
    const Extraction extraction = extract(archive, TarOpenModeRead);
    EXPECT_FALSE(extraction.result);
    EXPECT_EQ(read_file("/ext/res/a.txt"), "first") << "entries before the damage stay";
    EXPECT_NE(
        extraction.log.find("[E][TarArch] cannot read the entry at byte 1024: bad checksum"),
        std::string::npos
    ) << extraction.log;
}

// A path of `depth` folders of 60 characters each, then the file name.
std::string deep_path(int depth, const std::string& file) {
    std::string path;
    for (int i = 0; i < depth; i++) {
        path += std::string(59, static_cast<char>('a' + i)) + std::to_string(i % 10) + "/";
    }
    return path + file;
}

TEST(TarArchivePeer, EveryEntryLandsWhereTheArchiveSaysInEachFormat) {
    const std::string deep = deep_path(3, "deep.txt"); // 191 characters: beyond the name field
    // A file name longer than the name field, which no ustar prefix can hold.
    const std::string long_leaf = deep_path(1, std::string(120, 'f') + ".txt");
    struct Case {
        const char* format;
        const char* members; // "." gives names led by "./"
        bool with_long_leaf;
    };
    const Case cases[] = {
        {"ustar", "top.txt sub", false},
        {"ustar", ".", false},
        {"gnu", "top.txt sub", true},
        {"gnu", ".", true},
        {"pax", "top.txt sub", true},
        {"pax", ".", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.members);
        GnuTarFixture fixture;
        fixture.add_file("top.txt", "top");
        fixture.add_file("sub/" + deep, "deep");
        fixture.add_file("sub/short.txt", "short");
        if (c.with_long_leaf) {
            fixture.add_file("sub/" + long_leaf, "leaf");
        }
        const std::vector<uint8_t> archive = fixture.pack(
            std::string("tar --format=") + c.format + " -cf ../archive.tar " + c.members
        );
        const Extraction extraction = extract(archive, TarOpenModeRead);
        EXPECT_TRUE(extraction.result) << extraction.log;
        EXPECT_EQ(read_file("/ext/res/top.txt"), "top");
        EXPECT_EQ(read_file("/ext/res/sub/short.txt"), "short");
        EXPECT_EQ(read_file("/ext/res/sub/" + deep), "deep");
        if (c.with_long_leaf) {
            EXPECT_EQ(read_file("/ext/res/sub/" + long_leaf), "leaf");
        }
        EXPECT_EQ(list_dir("/ext/res/sub").size(), 2u) << "nothing lands under a cut name";
        EXPECT_EQ(list_dir("/ext/res/sub/" + deep_path(1, "")).size(), c.with_long_leaf ? 2u : 1u);
        EXPECT_EQ(extraction.log.find("[W]"), std::string::npos) << extraction.log;
    }
}

TEST(TarArchivePeer, PathTooLongToKeepFailsNamingTheEntry) {
    const std::string deep = deep_path(9, "far.txt"); // 556 characters
    for (const char* format : {"gnu", "pax"}) {
        SCOPED_TRACE(format);
        GnuTarFixture fixture;
        fixture.add_file("near.txt", "near");
        fixture.add_file(deep, "far");
        const std::vector<uint8_t> archive = fixture.pack(
            std::string("tar --format=") + format + " -cf ../archive.tar near.txt " + deep
        );
        const Extraction extraction = extract(archive, TarOpenModeRead);
        EXPECT_FALSE(extraction.result);
        EXPECT_EQ(read_file("/ext/res/near.txt"), "near");
        EXPECT_NE(
            extraction.log.find(": name too long: \"" + deep.substr(0, 511) + "\""),
            std::string::npos
        ) << extraction.log;
        EXPECT_EQ(list_dir("/ext/res"), std::vector<std::string>{"near.txt"});
    }
}

} // namespace
