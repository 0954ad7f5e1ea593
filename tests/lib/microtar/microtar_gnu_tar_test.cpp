// Archives made by GNU tar are walked by the walker; archives made by the writer are listed and
// unpacked by GNU tar.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "memory_source.h"
#include "microtar.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each byte is seed + 7·i + i/512, cut to a byte. Since 7·256 wraps to zero, without the i>>9 term
// every 256-byte stretch would repeat. The term makes each 512-byte record differ from the one
// before, so a record read from the wrong place shows up. With seed 1, bytes 0 and 1 are 1 and 8,
// and byte 512 is 2.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    }
    return bytes;
}

// A missing or unreadable file yields an empty vector rather than an error.
Bytes read_whole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// 96 characters plus ".bin" fill the ustar name field with no terminating zero, and the walker
// must still read it as the full name.
const std::string kLongName = std::string(96, 'n') + ".bin"; // exactly 100 characters

struct Expected {
    std::string name;
    unsigned type;
    unsigned mode;
    Bytes data;
    std::string linkname;
};

// The entries of the fixture in archive order, as GNU tar is asked to store them.
std::vector<Expected> fixture_entries() {
    return {
        {"docs/", MTAR_TDIR, 0750, {}, ""},
        {"docs/readme.txt", MTAR_TREG, 0640, pattern(700, 1), ""},
        {"docs/empty.txt", MTAR_TREG, 0644, {}, ""},
        {"block.bin", MTAR_TREG, 0600, pattern(1024, 2), ""},
        {"link", MTAR_TSYM, 0777, {}, "docs/readme.txt"},
        {kLongName, MTAR_TREG, 0644, pattern(3, 3), ""},
        {"last.bin", MTAR_TREG, 0644, pattern(5000, 4), ""},
    };
}

// Builds the fixture files and lets GNU tar archive them in the listed order.
Bytes make_gnu_tar_fixture(const ScratchDir& scratch) {
    const fs::path tree = scratch.path() / "tree";
    std::string names;
    // Each entry becomes one name on a single tar command line, so the archive order is the list
    // order. --no-recursion keeps "docs/" from adding its children a second time.
    for (const Expected& entry : fixture_entries()) {
        if (entry.type == MTAR_TDIR) {
            fs::create_directories(tree / entry.name);
            // Set explicitly so the stored mode is the listed one, not whatever the umask left.
            fs::permissions(tree / entry.name, static_cast<fs::perms>(entry.mode));
        } else if (entry.type == MTAR_TSYM) {
            fs::create_symlink(entry.linkname, tree / entry.name);
        } else {
            scratch.write_file("tree/" + entry.name, entry.data, entry.mode);
        }
        names += " " + shell_quoted(entry.name);
    }
    const fs::path archive = scratch.path() / "fixture.tar";
    // Owner, group and mtime are fixed so the walk test can compare them exactly.
    const CommandResult result = run_command(
        "tar --format=ustar --no-recursion --owner=1234 --group=567 --numeric-owner "
        "--mtime=@1700000000 -cf " +
        shell_quoted(archive) + " -C " + shell_quoted(tree) + names
    );
    // EXPECT rather than ASSERT because the function returns a value; on failure the bytes read
    // back may be empty or partial.
    EXPECT_EQ(result.status, 0) << result.output;
    return read_whole(archive);
}

struct Walked {
    mtar_header_t header;
    Bytes data;
};

// Reads each entry's data in 211-byte pieces, which do not divide 512, so reads cross record
// boundaries; a 700-byte entry goes as 211, 211, 211 and 67. An error is returned before
// push_back, so an entry whose data is cut short is never recorded.
int collect(mtar_t* tar, const mtar_header_t* header, void* arg) {
    Bytes data(header->size);
    unsigned done = 0;
    while (done < header->size) {
        const unsigned piece = std::min(header->size - done, 211u);
        const int err = mtar_read_data(tar, data.data() + done, piece);
        if (err) {
            return err;
        }
        done += piece;
    }
    static_cast<std::vector<Walked>*>(arg)->push_back({*header, data});
    return 0;
}

int walk(const Bytes& archive, std::vector<Walked>& walked) {
    // A fresh source over a copy of the archive, so separate walks never share a read position.
    MemorySource source(archive);
    mtar_t tar{};
    EXPECT_EQ(mtar_init(&tar, MTAR_READ, &MemorySource::ops, &source), MTAR_ESUCCESS);
    return mtar_foreach(&tar, collect, &walked);
}

