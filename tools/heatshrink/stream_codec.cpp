/*
 * Drives the heatshrink encoder or decoder over whole FILE streams and counts the bytes in and out
 * in a CodecResult. Each public function allocates the library state with the requested sizes and
 * treats a null allocation as unusable sizes. It then runs the shared read, sink, poll and finish
 * loop through a small adapter struct, and frees the state. Compression writes the caller's prefix
 * before any encoded data and includes it in bytes_out.
 */
#include "stream_codec.h"

#include <array>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace {

// Size of both the read buffer and the poll output buffer in run; output larger than this is
// drained by polling again.
constexpr size_t kChunk = 4096;
// Passed to heatshrink_decoder_alloc as the decoder's input buffer size.
constexpr uint16_t kDecoderInputBuffer = 4096;

// On a short write, result becomes a failure that keeps its counts so far, and bytes_out grows
// only on success. A zero-size write skips fwrite, so an empty prefix never fails.
bool write_all(FILE* out, const uint8_t* data, size_t size, CodecResult& result) {
    if (size > 0 && fwrite(data, 1, size, out) != size) {
        result = {false, "cannot write the output", result.bytes_in, result.bytes_out};
        return false;
    }
    result.bytes_out += size;
    return true;
}

// Feeds the input through `sink` and drains `poll` after each piece, then finishes. The encoder
// and the decoder share this shape; only their functions and result codes differ.
template <typename Codec> CodecResult run(FILE* in, FILE* out, Codec& codec) {
    CodecResult result{true, {}, 0, 0};
    std::array<uint8_t, kChunk> input{};
    std::array<uint8_t, kChunk> output{};
    // Keeps polling and writing while the codec reports more pending output, and stops at the
    // first poll that does not return MORE.
    auto drain = [&]() {
        for (;;) {
            size_t produced = 0;
            const int polled = codec.poll(output.data(), output.size(), &produced);
            if (polled < 0) {
                result = {false, "internal error while polling", result.bytes_in, result.bytes_out};
                return false;
            }
            if (!write_all(out, output.data(), produced, result)) {
                return false;
            }
            if (!codec.poll_wants_more(polled)) {
                return true;
            }
        }
    };
    size_t count = 0;
    while ((count = fread(input.data(), 1, input.size(), in)) > 0) {
        result.bytes_in += count;
        size_t offset = 0;
        // sink may take only part of the piece when the codec's input is full, so a drain between
        // calls frees room. For example, if 1000 of 4096 bytes are taken, offset becomes 1000 and
        // the next sink gets the remaining 3096.
        while (offset < count) {
            size_t taken = 0;
            if (!codec.sink(input.data() + offset, count - offset, &taken)) {
                return {false, "internal error while sinking", result.bytes_in, result.bytes_out};
            }
            offset += taken;
            if (!drain()) {
                return result;
            }
        }
    }
    // fread returning 0 means either end of file or an error; only ferror tells them apart.
    if (ferror(in)) {
        return {false, "cannot read the input", result.bytes_in, result.bytes_out};
    }
    // Finishing flushes what the codec still holds; finish is called again after each drain until
    // it stops reporting MORE.
    while (codec.finish_wants_more()) {
        if (!drain()) {
            return result;
        }
    }
    return result;
}

struct Encoder {
    heatshrink_encoder* hse;
    bool sink(const uint8_t* data, size_t size, size_t* taken) {
        return heatshrink_encoder_sink(hse, data, size, taken) == HSER_SINK_OK;
    }
    int poll(uint8_t* out, size_t size, size_t* produced) {
        return heatshrink_encoder_poll(hse, out, size, produced);
    }
    static bool poll_wants_more(int polled) { return polled == HSER_POLL_MORE; }
    bool finish_wants_more() { return heatshrink_encoder_finish(hse) == HSER_FINISH_MORE; }
};

struct Decoder {
    heatshrink_decoder* hsd;
    bool sink(const uint8_t* data, size_t size, size_t* taken) {
        return heatshrink_decoder_sink(hsd, data, size, taken) == HSDR_SINK_OK;
    }
    int poll(uint8_t* out, size_t size, size_t* produced) {
        return heatshrink_decoder_poll(hsd, out, size, produced);
    }
    static bool poll_wants_more(int polled) { return polled == HSDR_POLL_MORE; }
    bool finish_wants_more() { return heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE; }
};

CodecResult bad_sizes() {
    return {false, "window must be 4 to 15 and look-ahead 3 to window - 1", 0, 0};
}

} // namespace

CodecResult stream_compress(
    FILE* in, FILE* out, uint8_t window_sz2, uint8_t lookahead_sz2, std::span<const uint8_t> prefix
) {
    // A null state is reported as bad sizes before the prefix is written, so unusable sizes leave
    // the output empty.
    Encoder encoder{heatshrink_encoder_alloc(window_sz2, lookahead_sz2)};
    if (encoder.hse == nullptr) {
        return bad_sizes();
    }
    CodecResult result{true, {}, 0, 0};
    if (write_all(out, prefix.data(), prefix.size(), result)) {
        const uint64_t prefix_size = result.bytes_out;
        // run starts from zero counts and replaces result, so the prefix length saved above is
        // added back afterwards.
        result = run(in, out, encoder);
        result.bytes_out += prefix_size;
    }
    heatshrink_encoder_free(encoder.hse);
    return result;
}

CodecResult stream_decompress(FILE* in, FILE* out, uint8_t window_sz2, uint8_t lookahead_sz2) {
    Decoder decoder{heatshrink_decoder_alloc(kDecoderInputBuffer, window_sz2, lookahead_sz2)};
    if (decoder.hsd == nullptr) {
        return bad_sizes();
    }
    CodecResult result = run(in, out, decoder);
    heatshrink_decoder_free(decoder.hsd);
    return result;
}
