// Tar archives made by GNU tar (plain, and compressed with this project's heatshrink tool)
// extracted onto the card through the storage service.

#include "storage_message.h"
#include "storage_test_support.h"
#include "tar_test_support.h"
#include "toolbox_test_support.h"

#include <core/kernel.h>
#include <core/thread.h>
#include <lib/toolbox/tar/tar_archive.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace toolbox_test;
using storage_test::run_command;

namespace {

/// A folder on the host with a few files, packed by GNU tar with `options`.
class HostArchive {
  public:
    // Every run gets a fresh folder holding src/a.txt ("hello"), an empty src/empty.bin,
    // src/sub/big.bin, src/sub/deeper/c.txt ("x") and a symlink src/link.txt to a.txt. GNU tar
    // packs `members` from inside src into dir_/archive.tar. Failures are only reported through
    // EXPECT, so a broken setup shows up later as a missing or empty archive.
    explicit HostArchive(const std::string& tar_options = "", const std::string& members = ".") {
        // The process id and the counter keep each instance's folder distinct, both within one run
        // and between processes that share TempDir.
        dir_ = std::string(testing::TempDir()) + "/tar_" + std::to_string(getpid()) + "_" +
               std::to_string(counter_++);
        const auto made =
            run_command("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/src/sub/deeper'");
        EXPECT_EQ(made.status, 0) << made.output;
        // This runs after mkdir, which creates src/sub. At 40000 bytes, big.bin spans 79 tar data
        // blocks of 512 bytes, and its bytes cannot be shrunk much by compression.
        write_host(dir_ + "/src/sub/big.bin", seeded_bytes(40000));
        // With the default members ".", entry names begin with "./". The tests pass explicit names
        // so that entries are stored without that prefix.
        const auto packed = run_command(
            "cd '" + dir_ + "/src' && printf 'hello' > a.txt && : > empty.bin && " +
            "printf 'x' > sub/deeper/c.txt && ln -s a.txt link.txt && " +
            "tar -cf ../archive.tar --format=gnu " + tar_options + " " + members
        );
        EXPECT_EQ(packed.status, 0) << packed.output;
    }
    ~HostArchive() { run_command("rm -rf '" + dir_ + "'"); }