// Offset of the header record of entry `index` in a fixture archive.
size_t header_offset(const Bytes& archive, size_t index) {
    size_t offset = 0;
    for (size_t i = 0; i < index; i++) {
        // Only the 512-byte header record is given to the walker, enough to learn one entry's
        // size.
        MemorySource source(Bytes(archive.begin() + offset, archive.begin() + offset + 512));
        mtar_t tar{};
        mtar_init(&tar, MTAR_READ, &MemorySource::ops, &source);
        mtar_header_t header{};
        EXPECT_EQ(mtar_read_header(&tar, &header), MTAR_ESUCCESS);
        // Skips the header and the data rounded up to whole records, taking one header record per
        // entry. For the fixture, entries 0 to 2 take 512, 512 + 1024 and 512 bytes, so entry 3
        // starts at 2560.
        offset += 512 + (header.size + 511) / 512 * 512;
    }
    return offset;
}

TEST(MicrotarGnuTar, EveryKindOfEntryIsWalked) {
    ScratchDir scratch;
    const Bytes archive = make_gnu_tar_fixture(scratch);
    std::vector<Walked> walked;
    ASSERT_EQ(walk(archive, walked), MTAR_ESUCCESS);
    const std::vector<Expected> expected = fixture_entries();
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(expected[i].name);
        const mtar_header_t& header = walked[i].header;
        EXPECT_EQ(header.name, expected[i].name);
        EXPECT_EQ(header.type, expected[i].type);
        // Masked so that only permission and special bits, the ones set on the fixture files, are
        // compared.
        EXPECT_EQ(header.mode & 07777, expected[i].mode);
        EXPECT_EQ(header.owner, 1234u);
        EXPECT_EQ(header.group, 567u);
        EXPECT_EQ(header.mtime, 1700000000);
        EXPECT_EQ(header.size, expected[i].data.size());
        EXPECT_EQ(walked[i].data, expected[i].data);
        EXPECT_EQ(header.linkname, expected[i].linkname);
    }
}

