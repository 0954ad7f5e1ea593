// Streams over files of the real storage service: the line reader, the character search, seeks
// at the edges, the buffered stream's cache and delete-and-insert through the scratch file.

#include "toolbox_test_support.h"

#include <lib/toolbox/stream/buffered_file_stream.h>
#include <lib/toolbox/stream/file_stream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace toolbox_test;

namespace {

// Chooses between the plain file stream and the buffered one. Most tests run on both through
// StreamKinds.
enum class Kind { File, Buffered };

/// A stream of either kind over a file holding `content`.
class StreamFixture {
  public:
    // Writes content first and then opens the file as existing for read/write, so every case
    // starts from known bytes at position 0.
    StreamFixture(
        Kind kind, const std::string& content, const std::string& path = "/ext/stream_test.txt"
    )
        : kind_(kind), path_(path) {
        write_file(path, content);
        stream_ = kind == Kind::File ? file_stream_alloc(storage())
                                     : buffered_file_stream_alloc(storage());
        const bool opened =
            kind == Kind::File
                ? file_stream_open(stream_, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_EXISTING)
                : buffered_file_stream_open(
                      stream_, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_EXISTING
                  );
        EXPECT_TRUE(opened);
    }
    // Also removes the file, so cases that share the default path do not see each other's
    // leftovers.
    ~StreamFixture() {
        stream_free(stream_);
        storage_common_remove(storage(), path_.c_str());
    }
    Stream* operator*() const { return stream_; }
    /// Closes the stream (the service lets one handle at a time hold a path) and reads the file.
    std::string file_content() {
        EXPECT_TRUE(
            kind_ == Kind::File ? file_stream_close(stream_) : buffered_file_stream_close(stream_)
        );
        return read_file(path_);
    }

