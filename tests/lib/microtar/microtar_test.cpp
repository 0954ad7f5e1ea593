/*
 * Checks the microtar reader and writer against archives built byte by byte in memory, so the
 * tests do not depend on the writer they also test. RawRecord fills a 512-byte header at fixed
 * field offsets and seal computes its checksum, append_data pads entry data to whole records, and
 * append_end adds the two zero records that end an archive. OpenTar ties a MemorySource to an
 * mtar_t through mtar_init, and record_visit is the mtar_foreach callback that gathers each entry.
 * The tests cover header parsing, extended headers, walking, writing, set-up checks and the error
 * texts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memory_source.h"
#include "microtar.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A header record assembled field by field, independently of the writer under test.
class RawRecord {
  public:
    // Zeroing first makes every unset field NUL, which ends its text, and a record with nothing
    // set is the all-zero null record.
    RawRecord() { bytes_.fill(0); }

    // Copies the value's bytes with no terminator added, so a value exactly as long as its field
    // leaves no NUL in it; the caller keeps offset plus length within the 512 bytes.
    RawRecord& text(size_t offset, const std::string& value) {
        std::memcpy(bytes_.data() + offset, value.data(), value.size());
        return *this;
    }
    RawRecord& name(const std::string& value) { return text(0, value); }
    // The offsets follow the ustar layout: name at 0, mode 100, owner 108, group 116, size 124 (12
    // bytes), time 136 (12 bytes), checksum 148, type 156, link target 157, magic 257, prefix 345.
    RawRecord& mode(const std::string& octal) { return text(100, octal); }
    RawRecord& owner(const std::string& octal) { return text(108, octal); }
    RawRecord& group(const std::string& octal) { return text(116, octal); }
    RawRecord& size(const std::string& octal) { return text(124, octal); }
    RawRecord& mtime(const std::string& octal) { return text(136, octal); }
    RawRecord& type(char value) {
        bytes_[156] = static_cast<uint8_t>(value);
        return *this;
    }
    RawRecord& linkname(const std::string& value) { return text(157, value); }
    // The literal is split because a single "\000" would read as one octal escape and lose the
    // version digits; the explicit length of 8 keeps the embedded NUL.
    RawRecord& ustar() {
        return text(
            257,
            std::string(
                "ustar\0"
                "00",
                8
            )
        );
    }
    // The older GNU magic, with two spaces and a NUL, under which the prefix area is not a path
    // prefix; the length of 8 keeps the final NUL.
    RawRecord& gnu_magic() { return text(257, std::string("ustar  \0", 8)); }
    RawRecord& prefix(const std::string& value) { return text(345, value); }

    // Fills in the checksum the way every tar writer does.
    RawRecord& seal() {
        // The checksum is summed with its own field counted as eight spaces, so a record that is
        // zero apart from that field sums to 256, written as "000400", then NUL, and the eighth
        // byte stays a space.
        std::memset(bytes_.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t byte : bytes_) {
            sum += byte;
        }
        char field[8];
        // Six octal digits always suffice, since the largest sum, 512 times 255 = 130560, is octal
        // 377000.
        std::snprintf(field, sizeof(field), "%06o", sum);
        std::memcpy(bytes_.data() + 148, field, 7);
        return *this;
    }

    void append_to(Bytes& archive) const {
        archive.insert(archive.end(), bytes_.begin(), bytes_.end());
    }

  private:
    std::array<uint8_t, 512> bytes_;
};

// Zero-pads the archive to the next multiple of 512: from 512 bytes, five bytes of data reach 517
// and are padded to 1024. Empty data adds nothing.
void append_data(Bytes& archive, const std::string& data) {
    archive.insert(archive.end(), data.begin(), data.end());
    archive.resize((archive.size() + 511) / 512 * 512, 0);
}

// Two zero records mark the end of the archive.
void append_end(Bytes& archive) {
    archive.resize(archive.size() + 1024, 0);
}

// `value` as GNU tar's base-256 field of `size` bytes: big-endian two's complement with the top bit
// of the first byte set as the marker.
std::string base256(size_t size, int64_t value) {
    // Fills the field from its last byte backwards, eight bits at a time: base256(8, 0755) gives
    // six zero bytes, then 0x01, 0xED, and the marker turns the first byte into 0x80.
    std::string field(size, '\0');
    for (size_t i = size; i > 0; i--) {
        field[i - 1] = static_cast<char>(value & 0xFF);
        value >>= 8; // arithmetic: a negative value fills the leading bytes with 0xFF
    }
    field[0] = static_cast<char>(field[0] | 0x80);
    return field;
}

// Returns the record unsealed so callers can change fields before seal. The size is written as 11
// octal digits, and the 12th byte stays NUL: 700 becomes "00000001274".
RawRecord file_record(const std::string& name, size_t size) {
    char octal[16];
    std::snprintf(octal, sizeof(octal), "%011zo", size);
    return RawRecord()
        .name(name)
        .mode("0000644")
        .owner("0001750")
        .group("0001750")
        .size(octal)
        .mtime("14716573400")
        .type('0');
}

// source is declared before tar, so it is built first and outlives tar; tar is given the address
// of source.
struct OpenTar {
    MemorySource source;
    mtar_t tar{};

    // Opening defaults to reading. The bytes are moved into the source.
    explicit OpenTar(Bytes bytes, mtar_access_t access = MTAR_READ) : source(std::move(bytes)) {
        EXPECT_EQ(mtar_init(&tar, access, &MemorySource::ops, &source), MTAR_ESUCCESS);
    }
};

// Every entry the walker visits, with its data read in uneven pieces.
struct Visit {
    std::string name;
    unsigned type;
    std::string data;
};

// Reads the whole entry in pieces of at most 97 bytes, so 700 bytes take seven pieces of 97 and
// then 21. An entry is recorded only after all its data is read, so a failed read records nothing,
// and the read error is returned so that mtar_foreach stops and passes it on.
int record_visit(mtar_t* tar, const mtar_header_t* header, void* arg) {
    auto* visits = static_cast<std::vector<Visit>*>(arg);
    std::string data(header->size, '\0');
    // Read in uneven pieces to check the data position is kept between calls.
    unsigned done = 0;
    while (done < header->size) {
        const unsigned piece = std::min(header->size - done, 97u);
        const int err = mtar_read_data(tar, data.data() + done, piece);
        if (err) {
            return err;
        }
        done += piece;
    }
    visits->push_back({header->name, header->type, data});
    return 0;
}

// ---- header parsing ----

TEST(MicrotarHeader, FieldsAreReadAsOctalText) {
    Bytes archive;
    // One record exercises every text field: a name with a directory, octal numbers padded in
    // different ways, a type and a link target.
    RawRecord()
        .name("dir/file.txt")
        .mode("0000755")
        .owner("  1750 ") // leading spaces and a space end are both common
        .group("0000144\0")
        .size("00000000005")
        .mtime("14716573400")
        .type('0')
        .linkname("other")
        .seal()
        .append_to(archive);
    append_data(archive, "hello");
    append_end(archive);
    OpenTar open(archive);

    mtar_header_t header{};
    ASSERT_EQ(mtar_read_header(&open.tar, &header), MTAR_ESUCCESS);
    EXPECT_STREQ(header.name, "dir/file.txt");
    EXPECT_EQ(header.mode, 0755u);
    EXPECT_EQ(header.owner, 01750u);
    EXPECT_EQ(header.group, 0144u);
    EXPECT_EQ(header.size, 5u);
    EXPECT_EQ(header.mtime, 014716573400);
    EXPECT_EQ(header.type, unsigned{MTAR_TREG});
    EXPECT_STREQ(header.linkname, "other");
}

TEST(MicrotarHeader, NumericFieldsInBase256AreRead) {
    // Each case overwrites one numeric field of entry "a" before sealing. The test then checks
    // that the size and the position of the next entry "b" are unaffected.
    struct Case {
        const char* what;
        size_t offset;
        std::string field;
        unsigned mtar_header_t::*member; // null for the time, which is signed
        int64_t expected;
    };
    const Case cases[] = {
        {"owner of 3000000", 108, base256(8, 3000000), &mtar_header_t::owner, 3000000},
        {"group at the 32-bit limit",
         116,
         base256(8, UINT32_MAX),
         &mtar_header_t::group,
         UINT32_MAX},
        {"mode", 100, base256(8, 0755), &mtar_header_t::mode, 0755},
        {"time in 1960", 136, base256(12, -315619200), nullptr, -315619200},
        {"time one second before 1970", 136, base256(12, -1), nullptr, -1},
        {"time after 2106", 136, base256(12, int64_t{9} << 33), nullptr, int64_t{9} << 33},
        {"time as octal beyond 32 bits", 136, "77777777777", nullptr, 077777777777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive;
        // The field is replaced before seal so that the checksum covers the new bytes.
        file_record("a", 3).text(c.offset, c.field).seal().append_to(archive);
        append_data(archive, "abc");
        file_record("b", 0).seal().append_to(archive);
        append_end(archive);
        OpenTar open(archive);
        mtar_header_t header{};
        ASSERT_EQ(mtar_read_header(&open.tar, &header), MTAR_ESUCCESS);
        // The member pointer picks an unsigned field; when it is null, the signed time is compared
        // instead.
        EXPECT_EQ(c.member ? int64_t{header.*c.member} : header.mtime, c.expected);
        EXPECT_EQ(header.size, 3u) << "the other fields are still read";
        ASSERT_EQ(mtar_next(&open.tar), MTAR_ESUCCESS);
        ASSERT_EQ(mtar_read_header(&open.tar, &header), MTAR_ESUCCESS);
        EXPECT_STREQ(header.name, "b");
    }
}

// The base-256 size of 700 must lead past 700 data bytes padded to 1024 to reach "b"; an unread
// size would land inside the data.
TEST(MicrotarHeader, SizeInBase256LeadsToTheDataAndTheNextEntry) {
    Bytes archive;
    file_record("a", 0).text(124, base256(12, 700)).seal().append_to(archive);
    append_data(archive, std::string(700, 'd'));
    file_record("b", 0).seal().append_to(archive);
    append_end(archive);
    OpenTar open(archive);
    std::vector<Visit> visits;
    ASSERT_EQ(mtar_foreach(&open.tar, record_visit, &visits), MTAR_ESUCCESS);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].data, std::string(700, 'd'));
    EXPECT_EQ(visits[1].name, "b");
}

// An extended header of `type` carrying `data`, as GNU tar writes it before the entry it is for.
void append_extension(Bytes& archive, char type, const std::string& data) {
    // A 'x' record is named as a pax header and every other type as a GNU long-name record. Owner,
    // group and time stay zero, and the data is padded to whole records.
    char octal[16];
    std::snprintf(octal, sizeof(octal), "%011zo", data.size());
    RawRecord()
        .name(type == 'x' ? "PaxHeaders/entry" : "././@LongLink")
        .mode("0000644")
        .size(octal)
        .type(type)
        .seal()
        .append_to(archive);
    append_data(archive, data);
}

// One pax record: the length counts the whole record, its own digits included.
std::string pax_record(const std::string& key, const std::string& value) {
    // Starts at the body length plus one and grows until the digits plus the body equal the
    // length: for " path=abc\n" (10 bytes), 11 needs 2 + 10 = 12 and fails, so 12 gives "12
    // path=abc\n".
    const std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) {
        length++;
    }
    return std::to_string(length) + body;
}

TEST(MicrotarHeader, FullPathsFromPrefixLongNamesAndPaxRecords) {
    const std::string deep = std::string(150, 'p') + "/" + std::string(99, 'n'); // 250
    const std::string link = std::string(300, 'l');
    struct Case {
        const char* what;
        Bytes archive; // one entry "a" of 3 bytes, "abc", and whatever comes before its header
        std::string name;
        std::string linkname;
        int64_t owner;
        int64_t mtime;
    };
    // Appends the sealed record with data "abc", then a second empty entry "b" and the end, to
    // whatever bytes come before.
    auto entry = [](Bytes before, RawRecord record) {
        record.seal().append_to(before);
        append_data(before, "abc");
        file_record("b", 0).seal().append_to(before);
        append_end(before);
        return before;
    };
    // An archive that holds just one extended header of the given type.
    auto with = [](char type, const std::string& data) {
        Bytes archive;
        append_extension(archive, type, data);
        return archive;
    };
    // In the GNU and pax cases the plain record carries a cut or placeholder name, so only the
    // extended header can supply the expected one. In "pax numbers" the record says size 0 but the
    // pax size of 3 makes "abc" the entry's data, and the fractional time is truncated to whole
    // seconds.
    const Case cases[] = {
        {"ustar prefix",
         entry({}, file_record("f.txt", 3).ustar().prefix("dir/sub")),
         "dir/sub/f.txt",
         "",
         01750,
         014716573400},
        {"ustar prefix filling its field",
         entry({}, file_record(std::string(99, 'n'), 3).ustar().prefix(std::string(150, 'p'))),
         deep,
         "",
         01750,
         014716573400},
        {"GNU magic: the prefix area is not a prefix",
         entry({}, file_record("f.txt", 3).gnu_magic().prefix("0000000")),
         "f.txt",
         "",
         01750,
         014716573400},
        {"GNU long name",
         entry(with('L', deep + std::string(1, '\0')), file_record(deep.substr(0, 100), 3)),
         deep,
         "",
         01750,
         014716573400},
        {"GNU long link target",
         entry(
             with('K', link + std::string(1, '\0')),
             file_record("a", 3).type('2').linkname(link.substr(0, 100))
         ),
         "a",
         link,
         01750,
         014716573400},
        {"pax path and link target",
         entry(
             with('x', pax_record("path", deep) + pax_record("linkpath", link)),
             file_record("cut", 3)
         ),
         deep,
         link,
         01750,
         014716573400},
        {"pax numbers",
         entry(
             with(
                 'x',
                 pax_record("uid", "3000000") + pax_record("mtime", "-315619200.25") +
                     pax_record("size", "3") + pax_record("comment", "passed over")
             ),
             file_record("a", 0)
         ),
         "a",
         "",
         3000000,
         -315619200},
        {"pax global records are passed over",
         entry(with('g', pax_record("path", "elsewhere")), file_record("a", 3)),
         "a",
         "",
         01750,
         014716573400},
    };
    // Each archive is both walked and searched by full name, and mtar_find starts again from the
    // beginning after the walk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenTar open(c.archive);
        std::vector<Visit> visits;
        ASSERT_EQ(mtar_foreach(&open.tar, record_visit, &visits), MTAR_ESUCCESS);
        ASSERT_EQ(visits.size(), 2u) << "extended headers are not entries";
        EXPECT_EQ(visits[0].name, c.name);
        EXPECT_EQ(visits[0].data, "abc");
        EXPECT_EQ(visits[1].name, "b") << "what extended headers say ends with their entry";
        mtar_header_t header{};
        ASSERT_EQ(mtar_find(&open.tar, c.name.c_str(), &header), MTAR_ESUCCESS);
        // linkname, a char array, compares to the std::string by its text up to the first NUL.
        EXPECT_EQ(header.linkname, c.linkname);
        EXPECT_EQ(header.owner, c.owner);
        EXPECT_EQ(header.mtime, c.mtime);
    }
}

TEST(MicrotarHeader, ExtendedHeadersThatCannotBeUsedAreRefused) {
    // One byte more than MTAR_PATH_MAX, so a complete name cannot be kept.
    const std::string too_long(MTAR_PATH_MAX + 1, 'n');
    struct Case {
        const char* what;
        char type;
        std::string data;
        int expected;
    };
    const Case cases[] = {
        {"long name beyond the path limit",
         'L',
         too_long + std::string(1, '\0'),
         MTAR_ENAMETOOLONG},
        {"pax path beyond the path limit", 'x', pax_record("path", too_long), MTAR_ENAMETOOLONG},
        {"pax size of 8 GiB", 'x', pax_record("size", "8589934592"), MTAR_ETOOLARGE},
        {"pax size that is not a number", 'x', pax_record("size", "12k"), MTAR_EFAILURE},
        {"pax owner beyond 32 bits", 'x', pax_record("uid", "4294967296"), MTAR_EFAILURE},
        {"pax record length too short", 'x', "5 path=abc\n", MTAR_EFAILURE},
        {"pax record length not a number", 'x', "x path=abc\n", MTAR_EFAILURE},
        {"pax record without a newline", 'x', "11 path=abcd", MTAR_EFAILURE},
        {"pax data ending inside a record",
         'x',
         pax_record("path", "abc").substr(0, 6),
         MTAR_EFAILURE},
    };
    // The bad extended header comes before an empty entry "a", and the error is reported when the
    // header of "a" is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive;
        append_extension(archive, c.type, c.data);
        file_record("a", 0).seal().append_to(archive);
        append_end(archive);
        OpenTar open(archive);
        mtar_header_t header{};
        EXPECT_EQ(mtar_read_header(&open.tar, &header), c.expected);
        if (c.expected == MTAR_ENAMETOOLONG) {
            // open.tar.header is the reader's own copy of the header, checked here because the
            // caller's header is not expected to be filled on failure.
            EXPECT_EQ(std::string(open.tar.header.name), too_long.substr(0, MTAR_PATH_MAX))
                << "the beginning is kept to name the entry";
        }
    }
}

// Names of exactly 100 bytes have no NUL in the record, so the reader must stop at the field's end
// and still return every byte.
TEST(MicrotarHeader, NamesFillingTheWholeFieldStayComplete) {
    const std::string name(100, 'n');
    const std::string link(100, 'l');
    Bytes archive;
    file_record(name, 0).linkname(link).seal().append_to(archive);
    append_end(archive);
    OpenTar open(archive);
    mtar_header_t header{};
    ASSERT_EQ(mtar_read_header(&open.tar, &header), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(header.name), name);
    EXPECT_EQ(std::string(header.linkname), link);
}

TEST(MicrotarHeader, DamagedRecordsAreRefused) {
    struct Case {
        const char* what;
        RawRecord record;
        int expected;
    };
    // "one changed byte" and "checksum that is not octal" alter the record after seal, so the
    // stored sum no longer matches. An unsealed record whose checksum field starts with NUL counts
    // as a null record rather than a bad checksum. The later cases are sealed correctly, so only
    // the faulty field is at issue.
    Case cases[] = {
        {"one changed byte after sealing",
         file_record("a", 0).seal().text(0, "b"),
         MTAR_EBADCHKSUM},
        {"checksum that is not octal", file_record("a", 0).seal().text(148, "9"), MTAR_EBADCHKSUM},
        {"checksum field starting with NUL",
         file_record("a", 0).text(148, std::string(1, '\0')),
         MTAR_ENULLRECORD},
        {"all zeros", RawRecord(), MTAR_ENULLRECORD},
        {"size that is not octal", file_record("a", 0).size("0000000008x").seal(), MTAR_EFAILURE},
        {"size beyond 32 bits", file_record("a", 0).size("77777777777").seal(), MTAR_ETOOLARGE},
        {"size of 8 GiB in base-256",
         file_record("a", 0).text(124, base256(12, int64_t{1} << 33)).seal(),
         MTAR_ETOOLARGE},
        {"negative size", file_record("a", 0).text(124, base256(12, -1)).seal(), MTAR_EFAILURE},
        {"owner beyond 32 bits",
         file_record("a", 0).text(108, base256(8, int64_t{1} << 32)).seal(),
         MTAR_EFAILURE},
        {"time beyond 64 bits",
         file_record("a", 0).text(136, std::string("\x80\x01") + std::string(10, '\0')).seal(),
         MTAR_EFAILURE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive;
        c.record.append_to(archive);
        append_end(archive);
        OpenTar open(archive);
        mtar_header_t header{};
        EXPECT_EQ(mtar_read_header(&open.tar, &header), c.expected);
        // Asking again gives the same answer without reading further.
        EXPECT_EQ(mtar_read_header(&open.tar, nullptr), c.expected);
        // mtar_next reports the same error rather than stepping past the bad record.
        EXPECT_EQ(mtar_next(&open.tar), c.expected);
    }
}

// ---- walking ----

Bytes three_entry_archive() {
    // The layout is: "first" at 0 with 700 bytes of data padded to 1024, "dir/" at 1536 with a NUL
    // size and no data, "dir/second" at 2048 with exactly one record of data, and the end at 3072.
    Bytes archive;
    file_record("first", 700).seal().append_to(archive);
    append_data(archive, std::string(700, '1'));
    RawRecord().name("dir/").mode("0000755").type('5').seal().append_to(archive);
    file_record("dir/second", 512).seal().append_to(archive);
    append_data(archive, std::string(512, '2'));
    append_end(archive);
    return archive;
}

TEST(MicrotarWalk, VisitsEveryEntryThenStopsAtTheNullRecord) {
    OpenTar open(three_entry_archive());
    std::vector<Visit> visits;
    EXPECT_EQ(mtar_foreach(&open.tar, record_visit, &visits), MTAR_ESUCCESS);
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].name, "first");
    EXPECT_EQ(visits[0].data, std::string(700, '1'));
    EXPECT_EQ(visits[1].name, "dir/");
    EXPECT_EQ(visits[1].type, unsigned{MTAR_TDIR});
    EXPECT_EQ(visits[2].data, std::string(512, '2'));
    // Walking, skipping and reading must move only forward.
    EXPECT_EQ(open.source.backward_seeks(), 0) << "a compressed source cannot seek back";

    // A second walk after rewinding sees the same entries.
    ASSERT_EQ(mtar_rewind(&open.tar), MTAR_ESUCCESS);
    std::vector<Visit> again;
    EXPECT_EQ(mtar_foreach(&open.tar, record_visit, &again), MTAR_ESUCCESS);
    EXPECT_EQ(again.size(), 3u);
}

TEST(MicrotarWalk, SkippingDataOrReadingPartOfItBothReachTheNextHeader) {
    OpenTar open(three_entry_archive());
    char piece[10];
    ASSERT_EQ(mtar_read_data(&open.tar, piece, sizeof(piece)), MTAR_ESUCCESS);
    // Ten of the 700 bytes are read, leaving 690, and mtar_next must skip those plus the 324 bytes
    // of padding to reach "dir/".
    EXPECT_EQ(mtar_data_remaining(&open.tar), 690u);
    ASSERT_EQ(mtar_next(&open.tar), MTAR_ESUCCESS);
    mtar_header_t header{};
    ASSERT_EQ(mtar_read_header(&open.tar, &header), MTAR_ESUCCESS);
    EXPECT_STREQ(header.name, "dir/");
    // The first call steps past "dir/", which has no data, and the second past the one data record
    // of "dir/second", reaching the end.
    ASSERT_EQ(mtar_next(&open.tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_next(&open.tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_read_header(&open.tar, &header), MTAR_ENULLRECORD);
    EXPECT_EQ(open.source.backward_seeks(), 0);
}

TEST(MicrotarWalk, ReadingMoreThanTheEntryHoldsFailsAndReadsNothing) {
    OpenTar open(three_entry_archive());
    std::string data(701, '\0');
    // A request larger than what remains fails before reading, so the count stays at 700 and the
    // full 700 can still be read.
    EXPECT_EQ(mtar_read_data(&open.tar, data.data(), 701), MTAR_EFAILURE);
    EXPECT_EQ(mtar_data_remaining(&open.tar), 700u);
    EXPECT_EQ(mtar_read_data(&open.tar, data.data(), 700), MTAR_ESUCCESS);
    EXPECT_EQ(data.substr(0, 700), std::string(700, '1'));
    EXPECT_EQ(mtar_read_data(&open.tar, data.data(), 1), MTAR_EFAILURE);
}

TEST(MicrotarWalk, CallbackResultStopsTheWalk) {
    OpenTar open(three_entry_archive());
    int calls = 0;
    // Returns 42 on the second call; mtar_foreach stops there and returns that value unchanged, so
    // the third entry is never visited.
    auto stop_at_second = [](mtar_t*, const mtar_header_t*, void* arg) {
        return ++*static_cast<int*>(arg) == 2 ? 42 : 0;
    };
    EXPECT_EQ(mtar_foreach(&open.tar, stop_at_second, &calls), 42);
    EXPECT_EQ(calls, 2);
}

TEST(MicrotarWalk, FindRewindsAndStopsAtTheEntry) {
    OpenTar open(three_entry_archive());
    // Two steps leave the position at "dir/second", so finding "first" must rewind.
    ASSERT_EQ(mtar_next(&open.tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_next(&open.tar), MTAR_ESUCCESS);
    mtar_header_t header{};
    ASSERT_EQ(mtar_find(&open.tar, "first", &header), MTAR_ESUCCESS);
    EXPECT_EQ(header.size, 700u);
    std::string data(700, '\0');
    // mtar_find leaves the position at the found entry's data.
    EXPECT_EQ(mtar_read_data(&open.tar, data.data(), 700), MTAR_ESUCCESS);
    EXPECT_EQ(data, std::string(700, '1'));
    EXPECT_EQ(mtar_find(&open.tar, "dir/second", &header), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_find(&open.tar, "missing", &header), MTAR_ENOTFOUND);
}

TEST(MicrotarWalk, SourceFailuresAreReported) {
    {
        OpenTar open(three_entry_archive());
        // A failed seek is reported by mtar_next, and the same error is returned again when the
        // header is asked for next.
        open.source.fail_seeks();
        EXPECT_EQ(mtar_next(&open.tar), MTAR_ESEEKFAIL);
        EXPECT_EQ(mtar_read_header(&open.tar, nullptr), MTAR_ESEEKFAIL);
    }
    {
        Bytes cut = three_entry_archive();
        // 812 bytes hold the first header and 300 of its 700 data bytes, so record_visit's reads
        // fail and nothing is recorded.
        cut.resize(512 + 300); // inside the first entry's data
        OpenTar open(cut);
        std::vector<Visit> visits;
        EXPECT_EQ(mtar_foreach(&open.tar, record_visit, &visits), MTAR_EREADFAIL);
        EXPECT_TRUE(visits.empty());
    }
    {
        OpenTar open(Bytes(100, 0)); // shorter than one record
        EXPECT_EQ(mtar_read_header(&open.tar, nullptr), MTAR_EREADFAIL);
    }
}

// ---- writing ----

TEST(MicrotarWrite, ArchiveReadsBackWithPaddingAndEnd) {
    // The expected size is a directory header, the file header, 1000 data bytes padded to 1024, a
    // header for an empty file, and 1024 end bytes from finalize.
    OpenTar open({}, MTAR_WRITE);
    const std::string content(1000, 'c');
    ASSERT_EQ(mtar_write_dir_header(&open.tar, "assets/"), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_file_header(&open.tar, "assets/data.bin", content.size()), MTAR_ESUCCESS);
    // Written in pieces of 333, 333 and 333, then 1, so the writer must track data across calls.
    for (size_t done = 0; done < content.size(); done += 333) {
        const unsigned piece = std::min<size_t>(333, content.size() - done);
        ASSERT_EQ(mtar_write_data(&open.tar, content.data() + done, piece), MTAR_ESUCCESS);
    }
    // A 100-byte name fills the name field exactly and is accepted; 101 bytes are refused below.
    ASSERT_EQ(mtar_write_file_header(&open.tar, std::string(100, 'e').c_str(), 0), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_finalize(&open.tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_close(&open.tar), MTAR_ESUCCESS);
    EXPECT_TRUE(open.source.closed());

    const Bytes archive = open.source.bytes();
    ASSERT_EQ(archive.size(), 512u + 512u + 1024u + 512u + 1024u);
    EXPECT_EQ(
        std::string(archive.begin() + 257, archive.begin() + 265),
        std::string(
            "ustar\0"
            "00",
            8
        )
    );
    // The file's data starts at 1024, so its padding is 1024 + 1000 up to 2048.
    for (size_t i = 1024 + 1000; i < 1024 + 1024; i++) {
        ASSERT_EQ(archive[i], 0) << "padding at " << i;
    }

    OpenTar reading(archive);
    std::vector<Visit> visits;
    ASSERT_EQ(mtar_foreach(&reading.tar, record_visit, &visits), MTAR_ESUCCESS);
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].type, unsigned{MTAR_TDIR});
    EXPECT_EQ(visits[1].data, content);
    EXPECT_EQ(visits[2].name, std::string(100, 'e'));
    mtar_header_t header{};
    ASSERT_EQ(mtar_find(&reading.tar, "assets/data.bin", &header), MTAR_ESUCCESS);
    // mtar_write_file_header gives files mode 0644 without being told.
    EXPECT_EQ(header.mode, 0644u);
}

TEST(MicrotarWrite, MisuseIsRefused) {
    OpenTar open({}, MTAR_WRITE);
    const std::string too_long(101, 'x');
    EXPECT_EQ(mtar_write_file_header(&open.tar, too_long.c_str(), 1), MTAR_EFAILURE);
    mtar_header_t odd{};
    odd.mode = 010000000; // eight octal digits do not fit
    EXPECT_EQ(mtar_write_header(&open.tar, &odd), MTAR_EFAILURE);
    EXPECT_TRUE(open.source.bytes().empty()) << "a refused header writes nothing";

    // The header promises 4 bytes. Writing 5 fails, and a new header or finalize fails until
    // exactly those 4 bytes are written.
    ASSERT_EQ(mtar_write_file_header(&open.tar, "f", 4), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&open.tar, "12345", 5), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_dir_header(&open.tar, "d"), MTAR_EFAILURE) << "data still owed";
    EXPECT_EQ(mtar_finalize(&open.tar), MTAR_EFAILURE) << "data still owed";
    // The archive is open for writing, so reading is refused.
    EXPECT_EQ(mtar_read_header(&open.tar, nullptr), MTAR_EFAILURE) << "not open for reading";
    EXPECT_EQ(mtar_write_data(&open.tar, "1234", 4), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_finalize(&open.tar), MTAR_ESUCCESS);

    OpenTar reading(open.source.bytes());
    EXPECT_EQ(mtar_write_file_header(&reading.tar, "f", 0), MTAR_EFAILURE)
        << "not open for writing";
}

TEST(MicrotarWrite, ShortWritesAreReported) {
    OpenTar open({}, MTAR_WRITE);
    // The source accepts 612 bytes: the 512-byte header fits, but 200 data bytes exceed the 100
    // left.
    open.source.fail_writes_after(512 + 100);
    ASSERT_EQ(mtar_write_file_header(&open.tar, "f", 200), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&open.tar, std::string(200, 'z').data(), 200), MTAR_EWRITEFAIL);
}

// ---- set-up and texts ----

TEST(MicrotarInit, NeedsTheOperationsItsAccessUses) {
    mtar_t tar{};
    MemorySource source;
    // Only the write operation is set; the other operations are null.
    const mtar_ops_t write_only = {nullptr, MemorySource::ops.write, nullptr, nullptr};
    // Reading needs operations that a null set or a write-only set cannot give, and an access
    // value that is neither read nor write is refused.
    EXPECT_EQ(mtar_init(&tar, MTAR_READ, nullptr, &source), MTAR_EFAILURE);
    EXPECT_EQ(mtar_init(&tar, MTAR_READ, &write_only, &source), MTAR_EFAILURE);
    EXPECT_EQ(
        mtar_init(&tar, static_cast<mtar_access_t>('a'), &MemorySource::ops, &source), MTAR_EFAILURE
    );
    // Writing needs only the write operation. Close succeeds once, and a second close on the
    // closed archive fails.
    EXPECT_EQ(mtar_init(&tar, MTAR_WRITE, &write_only, &source), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_close(&tar), MTAR_EFAILURE) << "already closed";
}

TEST(MicrotarStrerror, EveryCodeHasItsText) {
    // Numbers that are no known code, negative or positive, map to "unknown error".
    const std::pair<int, const char*> texts[] = {
        {MTAR_ESUCCESS, "success"},
        {MTAR_EFAILURE, "failure"},
        {MTAR_EOPENFAIL, "could not open"},
        {MTAR_EREADFAIL, "could not read"},
        {MTAR_EWRITEFAIL, "could not write"},
        {MTAR_ESEEKFAIL, "could not seek"},
        {MTAR_EBADCHKSUM, "bad checksum"},
        {MTAR_ENULLRECORD, "null record"},
        {MTAR_ENOTFOUND, "file not found"},
        {MTAR_ETOOLARGE, "entry too large"},
        {MTAR_ENAMETOOLONG, "name too long"},
        {-11, "unknown error"},
        {1, "unknown error"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_STREQ(mtar_strerror(code), text) << code;
    }
}

} // namespace
