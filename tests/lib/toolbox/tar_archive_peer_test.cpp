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

} // namespace