  private:
    Kind kind_;
    std::string path_;
    Stream* stream_;
};

// result is the return value of stream_read_line. At the end of the stream it is false and the
// returned text is empty.
std::string read_line(Stream* stream, bool* result) {
    KoviString* line = kovi_string_alloc();
    *result = stream_read_line(stream, line);
    std::string text = kovi_string_get_cstr(line);
    kovi_string_free(line);
    return text;
}

class StreamKinds : public testing::TestWithParam<Kind> {};

// The name generator adds the suffixes "File" and "Buffered" to the test names.
INSTANTIATE_TEST_SUITE_P(
    Both,
    StreamKinds,
    testing::Values(Kind::File, Kind::Buffered),
    [](const testing::TestParamInfo<Kind>& info) {
        return info.param == Kind::File ? "File" : "Buffered";
    }
);

TEST_P(StreamKinds, ReadLineDropsCarriageReturnsAndKeepsLineFeeds) {
    StreamFixture stream(GetParam(), "a\r\nb");
    bool result = false;
    // The carriage return is dropped from the text but still counted in the position, so the
    // stream stands at 3.
    EXPECT_EQ(read_line(*stream, &result), "a\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(stream_tell(*stream), 3u) << "left on b";
    EXPECT_EQ(read_line(*stream, &result), "b");
    EXPECT_TRUE(result);
    EXPECT_EQ(read_line(*stream, &result), "");
    EXPECT_FALSE(result);
}

TEST_P(StreamKinds, ReadLinePassesOverNulBytes) {
    // Built with an explicit length so the NUL bytes stay in the content. The reader skips them:
    // "a\0b\n" gives "ab\n".
    StreamFixture stream(GetParam(), std::string("a\0b\n\0\n", 6));
    bool result = false;
    EXPECT_EQ(read_line(*stream, &result), "ab\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(read_line(*stream, &result), "\n");
    EXPECT_TRUE(result);
}

TEST_P(StreamKinds, ReadLineAssemblesLongLinesAndStopsRightAfterTheLineFeed) {
    struct Case {
        std::string content;
        std::string first_line;
        size_t position_after;
    };
    const std::string long_line(100, 'x');
    const std::string chunk_line(31, 'y'); // its line feed is the 32nd byte: the last of a chunk
    // The position must end just after the line feed wherever the feed falls. 100 x's and a feed
    // leave the stream at 101, and "\n\nz" leaves it at 1.
    const Case cases[] = {
        {long_line + "\nrest", long_line + "\n", 101},
        {chunk_line + "\nrest", chunk_line + "\n", 32},
        {long_line, long_line, 100},
        {"\n\nz", "\n", 1},
    };
    for (const Case& c : cases) {
        StreamFixture stream(GetParam(), c.content);
        bool result = false;
        EXPECT_EQ(read_line(*stream, &result), c.first_line);
        EXPECT_TRUE(result);
        EXPECT_EQ(stream_tell(*stream), c.position_after) << c.content.size();
    }
}

TEST_P(StreamKinds, SeekToCharBackward) {
    // The 40 b's put the slash more than 32 bytes before the end of the 43-byte content.
    std::string content = "a/" + std::string(40, 'b') + "c";
    StreamFixture stream(GetParam(), content);

    EXPECT_FALSE(stream_seek_to_char(*stream, '/', StreamDirectionBackward)) << "from position 0";
    EXPECT_EQ(stream_tell(*stream), 0u);

    ASSERT_TRUE(stream_seek(*stream, 0, StreamOffsetFromEnd));
    EXPECT_TRUE(stream_seek_to_char(*stream, '/', StreamDirectionBackward))
        << "more than 32 bytes back";
    EXPECT_EQ(stream_tell(*stream), 1u);

    // From position 1 only byte 0, an 'a', is examined, so the search fails and the position
    // stays.
    EXPECT_FALSE(stream_seek_to_char(*stream, '/', StreamDirectionBackward))
        << "the byte at the position is not examined";
    EXPECT_EQ(stream_tell(*stream), 1u);
    EXPECT_TRUE(stream_seek_to_char(*stream, 'a', StreamDirectionBackward));
    EXPECT_EQ(stream_tell(*stream), 0u);
}

TEST_P(StreamKinds, SeekToCharForward) {
    StreamFixture stream(GetParam(), "xx" + std::string(70, '-') + "x!");
    // Two x's and 70 dashes put the next x at 72 and the '!' at 73, the last byte.
    EXPECT_TRUE(stream_seek_to_char(*stream, 'x', StreamDirectionForward))
        << "the current byte is skipped";
    EXPECT_EQ(stream_tell(*stream), 1u);
    EXPECT_TRUE(stream_seek_to_char(*stream, 'x', StreamDirectionForward));
    EXPECT_EQ(stream_tell(*stream), 72u);
    EXPECT_TRUE(stream_seek_to_char(*stream, '!', StreamDirectionForward));
    EXPECT_EQ(stream_tell(*stream), 73u);
    EXPECT_FALSE(stream_seek_to_char(*stream, 'x', StreamDirectionForward)) << "from the last byte";
    EXPECT_EQ(stream_tell(*stream), 73u);
    // An out-of-range direction value simply returns false.
    EXPECT_FALSE(stream_seek_to_char(*stream, 'x', static_cast<StreamDirection>(2)));
}

TEST_P(StreamKinds, SeekOutsideTheFileStopsAtTheNearestEnd) {
    StreamFixture stream(GetParam(), "0123456789");
    // A target outside the file moves to the nearest end and returns false: 11 in a 10-byte file
    // leaves 10, and 4 − 5 leaves 0.
    EXPECT_FALSE(stream_seek(*stream, 11, StreamOffsetFromStart));
    EXPECT_EQ(stream_tell(*stream), 10u);
    EXPECT_FALSE(stream_seek(*stream, -11, StreamOffsetFromEnd));
    EXPECT_EQ(stream_tell(*stream), 0u);
    EXPECT_TRUE(stream_seek(*stream, 4, StreamOffsetFromStart));
    EXPECT_FALSE(stream_seek(*stream, -5, StreamOffsetFromCurrent));
    EXPECT_EQ(stream_tell(*stream), 0u);
    EXPECT_TRUE(stream_seek(*stream, -3, StreamOffsetFromEnd));
    EXPECT_EQ(stream_tell(*stream), 7u);
}

TEST_P(StreamKinds, WriteReadBackAndClean) {
    StreamFixture stream(GetParam(), "");
    const std::string text = "hello, stream";
    EXPECT_EQ(
        stream_write(*stream, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        text.size()
    );
    EXPECT_EQ(stream_size(*stream), text.size());
    EXPECT_TRUE(stream_rewind(*stream));
    std::string back(text.size(), '\0');
    EXPECT_EQ(
        stream_read(*stream, reinterpret_cast<uint8_t*>(back.data()), back.size()), text.size()
    );
    EXPECT_EQ(back, text);
    EXPECT_TRUE(stream_eof(*stream));
    // Cleaning empties the file and resets the position to 0.
    stream_clean(*stream);
    EXPECT_EQ(stream_size(*stream), 0u);
    EXPECT_EQ(stream_tell(*stream), 0u);
}

TEST_P(StreamKinds, CopyCountsWholeChunksOnly) {
    StreamFixture from(GetParam(), std::string(1300, 'q'), "/ext/copy_from.txt");
    StreamFixture to(GetParam(), "", "/ext/copy_to.txt");
    // 1300 bytes hold one full 1000-byte chunk, so only the first call reports 1000.
    EXPECT_EQ(stream_copy(*from, *to, 1000), 1000u);
    EXPECT_EQ(stream_copy(*from, *to, 1000), 0u)
        << "300 bytes left: the partial chunk is not counted";
}

std::string delete_and_insert(
    Kind kind,
    const std::string& content,
    size_t position,
    size_t delete_size,
    const std::string& insert,
    size_t* new_position
) {
    // Each call builds its own fixture, so the cases share no stream or position.
    StreamFixture stream(kind, content);
    EXPECT_TRUE(stream_seek(*stream, static_cast<int32_t>(position), StreamOffsetFromStart));
    // The insert callback gets the scratch stream and the context, here the string. It succeeds
    // only if every byte of the string is written.
    auto write = [](Stream* scratch, const void* context) {
        const auto* text = static_cast<const std::string*>(context);
        return stream_write(
                   scratch, reinterpret_cast<const uint8_t*>(text->data()), text->size()
               ) == text->size();
    };
    EXPECT_TRUE(stream_delete_and_insert(*stream, delete_size, write, &insert));
    *new_position = stream_tell(*stream);
    // file_content closes the stream before reading the file, as the service requires.
    return stream.file_content();
}

TEST_P(StreamKinds, DeleteAndInsert) {
    struct Case {
        size_t position;
        size_t delete_size;
        std::string insert;
        std::string expected;
        size_t new_position;
    };
    // In the first case, 2 bytes deleted at 3 remove "de", and "XYZ" takes their place.
    const Case cases[] = {
        {3, 2, "XYZ", "abcXYZfgh", 6},
        {0, 0, ">", ">abcdefgh", 1},
        {8, 0, "<", "abcdefgh<", 9},
        {5, 100, "", "abcde", 5}, // past the end: deletes only to the end
        {2, 6, "--", "ab--", 4},
    };
    for (const Case& c : cases) {
        size_t new_position = 0;
        EXPECT_EQ(
            delete_and_insert(
                GetParam(), "abcdefgh", c.position, c.delete_size, c.insert, &new_position
            ),
            c.expected
        );
        EXPECT_EQ(new_position, c.new_position) << c.expected;
    }
    // Once all cases have run, no file with ".scratch" in its name may remain in /ext.
    for (const std::string& name : list_dir("/ext")) {
        EXPECT_EQ(name.find(".scratch"), std::string::npos) << name << " left behind";
    }
}

TEST_P(StreamKinds, DeleteAndInsertLeavesNoScratchFileWhenTheInsertFails) {
    StreamFixture stream(GetParam(), "keep me");
    ASSERT_TRUE(stream_seek(*stream, 2, StreamOffsetFromStart));
    // Writes some bytes and then fails, so that partial scratch content has to be thrown away.
    auto failing = [](Stream* scratch, const void*) {
        stream_write(scratch, reinterpret_cast<const uint8_t*>("junk"), 4);
        return false;
    };
    EXPECT_FALSE(stream_delete_and_insert(*stream, 3, failing, nullptr));
    EXPECT_EQ(stream.file_content(), "keep me") << "the source is untouched";
    for (const std::string& name : list_dir("/ext")) {
        EXPECT_EQ(name.find(".scratch"), std::string::npos) << name << " left behind";
    }
}

TEST(BufferedStream, SeekBackOneByteIsServedFromTheCache) {
    StreamFixture stream(Kind::Buffered, "0123456789");
    uint8_t byte = 0;
    ASSERT_EQ(stream_read(*stream, &byte, 1), 1u);
    // The counter is created after the first read, so only requests made from here on are expected
    // to count.
    FileRequestCounter counter;
    // Going back one byte from position 1 stays inside the cached block.
    EXPECT_TRUE(stream_seek(*stream, -1, StreamOffsetFromCurrent));
    EXPECT_EQ(counter.count(), 0u) << "no storage request";
    ASSERT_EQ(stream_read(*stream, &byte, 1), 1u);
    EXPECT_EQ(byte, '0');
    EXPECT_EQ(counter.count(), 0u);
}

TEST(BufferedStream, ReadsLinesWithOneRequestPerBlock) {
    // Lines of 32 bytes: every chunk of the line reader ends exactly at a line feed.
    std::string content;
    for (int i = 0; i < 100; i++) {
        char line[33];
        // "%-31d\n" left-justifies the number in 31 characters and adds a feed: 32 bytes per line,
        // 3200 bytes in all.
        std::snprintf(line, sizeof(line), "%-31d\n", i);
        content += line;
    }
    StreamFixture stream(Kind::Buffered, content);
    FileRequestCounter counter;
    bool result = true;
    int lines = 0;
    while (!read_line(*stream, &result).empty()) {
        lines++;
    }
    EXPECT_EQ(lines, 100);
    // 3200 bytes span 4 blocks of 1024, so 5 requests are expected, the final empty read included.
    const uint32_t blocks = static_cast<uint32_t>((content.size() + 1023) / 1024);
    EXPECT_EQ(counter.count(), blocks + 1)
        << "one read per 1024-byte block and the final empty read";
}

TEST(BufferedStream, WritesBehindTheCacheKeepPositionAndContent) {
    StreamFixture stream(Kind::Buffered, "0123456789");
    ASSERT_TRUE(stream_seek(*stream, 2, StreamOffsetFromStart));
    uint8_t buffer[3];
    // Reading bytes 2 to 4 leaves the position at 5. "ab" then overwrites bytes 5 and 6, moving
    // the position to 7.
    ASSERT_EQ(stream_read(*stream, buffer, 3), 3u);
    EXPECT_EQ(stream_write(*stream, reinterpret_cast<const uint8_t*>("ab"), 2), 2u);
    EXPECT_EQ(stream_tell(*stream), 7u);
    // The read after the write must return "789", the bytes that follow the written ones.
    ASSERT_EQ(stream_read(*stream, buffer, 3), 3u) << "a read after a write flushes first";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "789");
    EXPECT_TRUE(buffered_file_stream_sync(*stream));

    const std::string big(2500, 'w');
    ASSERT_TRUE(stream_seek(*stream, 0, StreamOffsetFromEnd));
    EXPECT_EQ(
        stream_write(*stream, reinterpret_cast<const uint8_t*>(big.data()), big.size()), big.size()
    );
    // 10 + 2500 = 2510. The size must include bytes that are still held in the cache.
    EXPECT_EQ(stream_size(*stream), 10 + big.size()) << "counts the bytes still in the cache";
    // The earlier write replaced "56" with "ab", and the 2500 w's follow the original end.
    EXPECT_EQ(stream.file_content(), "01234ab789" + big);
}

} // namespace
