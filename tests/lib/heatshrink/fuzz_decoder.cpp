// Arbitrary bytes as a compressed stream, with sizes and chunking taken from the first bytes:
// the decoder must stay inside its buffers, report sane counts and always come to an end.
// Whatever it produces must survive a round trip through the encoder.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace {

// Cap on decoded bytes. Sinking, draining and finishing all stop once the output reaches it, so a
// short stream of long back-references cannot make one run grow without bound. The cap can be
// passed by at most one poll buffer.
constexpr size_t kOutputLimit = 1 << 16;

// __builtin_trap aborts the process, so the fuzzer records a failed check as a crash.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Sinks whatever the encoder accepts and drains after every sink. Each drain polls into a 97-byte
// buffer until the result is no longer HSER_POLL_MORE.
std::vector<uint8_t> encode(uint8_t window, uint8_t lookahead, const std::vector<uint8_t>& input) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    std::vector<uint8_t> out;
    uint8_t buffer[97];
    size_t count = 0;
    auto drain = [&] {
        HSE_poll_res result;
        do {
            result = heatshrink_encoder_poll(hse, buffer, sizeof(buffer), &count);
            // Negative poll results are error codes. A count above the buffer size would mean the
            // encoder wrote past the buffer.
            check(result >= 0 && count <= sizeof(buffer));
            out.insert(out.end(), buffer, buffer + count);
        } while (result == HSER_POLL_MORE);
    };
    // The offset advances only by what each sink accepted, which may be less than was offered. The
    // drain that follows makes room for the next sink.
    for (size_t offset = 0; offset < input.size();) {
        size_t taken = 0;
        check(
            heatshrink_encoder_sink(hse, input.data() + offset, input.size() - offset, &taken) ==
            HSER_SINK_OK
        );
        offset += taken;
        drain();
    }
    // Finishing must reach a result other than MORE within two drains, or the run traps, so a
    // finish that never completes is caught.
    for (int rounds = 0; heatshrink_encoder_finish(hse) == HSER_FINISH_MORE; rounds++) {
        check(rounds < 2);
        drain();
    }
    heatshrink_encoder_free(hse);
    return out;
}

// Decodes `input` in pieces of `chunk` bytes into a buffer of `poll_size` bytes per poll.
std::vector<uint8_t> decode(
    uint8_t window,
    uint8_t lookahead,
    uint16_t buffer_size,
    size_t chunk,
    size_t poll_size,
    const uint8_t* input,
    size_t size
) {
    // The caller's sizes are always valid here (window 4..15, look-ahead 3..window-1, buffer
    // 1..64), so a null decoder is a failure.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(buffer_size, window, lookahead);
    check(hsd != nullptr);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(poll_size);
    size_t count = 0;
    auto drain = [&] {
        HSD_poll_res result;
        do {
            result = heatshrink_decoder_poll(hsd, buffer.data(), buffer.size(), &count);
            check(result >= 0 && count <= buffer.size());
            out.insert(out.end(), buffer.begin(), buffer.begin() + count);
        } while (result == HSDR_POLL_MORE && out.size() < kOutputLimit);
    };
    size_t offset = 0;
    while (offset < size && out.size() < kOutputLimit) {
        // The piece is the smaller of the rest and the chunk. For example, size 10, offset 8 and
        // chunk 5 give 2.
        const size_t piece = size - offset < chunk ? size - offset : chunk;
        size_t taken = 0;
        check(heatshrink_decoder_sink(hsd, input + offset, piece, &taken) == HSDR_SINK_OK);
        // Each sink, made after the previous drain, must accept at least one byte. A zero would
        // stall the loop, and a count above the piece would mean it read too far.
        check(taken > 0 && taken <= piece);
        offset += taken;
        drain();
    }
    // The finish loop also stops at the output cap, because decoded data may still be pending
    // there.
    for (int rounds = 0;
         out.size() < kOutputLimit && heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE;
         rounds++) {
        check(rounds < 2);
        drain();
    }
    heatshrink_decoder_free(hsd);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    // data[0] % 12 gives a window of 4..15. data[1] % (window - 3) gives a look-ahead of
    // 3..window-1; window 4 always yields 3. The input buffer is 1..64, the chunk 1..64 and the
    // poll size 1..32. data[1] and data[2] each feed two of these values.
    const auto window = static_cast<uint8_t>(4 + data[0] % 12);
    const auto lookahead = static_cast<uint8_t>(3 + data[1] % (window - 3));
    const uint16_t buffer_size = static_cast<uint16_t>(1 + data[2] % 64);
    const size_t chunk = 1 + data[2] / 4;
    const size_t poll_size = 1 + data[1] / 8;
    const std::vector<uint8_t> decoded =
        decode(window, lookahead, buffer_size, chunk, poll_size, data + 3, size - 3);
    // Only outputs of at most 16384 bytes are re-encoded. They are then decoded with fixed sizes
    // (buffer 64, chunk 61, poll 37) that differ from the fuzzed ones, and the result must match.
    if (decoded.size() <= 1 << 14) {
        const std::vector<uint8_t> encoded = encode(window, lookahead, decoded);
        check(decode(window, lookahead, 64, 61, 37, encoded.data(), encoded.size()) == decoded);
    }
    return 0;
}