    // Reads the file again on every call, so each caller gets its own copy that it can damage.
    std::vector<uint8_t> tar() const { return read_host(dir_ + "/archive.tar"); }
    // Compresses the archive with the given window and lookahead sizes, producing archive.tar.hs
    // beside it.
    std::vector<uint8_t> compressed(int window, int lookahead) const {
        return compress("archive.tar", window, lookahead);
    }
    /// Any bytes compressed as an archive is.
    std::vector<uint8_t> compressed(const std::vector<uint8_t>& bytes) const {
        // Uses the fixed 13/4 pair, the same as the first case of the compressed-archive test.
        write_host(dir_ + "/other.bin", bytes);
        return compress("other.bin", 13, 4);
    }
    std::string source(const std::string& name) const {
        const auto bytes = read_host(dir_ + "/src/" + name);
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    std::vector<uint8_t> compress(const std::string& name, int window, int lookahead) const {
        const std::string path = dir_ + "/" + name;
        // Paths are single-quoted for the shell. The output is the input path with ".hs" appended.
        const auto done = run_command(
            std::string(HEATSHRINK_TOOL) + " -e -s -w " + std::to_string(window) + " -l " +
            std::to_string(lookahead) + " '" + path + "' '" + path + ".hs'"
        );
        EXPECT_EQ(done.status, 0) << done.output;
        return read_host(path + ".hs");
    }
    // Bytes that do not compress, the same on every run.
    static std::vector<uint8_t> seeded_bytes(size_t count) {
        // Seeding with the count gives the same bytes for the same size on every run. Each byte is
        // the low 8 bits of one 32-bit output.
        std::mt19937 random(count);
        std::vector<uint8_t> bytes(count);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(random());
        }
        return bytes;
    }
    static void write_host(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(
            reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())
        );
        EXPECT_TRUE(out.good()) << path;
    }
    // A file that cannot be opened reads as an empty vector.
    static std::vector<uint8_t> read_host(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static inline int counter_ = 0;
    std::string dir_;
};

/// True when the card's "/ext/archive.tar" is not held open: a raw open answers at once, and
/// would report the file as already open if it were still held.
bool archive_file_released() {
    File* probe = storage_file_alloc(storage());
    SAData data{};
    data.fopen = {
        probe, "/ext/archive.tar", FSAM_READ, FSOM_OPEN_EXISTING, kovi_thread_get_current_id()};
    probe->type = FileTypeOpenFile;
    storage_test::send_request(storage(), StorageCommandFileOpen, data);
    // FSE_OK means a fresh read open succeeded, which the test takes as nothing else still holding
    // the file.
    const bool released = probe->error_id == FSE_OK;
    storage_file_free(probe);
    return released;
}

// Checks every file HostArchive made, comparing a.txt and big.bin against the host copies.
void expect_extracted(const HostArchive& host) {
    EXPECT_EQ(read_file("/ext/res/a.txt"), host.source("a.txt"));
    bool exists = false;
    // read_file gives "" both for an empty file and for a missing one, so `exists` is what tells
    // them apart.
    EXPECT_EQ(read_file("/ext/res/empty.bin", &exists), "");
    EXPECT_TRUE(exists);
    EXPECT_EQ(read_file("/ext/res/sub/big.bin"), host.source("sub/big.bin"));
    EXPECT_EQ(read_file("/ext/res/sub/deeper/c.txt"), "x");
    EXPECT_FALSE(file_exists("/ext/res/link.txt")) << "links are not extracted";
}

// Members are named explicitly, so the entry names carry no "./" prefix.
TEST(TarArchive, ExtractsGnuTarArchive) {
    HostArchive host("", "a.txt empty.bin sub link.txt");
    const Extraction extraction = extract(host.tar(), TarOpenModeRead);
    EXPECT_TRUE(extraction.opened);
    EXPECT_TRUE(extraction.result) << extraction.log;
    expect_extracted(host);
    EXPECT_NE(extraction.log.find("[I][TarArch] Restoring '/ext/res'"), std::string::npos);
    EXPECT_NE(
        extraction.log.find("[W][TarArch] not extracting unsupported type \"link.txt\""),
        std::string::npos
    ) << extraction.log;
}

TEST(TarArchive, CompressedArchivesExtractLikePlainOnes) {
    HostArchive host("", "a.txt empty.bin sub link.txt");
    // extract empties /ext/res before each pass, so every window/lookahead pair is judged on its
    // own output.
    for (const auto& [window, lookahead] : {std::pair{13, 4}, std::pair{8, 4}, std::pair{10, 5}}) {
        const Extraction extraction =
            extract(host.compressed(window, lookahead), TarOpenModeReadHeatshrink);
        EXPECT_TRUE(extraction.opened);
        EXPECT_TRUE(extraction.result) << window << "/" << lookahead << "\n" << extraction.log;
        expect_extracted(host);
    }
}

TEST(TarArchive, PlainArchiveInCompressedModeDoesNotOpenAndStaysClosed) {
    HostArchive host("", "a.txt");
    // The archive is kept alive past extract, so the release check shows that the failed open
    // itself let go of the card file, rather than the free doing it.
    TarArchive* archive = nullptr;
    const Extraction extraction =
        extract(host.tar(), TarOpenModeReadHeatshrink, "/ext/res", &archive);
    EXPECT_FALSE(extraction.opened);
    EXPECT_TRUE(archive_file_released());
    tar_archive_free(archive);
}

TEST(TarArchive, FileThatDoesNotBeginWithAHeaderIsRefusedAtOpen) {
    HostArchive host("", "a.txt");
    const std::vector<uint8_t> archive = host.tar();
    std::vector<uint8_t> bad_first_checksum = archive;
    bad_first_checksum[10] ^= 0x01; // inside the first header's name
    std::vector<uint8_t> first_header_cut = archive;
    // 300 bytes is less than one 512-byte header, so the first header cannot be read in full.
    first_header_cut.resize(300);
    std::vector<uint8_t> text(2048, 'x');
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        TarOpenMode mode;
        const char* reason;
    };
    const Case cases[] = {
        {"text", text, TarOpenModeRead, "bad checksum"},
        {"first header damaged", bad_first_checksum, TarOpenModeRead, "bad checksum"},
        {"first header cut short", first_header_cut, TarOpenModeRead, "could not read"},
        {"empty file", {}, TarOpenModeRead, "could not read"},
        {"compressed text", host.compressed(text), TarOpenModeReadHeatshrink, "bad checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TarArchive* archive = nullptr;
        const Extraction extraction = extract(c.bytes, c.mode, "/ext/res", &archive);
        EXPECT_FALSE(extraction.opened);
        EXPECT_NE(
            extraction.log.find(
                std::string("[E][TarArch] '/ext/archive.tar' is not a tar archive: ") + c.reason
            ),
            std::string::npos
        ) << extraction.log;
        EXPECT_TRUE(archive_file_released());
        tar_archive_free(archive);
    }
}

TEST(TarArchive, ArchiveWithoutEntriesOpensAndExtractsNothing) {
    // Two all-zero 512-byte blocks are the tar end-of-archive marker, with no entry before them.
    const std::vector<uint8_t> end_of_archive(1024, 0);
    const Extraction extraction = extract(end_of_archive, TarOpenModeRead);
    EXPECT_TRUE(extraction.opened);
    EXPECT_TRUE(extraction.result) << extraction.log;
    EXPECT_TRUE(list_dir("/ext/res").empty());
}

TEST(TarArchive, DamagedArchivesStopWithFalse) {
    HostArchive host("", "a.txt sub");
    std::vector<uint8_t> bad_checksum = host.tar();
    // Byte 1536 starts the third header: a.txt takes a header plus one data block, and the sub/
    // folder entry takes a header alone.
    bad_checksum[512 * 3 + 10] ^= 0x01; // inside a later header's name
    EXPECT_FALSE(extract(bad_checksum, TarOpenModeRead).result);

    std::vector<uint8_t> truncated = host.tar();
    // Cuts the archive 100 bytes into its fifth block, so it ends mid-block.
    truncated.resize(512 * 4 + 100);
    EXPECT_FALSE(extract(truncated, TarOpenModeRead).result);

    std::vector<uint8_t> compressed = host.compressed(13, 4);
    compressed.resize(compressed.size() / 2);
    EXPECT_FALSE(extract(compressed, TarOpenModeReadHeatshrink).result)
        << "an early end of compressed data is a read error";
}

TEST(TarArchive, RootEntryIsPassedOver) {
    // -P keeps the leading slash. The transform renames "." to "/" and strips "./" from every
    // other name, so the root entry comes first.
    HostArchive host("-P --transform 's,^\\.$,/,;s,^\\./,,'", ".");
    const std::vector<uint8_t> bytes = host.tar();
    ASSERT_TRUE(bytes.size() > 512 && bytes[0] == '/' && bytes[1] == 0)
        << "the first entry is named \"/\"";
    const Extraction extraction = extract(host.tar(), TarOpenModeRead);
    EXPECT_TRUE(extraction.result) << extraction.log;
    EXPECT_EQ(read_file("/ext/res/a.txt"), "hello");
}

TEST(TarArchive, EntriesReachingOutsideTheDestinationAreRefused) {
    // The destination is /ext/res/inner, so "../" and "sub/../../" would resolve to
    // /ext/res/a.txt. The absolute "/" form is checked against /ext/a.txt.
    for (const char* transform : {"s,^,../,", "s,^,/,", "s,^,sub/../../,"}) {
        HostArchive host(std::string("-P --transform '") + transform + "'", "a.txt");
        storage_common_remove(storage(), "/ext/a.txt");
        // extract only recreates /ext/res/inner, so its parent is rebuilt here after clearing
        // leftovers from the previous transform.
        remove_tree("/ext/res");
        ASSERT_TRUE(storage_simply_mkdir(storage(), "/ext/res"));
        const Extraction extraction = extract(host.tar(), TarOpenModeRead, "/ext/res/inner");
        EXPECT_FALSE(extraction.result) << transform;
        EXPECT_NE(
            extraction.log.find("[W][TarArch] refusing entry outside the destination"),
            std::string::npos
        ) << extraction.log;
        EXPECT_FALSE(file_exists("/ext/a.txt")) << transform;
        EXPECT_FALSE(file_exists("/ext/res/a.txt")) << transform;
    }
}

TEST(TarArchive, UnopenableDestinationIsTriedTenTimes25MsApart) {
    HostArchive host("", "a.txt");
    write_file("/ext/archive.tar", host.tar());
    remove_tree("/ext/res");
    ASSERT_TRUE(storage_simply_mkdir(storage(), "/ext/res"));
    // Opening a file at a path that is a folder fails on every try, forcing the whole retry
    // sequence.
    ASSERT_TRUE(storage_simply_mkdir(storage(), "/ext/res/a.txt"))
        << "a folder where the file goes";
    TarArchive* archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/archive.tar", TarOpenModeRead));
    // The archive is opened by hand rather than through extract, so the timing and the log slice
    // cover only the unpack.
    const size_t log_start = storage_test::console_log().size();
    const uint32_t start = kovi_get_tick();
    EXPECT_FALSE(tar_archive_unpack_to(archive, "/ext/res", nullptr));
    const uint32_t elapsed = kovi_get_tick() - start;
    tar_archive_free(archive);
    const std::string log = storage_test::console_log().substr(log_start);
    size_t at = 0;
    // Each line is searched for from where the previous one was found, so the counts must appear
    // in order from 9 down to 0.
    for (int remaining = 9; remaining >= 0; remaining--) {
        const std::string line =
            "[W][TarArch] Failed to open '/ext/res/a.txt', reties: " + std::to_string(remaining) +
            "\r\n";
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << remaining << "\n" << log;
    }
    // Ten waits of 25 ticks, with 20 ticks of slack above.
    EXPECT_GE(elapsed, 10u * 25u);
    EXPECT_LE(elapsed, 10u * 27u);
}

TEST(TarArchive, FilterSkipsOnlyTheEntryItRefuses) {
    HostArchive host("", "a.txt sub");
    write_file("/ext/archive.tar", host.tar());
    remove_tree("/ext/res");
    ASSERT_TRUE(storage_simply_mkdir(storage(), "/ext/res"));
    struct Seen {
        std::vector<std::string> offered;
    } seen;
    // Records each offered name with "d:" or "f:" and refuses "sub/" along with every name under
    // it.
    auto filter = [](const char* name, bool is_directory, void* context) {
        static_cast<Seen*>(context)->offered.push_back(
            std::string(is_directory ? "d:" : "f:") + name
        );
        return std::string(name) != "sub/" && std::string(name).rfind("sub/", 0) != 0;
    };
    TarArchive* archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/archive.tar", TarOpenModeRead));
    // Set before unpacking, so every entry passes through the filter.
    tar_archive_set_file_callback(archive, filter, &seen);
    EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/res", nullptr));
    tar_archive_free(archive);
    EXPECT_EQ(read_file("/ext/res/a.txt"), "hello");
    // The refused folder is not created, so a.txt is the only thing at the top of the destination.
    EXPECT_TRUE(list_dir("/ext/res") == std::vector<std::string>{"a.txt"});
    bool offered_inside = false;
    for (const std::string& name : seen.offered) {
        offered_inside |= name == "f:sub/big.bin";
    }
    EXPECT_TRUE(offered_inside) << "files inside a refused folder are still offered";
    EXPECT_NE(
        storage_test::console_log().find("[W][TarArch] filter: skipping entry \"sub/\""),
        std::string::npos
    );
}

TEST(TarArchive, ReadProgress) {
    HostArchive host("", "a.txt");
    write_file("/ext/archive.tar", host.tar());
    TarArchive* archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/archive.tar", TarOpenModeRead));
    int32_t processed = -1;
    int32_t total = -1;
    // Right after the open, nothing has been processed and the total is the archive's size in
    // bytes.
    EXPECT_TRUE(tar_archive_get_read_progress(archive, &processed, &total));
    EXPECT_EQ(processed, 0);
    EXPECT_EQ(total, static_cast<int32_t>(host.tar().size()));
    tar_archive_free(archive);

    archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/written.tar", TarOpenModeWrite));
    // Read progress is refused for an archive opened for writing.
    EXPECT_FALSE(tar_archive_get_read_progress(archive, &processed, &total));
    tar_archive_free(archive);
}

} // namespace
