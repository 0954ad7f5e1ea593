// Reading the resource manifest forwards and backwards.

#include "toolbox_test_support.h"

#include <lib/toolbox/update_lib/resources/manifest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace toolbox_test;

namespace {

// Every reader writes over this same file before opening it.
const char* const kPath = "/ext/Manifest";
// The 32 hex digits that a file entry's hash needs. The short-hash case drops one digit.
const std::string kHash = "00112233445566778899aabbccddeeff";

/// "<type letter>:<name>" per entry, in the order the reader returned them.
using Entries = std::vector<std::string>;

// Indexes letters by the numeric entry type, so the expected strings below assume the types run
// unknown, version, timestamp, directory, file from 0. Only file entries get their size appended,
// for example "F:apps_assets/a.png:1234".
std::string describe(const ResourceManifestEntry* entry) {
    const char letters[] = {'?', 'V', 'T', 'D', 'F'};
    std::string text =
        std::string(1, letters[entry->type]) + ":" + kovi_string_get_cstr(entry->name);
    if (entry->type == ResourceManifestEntryTypeFile) {
        text += ":" + std::to_string(entry->size);
    }
    return text;
}

class ManifestReader {
  public:
    // Writes the content before opening, so each reader sees exactly that content. A failed open
    // is reported, but construction still completes.
    explicit ManifestReader(const std::string& content) {
        write_file(kPath, content);
        reader_ = resource_manifest_reader_alloc(storage());
        EXPECT_TRUE(resource_manifest_reader_open(reader_, kPath));
    }
    ~ManifestReader() { resource_manifest_reader_free(reader_); }

    // Stops at the first null, which the malformed cases show can come before the end of the file.
    Entries forwards() {
        Entries entries;
        while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader_)) {
            entries.push_back(describe(entry));
        }
        return entries;
    }
    /// From wherever the reader stands, backwards to the start.
    Entries backwards() {
        Entries entries;
        while (const ResourceManifestEntry* entry = resource_manifest_reader_previous(reader_)) {
            entries.push_back(describe(entry));
        }
        return entries;
    }
    // Gives the raw reader to calls made outside the helper walks.
    ResourceManifestReader* operator*() const { return reader_; }

  private:
    ResourceManifestReader* reader_;
};

TEST(ResourceManifest, ReadsEveryTypeForwardsAndBackwards) {
    const std::string content = "V:1\nT:1708646400\nD:apps_assets\nF:" + kHash +
                                ":1234:apps_assets/a.png\n" + "D:apps_assets/sub\nF:" + kHash +
                                ":0:apps_assets/sub/b.txt\n";
    ManifestReader reader(content);
    const Entries expected = {
        "V:1",
        "T:1708646400",
        "D:apps_assets",
        "F:apps_assets/a.png:1234",
        "D:apps_assets/sub",
        "F:apps_assets/sub/b.txt:0",
    };
    EXPECT_EQ(reader.forwards(), expected);
    // Walking back from the end returns every entry in reverse order, including the last one.
    EXPECT_EQ(reader.backwards(), Entries(expected.rbegin(), expected.rend()));
    // After a full backward walk, rewinding must make the next forward walk start again at the
    // first entry.
    EXPECT_TRUE(resource_manifest_rewind(*reader));
    EXPECT_EQ(reader.forwards(), expected);
}

TEST(ResourceManifest, FileEntryCarriesItsHash) {
    ManifestReader reader("F:" + kHash + ":7:x\n");
    const ResourceManifestEntry* entry = resource_manifest_reader_next(*reader);
    ASSERT_NE(entry, nullptr);
    const uint8_t expected[16] = {
        0x00,
        0x11,
        0x22,
        0x33,
        0x44,
        0x55,
        0x66,
        0x77,
        0x88,
        0x99,
        0xaa,
        0xbb,
        0xcc,
        0xdd,
        0xee,
        0xff};
    // The hash field holds the 32 hex digits as 16 bytes, in the order they were written.
    EXPECT_EQ(
        std::vector<uint8_t>(entry->hash, entry->hash + 16),
        std::vector<uint8_t>(expected, expected + 16)
    );
}

TEST(ResourceManifest, MalformedLinesAndLineEndsTable) {
    struct Case {
        const char* what;
        std::string content;
        Entries forwards;
        Entries backwards; // from where the forward walk ended
    };
    // In the non-number size case the forward walk stops on that line, so "D:b" is never reached
    // and the backward walk returns only "D:a". A name starts after the line's first two
    // characters: "V1" gives an empty name and "V::1" gives ":1".
    const Case cases[] = {
        {"short hash passed over",
         "F:" + kHash.substr(1) + ":5:bad\nD:good\n",
         {"D:good"},
         {"D:good"}},
        {"size not a number ends the forward walk",
         "D:a\nF:" + kHash + ":x1:f\nD:b\n",
         {"D:a"},
         {"D:a"}},
        {"no final line feed", "D:a\nD:last", {"D:a", "D:last"}, {"D:last", "D:a"}},
        {"no final line feed after a one-letter line",
         "V1\nV::1\nT",
         {"V:", "V::1", "T:"},
         {"T:", "V::1", "V:"}},
        {"one-line file", "D:only\n", {"D:only"}, {"D:only"}},
        {"carriage returns, spaces and tabs",
         " \tD:a\r\n\r\n  V:2 \r\nD:b\r\n",
         {"D:a", "V:2", "D:b"},
         {"D:b", "V:2", "D:a"}},
        {"unknown and empty lines",
         "X:junk\n\nD:a\n# note\n\n\nD:b\nQ\n",
         {"D:a", "D:b"},
         {"D:b", "D:a"}},
        {"empty file", "", {}, {}},
    };
    for (const Case& c : cases) {
        ManifestReader reader(c.content);
        EXPECT_EQ(reader.forwards(), c.forwards) << c.what;
        EXPECT_EQ(reader.backwards(), c.backwards) << c.what;
    }
}

TEST(ResourceManifest, PreviousRightAfterTheFirstEntryIsNull) {
    ManifestReader reader("D:first\nD:second\n");
    ASSERT_NE(resource_manifest_reader_next(*reader), nullptr);
    // With only the first entry behind it, previous returns null and the position stays after that
    // first line.
    EXPECT_EQ(resource_manifest_reader_previous(*reader), nullptr);
    const ResourceManifestEntry* entry = resource_manifest_reader_next(*reader);
    ASSERT_NE(entry, nullptr) << "the position stayed after the first line";
    EXPECT_EQ(describe(entry), "D:second");
}

TEST(ResourceManifest, VersionAndTimestampHaveNoSize) {
    ManifestReader reader("V:3\nT:99\n");
    const ResourceManifestEntry* entry = resource_manifest_reader_next(*reader);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, ResourceManifestEntryTypeVersion);
    EXPECT_STREQ(kovi_string_get_cstr(entry->name), "3");
    // For a version entry the text after the colon becomes the name and the size stays 0.
    EXPECT_EQ(entry->size, 0u);
}

TEST(ResourceManifest, MissingFileDoesNotOpenAndFreesCleanly) {
    storage_common_remove(storage(), "/ext/NoManifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage());
    // Freeing a reader that never opened must also work.
    EXPECT_FALSE(resource_manifest_reader_open(reader, "/ext/NoManifest"));
    resource_manifest_reader_free(reader);
}

} // namespace