TEST(MicrotarGnuTar, BadChecksumStopsTheWalkAtThatEntry) {
    ScratchDir scratch;
    const Bytes archive = make_gnu_tar_fixture(scratch);
    struct Case {
        const char* what;
        size_t field_offset;
    };
    const Case cases[] = {
        {"name changed", 0}, {"size changed", 124 + 5}, {"checksum changed", 148 + 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = archive;
        damaged[header_offset(archive, 3) + c.field_offset] ^= 0x01;
        std::vector<Walked> walked;
        EXPECT_EQ(walk(damaged, walked), MTAR_EBADCHKSUM);
        EXPECT_EQ(walked.size(), 3u) << "the entries before the damage are still delivered";
    }
}

TEST(MicrotarGnuTar, TruncatedArchiveEndsInAReadError) {
    ScratchDir scratch;
    const Bytes archive = make_gnu_tar_fixture(scratch);
    const size_t last_header = header_offset(archive, 6);
    struct Case {
        const char* what;
        size_t length;
        size_t complete_entries;
    };
    // The last entry holds 5000 bytes, which fill ten records (5120 bytes). So the third case
    // keeps every entry whole and lacks only the end records, and seven entries are delivered
    // before the next header read fails. Cutting inside the second entry leaves only the directory
    // complete.
    const Case cases[] = {
        {"inside the last entry's data", last_header + 512 + 3000, 6},
        {"inside the last header", last_header + 100, 6},
        {"after the last entry, before the end records", last_header + 512 + 5120, 7},
        {"inside the second entry's data", header_offset(archive, 1) + 512 + 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Walked> walked;
        EXPECT_EQ(walk(Bytes(archive.begin(), archive.begin() + c.length), walked), MTAR_EREADFAIL);
        EXPECT_EQ(walked.size(), c.complete_entries);
    }
}

TEST(MicrotarGnuTar, LargeIdsAndTimesBefore1970AreRead) {
    ScratchDir scratch;
    scratch.write_file("tree/old.txt", pattern(600, 5));
    scratch.write_file("tree/new.txt", pattern(3, 6));
    const fs::path archive = scratch.path() / "ids.tar";
    const CommandResult made = run_command(
        "cd " + shell_quoted(scratch.path() / "tree") +
        " && touch -d '1960-01-01 00:00:00 UTC' old.txt && touch -d @1700000000 new.txt && "
        "tar --format=gnu --owner=x:3000000 --group=y:4000000 -cf " +
        shell_quoted(archive) + " old.txt new.txt"
    );
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes bytes = read_whole(archive);
    // Offset 108 starts the owner field. 3000000 exceeds the seven octal digits it holds (at most
    // 2097151), so GNU tar writes a binary value flagged by the top bit.
    ASSERT_EQ(bytes[108] & 0x80, 0x80) << "GNU tar wrote the owner in base-256";
    // Offset 136 starts the mtime field; a negative binary time begins with 0xFF. Both checks make
    // sure the walk below really decodes the binary forms.
    ASSERT_EQ(bytes[136], 0xFF) << "GNU tar wrote a negative time in base-256";

    std::vector<Walked> walked;
    ASSERT_EQ(walk(bytes, walked), MTAR_ESUCCESS);
    ASSERT_EQ(walked.size(), 2u);
    // The first value is the negative time touch set on old.txt; members keep the order given on
    // the command line.
    const int64_t times[] = {-315619200, 1700000000};
    for (size_t i = 0; i < walked.size(); i++) {
        EXPECT_EQ(walked[i].header.owner, 3000000u);
        EXPECT_EQ(walked[i].header.group, 4000000u);
        EXPECT_EQ(walked[i].header.mtime, times[i]);
    }
    EXPECT_EQ(walked[0].data, pattern(600, 5));
    EXPECT_EQ(walked[1].data, pattern(3, 6));
}

TEST(MicrotarGnuTar, FullPathsInEachFormat) {
    // 60-character folders: 191 characters in all, beyond the 100-byte name field.
    std::string deep;
    for (char c : {'a', 'b', 'c'}) {
        deep += std::string(60, c) + "/";
    }
    // The 191-character path can still be split at a slash into a ustar prefix ("a…/b…", 121
    // characters) and a name ("c…/deep.txt", 69 characters), so all three formats can store it.
    deep += "deep.txt";
    // A file name longer than the name field: no ustar prefix can hold this path.
    const std::string long_leaf = std::string(60, 'd') + "/" + std::string(120, 'f') + ".txt";
    // 301 characters, beyond the 100-byte link-name field, so only the gnu and pax cases store it.
    const std::string target = std::string(150, 't') + "/" + std::string(150, 'u');
    struct Case {
        const char* format;
        bool large_ids_and_links; // the ustar format holds neither
    };
    for (const Case& c : {Case{"ustar", false}, Case{"gnu", true}, Case{"pax", true}}) {
        SCOPED_TRACE(c.format);
        ScratchDir scratch;
        scratch.write_file("tree/top.txt", pattern(10, 1));
        scratch.write_file("tree/" + deep, pattern(700, 2));
        std::string members = "top.txt " + shell_quoted(deep);
        std::string options;
        if (c.large_ids_and_links) {
            scratch.write_file("tree/" + long_leaf, pattern(3, 3));
            fs::create_symlink(target, scratch.path() / "tree/link");
            members += " " + shell_quoted(long_leaf) + " link";
            // The options apply to every member, so the loop below checks owner and mtime on all
            // four entries.
            options = "--owner=x:3000000 --mtime='1960-01-01 00:00:00 UTC' ";
        }
        const fs::path archive = scratch.path() / "names.tar";
        const CommandResult made = run_command(
            "tar --format=" + std::string(c.format) + " " + options + "-cf " +
            shell_quoted(archive) + " -C " + shell_quoted(scratch.path() / "tree") + " " + members
        );
        ASSERT_EQ(made.status, 0) << made.output;

        std::vector<Walked> walked;
        ASSERT_EQ(walk(read_whole(archive), walked), MTAR_ESUCCESS);
        // Entries 2 and 3 are the long leaf and the link, in command-line order.
        ASSERT_EQ(walked.size(), c.large_ids_and_links ? 4u : 2u);
        EXPECT_STREQ(walked[0].header.name, "top.txt");
        EXPECT_STREQ(walked[1].header.name, deep.c_str());
        EXPECT_EQ(walked[1].data, pattern(700, 2));
        if (c.large_ids_and_links) {
            EXPECT_STREQ(walked[2].header.name, long_leaf.c_str());
            EXPECT_EQ(walked[2].data, pattern(3, 3));
            EXPECT_STREQ(walked[3].header.name, "link");
            EXPECT_STREQ(walked[3].header.linkname, target.c_str());
            for (const Walked& entry : walked) {
                EXPECT_EQ(entry.header.owner, 3000000u) << entry.header.name;
                EXPECT_EQ(entry.header.mtime, -315619200) << entry.header.name;
            }
        }
    }
}

// A byte source on a real file, so GNU tar reads exactly what the writer produced.
struct FileSink {
    std::ofstream file;

    static int write(void* stream, const void* data, unsigned size) {
        auto& out = static_cast<FileSink*>(stream)->file;
        out.write(static_cast<const char*>(data), size);
        // Reports a write error once the stream has failed; otherwise it counts the whole piece as
        // written.
        return out ? static_cast<int>(size) : MTAR_EWRITEFAIL;
    }
    static int close(void* stream) {
        static_cast<FileSink*>(stream)->file.close();
        return MTAR_ESUCCESS;
    }
};

TEST(MicrotarGnuTar, WrittenArchiveIsListedAndUnpacked) {
    ScratchDir scratch;
    struct Entry {
        std::string name;
        bool directory;
        Bytes data;
    };
    // The sizes probe record edges. 1537 is three records plus one byte, 512 is exactly one record
    // with no padding, and the empty file has no data at all. The long name (4 + 92 + 4) fills the
    // 100-byte name field.
    const std::vector<Entry> entries = {
        {"res", true, {}},
        {"res/fonts", true, {}},
        {"res/fonts/small.bin", false, pattern(1537, 9)},
        {"res/empty", false, {}},
        {"res/" + std::string(92, 'x') + ".png", false, pattern(512, 10)}, // 100 characters
        {"manifest.txt", false, pattern(10, 11)},
    };
    const fs::path archive = scratch.path() / "written.tar";
    FileSink sink{std::ofstream(archive, std::ios::binary)};
    // Read and seek are left null; the writer is driven here only through write and close.
    const mtar_ops_t ops = {nullptr, &FileSink::write, nullptr, &FileSink::close};
    mtar_t tar{};
    ASSERT_EQ(mtar_init(&tar, MTAR_WRITE, &ops, &sink), MTAR_ESUCCESS);
    for (const Entry& entry : entries) {
        if (entry.directory) {
            ASSERT_EQ(mtar_write_dir_header(&tar, entry.name.c_str()), MTAR_ESUCCESS);
            continue;
        }
        ASSERT_EQ(
            mtar_write_file_header(&tar, entry.name.c_str(), entry.data.size()), MTAR_ESUCCESS
        );
        // 500-byte pieces do not align with 512-byte records: 1537 bytes go as 500, 500, 500 and
        // 37, and the empty file makes no data call.
        for (size_t done = 0; done < entry.data.size(); done += 500) {
            const unsigned piece = std::min<size_t>(500, entry.data.size() - done);
            ASSERT_EQ(mtar_write_data(&tar, entry.data.data() + done, piece), MTAR_ESUCCESS);
        }
    }
    // Finalize comes before close, so the archive's end is in the file before it is closed and
    // handed to GNU tar.
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_close(&tar), MTAR_ESUCCESS);

    const CommandResult listing = run_command("tar -tf " + shell_quoted(archive));
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::string expected_listing;
    for (const Entry& entry : entries) {
        expected_listing += entry.name + "\n";
    }
    // The listing is compared whole, so names must come back exactly as written, in order, with
    // nothing else in the output.
    EXPECT_EQ(listing.output, expected_listing)
        << "GNU tar warns about nothing and lists each entry";

    const fs::path out = scratch.path() / "out";
    fs::create_directories(out);
    const CommandResult unpacked =
        run_command("tar -xf " + shell_quoted(archive) + " -C " + shell_quoted(out));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    // Unpacking must print nothing either.
    EXPECT_EQ(unpacked.output, "");
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        if (entry.directory) {
            EXPECT_TRUE(fs::is_directory(out / entry.name));
        } else {
            EXPECT_EQ(read_whole(out / entry.name), entry.data);
            const auto perms = fs::status(out / entry.name).permissions();
            // Each extracted file must at least be readable by its owner, so the stored mode is
            // usable.
            EXPECT_TRUE((perms & fs::perms::owner_read) != fs::perms::none);
        }
    }
}

} // namespace
