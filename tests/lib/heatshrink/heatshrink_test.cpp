/*
 * Unit tests for the heatshrink encoder and decoder. Parameterised round trips run through codec's
 * whole-buffer helpers over several size pairs, sample kinds and chunkings, and require encoding
 * to be identical however the input is split. BitWriter builds streams bit by bit without the
 * encoder, so decoding is checked against the bit format itself, including overlapping copies, the
 * widest fields, references before the start and truncated items. Other tests call the C API
 * directly to check input-full and output-full behaviour, reset, the window edge, allocation
 * limits, and how null arguments and misuse are reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "codec.h"
#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec::Chunking;
using codec::Params;
using sample_data::Kind;

// Copies the characters of text as bytes, without a terminator.
Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Builds a compressed stream item by item, most significant bit first, independently of the
// encoder under test.
class BitWriter {
  public:
    // params set the widths of a back-reference's distance and count fields.
    explicit BitWriter(Params params) : params_(params) {}

    // A literal is a 1 tag bit followed by the 8 bits of the byte.
    BitWriter& literal(uint8_t byte) {
        put(1, 1);
        put(byte, 8);
        return *this;
    }

    // A back-reference is a 0 tag bit, then distance-1 in window_sz2 bits and count-1 in
    // look-ahead bits. Both arguments must be at least 1. With {8, 4}, backref(1, 9) writes 0,
    // 00000000, 1000, which is 13 bits.
    BitWriter& backref(unsigned distance, unsigned count) {
        put(0, 1);
        put(distance - 1, params_.window_sz2);
        put(count - 1, params_.lookahead_sz2);
        return *this;
    }

    // Writes arbitrary bits, used to build items that stop partway.
    BitWriter& raw(unsigned value, unsigned bits) {
        put(value, bits);
        return *this;
    }

    // Pads the last byte with zero bits.
    Bytes bytes() const { return bytes_; }

  private:
    // Writes the low `bits` bits of value, most significant first. A zero byte is appended at each
    // byte boundary, and the bit is set at 0x80 >> (bit_count_ % 8). For example, literal(0x41) on
    // an empty writer gives 0xA0 followed by 0x80.
    void put(unsigned value, unsigned bits) {
        for (unsigned i = bits; i > 0; i--) {
            if (bit_count_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if ((value >> (i - 1)) & 1) {
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_count_ % 8));
            }
            bit_count_++;
        }
    }

    Params params_;
    Bytes bytes_;
    // Total bits written; bytes_ always holds bit_count_ / 8 bytes, rounded up.
    size_t bit_count_ = 0;
};

// 1 MiB pieces are larger than any input here, so each sink and poll handles everything at once.
constexpr Chunking kWhole{1 << 20, 1 << 20};

// ---- round trips ----

constexpr Params kRoundTripParams[] = {
    {8, 4}, {10, 5}, {11, 4}, {13, 4}, {4, 3}, {15, 8}, {15, 14}};
constexpr Kind kKinds[] = {Kind::Text, Kind::Random, Kind::Firmware};
// The chunkings range from single bytes to pieces larger than the 40000-byte samples, with poll
// sizes that do not divide the sink sizes.
constexpr Chunking kOddChunkings[] = {{1, 1}, {7, 13}, {61, 509}, {4099, 3}, {1000003, 77}};
constexpr size_t kSampleSize = 40000;

class HeatshrinkRoundTrip : public ::testing::TestWithParam<std::tuple<Params, Kind>> {};

TEST_P(HeatshrinkRoundTrip, DecodesToTheInputAndEncodesAlikeWhateverTheChunks) {
    const auto [params, kind] = GetParam();
    const Bytes input = sample_data::make(kind, kSampleSize);
    // The whole-buffer encoding serves as the reference that every other chunking must reproduce
    // byte for byte.
    const Bytes reference = codec::encode(params, input, kWhole);
    ASSERT_FALSE(reference.empty());
    for (const Chunking chunking : kOddChunkings) {
        SCOPED_TRACE(testing::Message() << "sink " << chunking.sink << ", poll " << chunking.poll);
        // The encoder waits for a full look-ahead before it decides, so how the input arrives
        // must not change a single output bit.
        EXPECT_EQ(codec::encode(params, input, chunking), reference);
        EXPECT_EQ(codec::decode(params, reference, chunking), input);
    }
    // A literal costs 9 bits, so nothing grows by more than an eighth (plus the padding byte).
    EXPECT_LE(reference.size(), input.size() + input.size() / 8 + 1);
    // A 16-byte window is too short for the repeats of these samples; from 256 bytes on they show.
    if (kind != Kind::Random && params.window_sz2 >= 8) {
        // Among the parameter sets, only {4, 3} is exempt.
        EXPECT_LT(reference.size(), input.size()) << "repeats are not found";
    }
}

std::string round_trip_name(const testing::TestParamInfo<std::tuple<Params, Kind>>& info) {
    const auto [params, kind] = info.param;
    return std::string(sample_data::kind_name(kind)) + "_w" + std::to_string(params.window_sz2) +
           "_l" + std::to_string(params.lookahead_sz2);
}

// Seven size pairs times three kinds give 21 cases.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    HeatshrinkRoundTrip,
    testing::Combine(testing::ValuesIn(kRoundTripParams), testing::ValuesIn(kKinds)),
    round_trip_name
);

// The inputs are empty, one byte, a long zero run, three equal bytes, and two long runs split by
// one different byte. Encoding uses 17/5 pieces and decoding 3/11, so the two sides never split
// the data alike.
TEST(HeatshrinkRoundTrip, LongRunsAndTinyInputs) {
    const Bytes cases[] = {
        {},
        {0x41},
        Bytes(100000, 0x00),
        Bytes(3, 0xFF),
        bytes_of(std::string(5000, 'a') + "b" + std::string(5000, 'a')),
    };
    for (const Params params : kRoundTripParams) {
        for (const Bytes& input : cases) {
            SCOPED_TRACE(
                testing::Message() << "w" << int(params.window_sz2) << " size " << input.size()
            );
            const Bytes encoded = codec::encode(params, input, {17, 5});
            EXPECT_EQ(codec::decode(params, encoded, {3, 11}), input);
        }
    }
}

// ---- the bit format ----

TEST(HeatshrinkFormat, SingleLiteralIsTagAndBytePaddedWithZeros) {
    // 1 01000001 then seven zero bits.
    EXPECT_EQ(codec::encode({8, 4}, {0x41}, kWhole), (Bytes{0xA0, 0x80}));
    // Empty input gives no bytes at all, not even a padding byte.
    EXPECT_TRUE(codec::encode({8, 4}, {}, kWhole).empty());
}

TEST(HeatshrinkFormat, KnownStreamOfAPublishedExample) {
    // "this is a test" at window 8, look-ahead 4, as shown in a decoder's documentation.
    const Bytes published = {
        0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08, 0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};
    // The published bytes are checked in both directions: they must decode to the text, and
    // encoding the text must reproduce them exactly.
    EXPECT_EQ(codec::decode({8, 4}, published, kWhole), bytes_of("this is a test"));
    EXPECT_EQ(codec::encode({8, 4}, bytes_of("this is a test"), kWhole), published);
}

// A named stream with the sizes it was written for and the output it must decode to.
struct DecodeCase {
    const char* name;
    Params params;
    Bytes stream;
    Bytes expected;
};

TEST(HeatshrinkDecoder, HandBuiltStreams) {
    const Params p84{8, 4};
    const Params p13{13, 4};
    const Params p1514{15, 14};
    const DecodeCase cases[] = {
        {"literals", p84, BitWriter(p84).literal('h').literal('i').bytes(), bytes_of("hi")},
        {"overlapping copy repeats the last byte",
         p84,
         BitWriter(p84).literal('a').backref(1, 9).bytes(),
         bytes_of("aaaaaaaaaa")},
        {"longest count of the look-ahead",
         p84,
         BitWriter(p84).literal('x').backref(1, 16).bytes(),
         Bytes(17, 'x')},
        {"distance beyond eight bits",
         p13,
         BitWriter(p13)
             .literal('q')
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .backref(1, 16)
             .literal('z')
             .backref(289, 2)
             .bytes(),
         [] {
             // One 'q' and 18 copies of 16 give 289 'q's. 'z' follows at position 289. A distance
             // of 289 from position 290 points back to position 1, copying "qq". 289 needs more
             // than 8 bits, so the 13-bit field is used.
             Bytes expected(289, 'q');
             expected.push_back('z');
             expected.push_back('q');
             expected.push_back('q');
             return expected;
         }()},
        {"widest fields: a 30-bit item spread over five bytes",
         p1514,
         BitWriter(p1514).literal('v').literal('w').backref(2, 3).backref(5, 16384).bytes(),
         [] {
             // After "vw", backref(2, 3) copies "vwv". Each of the next 16384 bytes equals the one
             // five back; the count of 16384 fills all 14 look-ahead bits as 16383.
             Bytes expected = bytes_of("vwvwv");
             for (size_t i = 0; i < 16384; i++) {
                 expected.push_back(expected[expected.size() - 5]);
             }
             return expected;
         }()},
        {"reference before the start reads zeros",
         p84,
         BitWriter(p84).literal('k').backref(3, 2).bytes(),
         Bytes{'k', 0, 0}},
        {"an item cut short yields nothing",
         p84,
         BitWriter(p84).literal('o').raw(1, 1).raw(5, 3).bytes(),
         bytes_of("o")},
        {"a back-reference cut short yields nothing",
         p13,
         BitWriter(p13).literal('o').raw(0, 1).raw(0x1FFF, 13).bytes(),
         bytes_of("o")},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codec::decode(c.params, c.stream, kWhole), c.expected);
        // The last argument is the decoder's input buffer size, here 1 byte.
        EXPECT_EQ(codec::decode(c.params, c.stream, {1, 1}, 1), c.expected);
    }
}

TEST(HeatshrinkDecoder, FullInputBufferRefusesUntilPolled) {
    // A 4-byte input buffer. The four literals take 36 bits, which is 5 bytes.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, 8, 4);
    ASSERT_NE(hsd, nullptr);
    const Bytes stream =
        BitWriter({8, 4}).literal('a').literal('b').literal('c').literal('d').bytes();
    size_t taken = 0;
    EXPECT_EQ(heatshrink_decoder_sink(hsd, stream.data(), stream.size(), &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 4u);
    // With the buffer full and nothing polled, the second sink is refused and takes nothing.
    EXPECT_EQ(
        heatshrink_decoder_sink(hsd, stream.data() + 4, stream.size() - 4, &taken), HSDR_SINK_FULL
    );
    EXPECT_EQ(taken, 0u);

    uint8_t out[8] = {};
    size_t produced = 0;
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof(out), &produced), HSDR_POLL_EMPTY);
    // Three literals use 27 bits; the remaining 5 bits are not a whole item.
    EXPECT_EQ(produced, 3u); // 32 bits hold three 9-bit literals
    // finish reports DONE here even though bits are pending, because no more input is queued.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    EXPECT_EQ(
        heatshrink_decoder_sink(hsd, stream.data() + 4, stream.size() - 4, &taken), HSDR_SINK_OK
    );
    EXPECT_EQ(taken, stream.size() - 4);
    // The extra byte completes 'd', so finish reports MORE until that byte is polled.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out + 3, sizeof(out) - 3, &produced), HSDR_POLL_EMPTY);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    heatshrink_decoder_free(hsd);
}

TEST(HeatshrinkDecoder, FullOutputBufferKeepsTheRestForTheNextPoll) {
    // 'r' plus a copy of 16 gives 17 bytes, more than the 10-byte output buffer can take in one
    // poll.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(16, 8, 4);
    ASSERT_NE(hsd, nullptr);
    const Bytes stream = BitWriter({8, 4}).literal('r').backref(1, 16).bytes();
    size_t taken = 0;
    ASSERT_EQ(heatshrink_decoder_sink(hsd, stream.data(), stream.size(), &taken), HSDR_SINK_OK);
    uint8_t out[10];
    size_t produced = 0;
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof(out), &produced), HSDR_POLL_MORE);
    EXPECT_EQ(produced, 10u);
    // finish reports MORE while decoded bytes are still waiting to be polled.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof(out), &produced), HSDR_POLL_EMPTY);
    EXPECT_EQ(produced, 7u);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    heatshrink_decoder_free(hsd);
}

TEST(HeatshrinkDecoder, ResetForgetsTheWindowAndPendingBits) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, 8, 4);
    ASSERT_NE(hsd, nullptr);
    // 'm', 'n', then a single 1 bit, which starts a literal that never completes.
    const Bytes first = BitWriter({8, 4}).literal('m').literal('n').raw(1, 1).bytes();
    size_t count = 0;
    uint8_t out[16];
    ASSERT_EQ(heatshrink_decoder_sink(hsd, first.data(), first.size(), &count), HSDR_SINK_OK);
    ASSERT_EQ(heatshrink_decoder_poll(hsd, out, sizeof(out), &count), HSDR_POLL_EMPTY);
    ASSERT_EQ(count, 2u);

    heatshrink_decoder_reset(hsd);
    // From position 1, distance 2 reaches before the start and gives 0, then 'p'. With 'm' or 'n'
    // still in the window, or the stray bit still pending, the output would differ.
    const Bytes second = BitWriter({8, 4}).literal('p').backref(2, 2).bytes();
    ASSERT_EQ(heatshrink_decoder_sink(hsd, second.data(), second.size(), &count), HSDR_SINK_OK);
    ASSERT_EQ(heatshrink_decoder_poll(hsd, out, sizeof(out), &count), HSDR_POLL_EMPTY);
    EXPECT_EQ(Bytes(out, out + count), (Bytes{'p', 0, 'p'}));
    heatshrink_decoder_free(hsd);
}

// ---- the window edge, seen from both sides ----

TEST(HeatshrinkWindow, RepeatExactlyOneWindowBackIsFoundOneByteFurtherIsNot) {
    // At window 8 a reference reaches back at most 256 bytes. Doubling a random block of 256 puts
    // the repeat just in reach; a block of 257 puts it one byte beyond.
    const Params params{8, 4};
    for (const size_t block : {size_t{256}, size_t{257}}) {
        SCOPED_TRACE(block);
        Bytes input = sample_data::make(Kind::Random, block, 7);
        input.insert(input.end(), input.begin(), input.end());
        const Bytes encoded = codec::encode(params, input, kWhole);
        EXPECT_EQ(codec::decode(params, encoded, {5, 3}), input);
        // For 257: 514 bytes at 9 bits each round up to 579 bytes, and 95% of that is 550.
        const size_t literals_only = (input.size() * 9 + 7) / 8;
        if (block == 256) {
            // The second copy is 16 back-references of 13 bits.
            EXPECT_LE(encoded.size(), (block * 9 + 16 * 13 + 7) / 8);
        } else {
            EXPECT_GE(encoded.size(), literals_only * 95 / 100);
        }
    }
}

// ---- allocation and misuse ----

TEST(HeatshrinkAlloc, AcceptsOnlyValidSizes) {
    struct Case {
        uint8_t window;
        uint8_t lookahead;
        bool valid;
    };
    // The cases cover both limits of each size, one step past each, and all zeros.
    const Case cases[] = {
        {4, 3, true},
        {15, 14, true},
        {8, 4, true},
        {13, 4, true},
        {3, 2, false},
        {16, 4, false},
        {8, 2, false},
        {8, 8, false},
        {8, 9, false},
        {0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.window) << "/" << int(c.lookahead));
        heatshrink_encoder* hse = heatshrink_encoder_alloc(c.window, c.lookahead);
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(32, c.window, c.lookahead);
        EXPECT_EQ(hse != nullptr, c.valid);
        EXPECT_EQ(hsd != nullptr, c.valid);
        // The free functions also receive the null pointers returned for rejected sizes.
        heatshrink_encoder_free(hse);
        heatshrink_decoder_free(hsd);
    }
    // A zero-byte input buffer is rejected even when the sizes are valid.
    EXPECT_EQ(heatshrink_decoder_alloc(0, 8, 4), nullptr);
}

TEST(HeatshrinkMisuse, NullArgumentsAreReported) {
    uint8_t buffer[4] = {};
    size_t count = 0;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, buffer, 1, &count), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, buffer, 1, &count), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_sink(nullptr, buffer, 1, &count), HSER_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_poll(nullptr, buffer, 1, &count), HSER_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_finish(nullptr), HSER_FINISH_ERROR_NULL);

    // A valid encoder or decoder with a null buffer or count pointer must also report the null
    // error.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(8, 8, 4);
    heatshrink_encoder* hse = heatshrink_encoder_alloc(8, 4);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, nullptr, 1, &count), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, buffer, 1, nullptr), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_sink(hse, buffer, 1, nullptr), HSER_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_poll(hse, nullptr, 1, &count), HSER_POLL_ERROR_NULL);
    heatshrink_decoder_free(hsd);
    heatshrink_encoder_free(hse);
}

TEST(HeatshrinkMisuse, EncoderRefusesInputWhenFullOrFinished) {
    // Window 4 (16 bytes) and look-ahead 3.
    heatshrink_encoder* hse = heatshrink_encoder_alloc(4, 3);
    ASSERT_NE(hse, nullptr);
    const Bytes input(40, 'w');
    size_t taken = 0;
    EXPECT_EQ(heatshrink_encoder_sink(hse, input.data(), input.size(), &taken), HSER_SINK_OK);
    EXPECT_EQ(taken, 16u); // one window of input
    // Sinking again before polling is reported as misuse, not as a full buffer.
    EXPECT_EQ(
        heatshrink_encoder_sink(hse, input.data(), input.size(), &taken), HSER_SINK_ERROR_MISUSE
    );

    uint8_t out[64];
    size_t produced = 0;
    EXPECT_EQ(heatshrink_encoder_poll(hse, out, sizeof(out), &produced), HSER_POLL_EMPTY);
    EXPECT_EQ(heatshrink_encoder_sink(hse, input.data(), input.size(), &taken), HSER_SINK_OK);
    EXPECT_GT(taken, 0u);

    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_MORE);
    // Once finish has been called, further input is misuse until a reset.
    EXPECT_EQ(heatshrink_encoder_sink(hse, input.data(), 1, &taken), HSER_SINK_ERROR_MISUSE);
    EXPECT_EQ(heatshrink_encoder_poll(hse, out, sizeof(out), &produced), HSER_POLL_EMPTY);
    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_DONE);

    // After a reset the same encoder takes a new stream.
    heatshrink_encoder_reset(hse);
    EXPECT_EQ(heatshrink_encoder_sink(hse, input.data(), 1, &taken), HSER_SINK_OK);
    heatshrink_encoder_free(hse);
}

} // namespace
