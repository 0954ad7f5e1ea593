/*
 * Runs the heatshrink encoder or decoder over a whole buffer with the test's chunk sizes, turning
 * each misbehaviour into a test failure rather than an abort. encode and decode have the same
 * shape: sink at most chunking.sink bytes, drain all output with polls of chunking.poll bytes, and
 * repeat until all input is taken. They then call finish and drain until it reports done. drain
 * guards every poll loop against output that never comes. Each function allocates its own state
 * and frees it before returning the output gathered so far.
 */
#include "codec.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace codec {
namespace {

// Every poll either makes output or reports that it needs something else: a poll that keeps
// asking to be called without producing anything would be an endless loop in a caller.
constexpr int kMaxIdlePolls = 2;

// Appends each poll's output and keeps polling while the result equals more. It returns true when
// the final result is non-negative and false for a negative one. Only consecutive empty polls that
// still return more count as idle: the third one in a row (idle 3 > 2) fails.
template <typename Poll>
bool drain(Poll poll, int more, size_t poll_size, std::vector<uint8_t>& out) {
    std::vector<uint8_t> buffer(poll_size);
    int idle = 0;
    for (;;) {
        size_t produced = 0;
        const int result = poll(buffer.data(), buffer.size(), &produced);
        // Checked before the produced bytes are copied from the buffer.
        EXPECT_LE(produced, buffer.size());
        out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
        if (result != more) {
            return result >= 0;
        }
        idle = produced == 0 ? idle + 1 : 0;
        if (idle > kMaxIdlePolls) {
            ADD_FAILURE() << "poll keeps asking for more without producing output";
            return false;
        }
    }
}

} // namespace

std::vector<uint8_t> encode(Params params, const std::vector<uint8_t>& input, Chunking chunking) {
    std::vector<uint8_t> out;
    heatshrink_encoder* hse = heatshrink_encoder_alloc(params.window_sz2, params.lookahead_sz2);
    if (hse == nullptr) {
        ADD_FAILURE() << "encoder alloc failed";
        return out;
    }
    auto poll = [hse](uint8_t* buffer, size_t size, size_t* produced) {
        return static_cast<int>(heatshrink_encoder_poll(hse, buffer, size, produced));
    };
    size_t offset = 0;
    while (offset < input.size()) {
        // sink may take fewer bytes than offered, so offset advances by taken. With 1000 input
        // bytes and sink 256, fully taken pieces are 256, 256, 256 and 232.
        const size_t piece = std::min(chunking.sink, input.size() - offset);
        size_t taken = 0;
        const HSE_sink_res sunk =
            heatshrink_encoder_sink(hse, input.data() + offset, piece, &taken);
        // Draining after every sink empties the encoder's output, so the next sink has room.
        if (sunk != HSER_SINK_OK || !drain(poll, HSER_POLL_MORE, chunking.poll, out)) {
            ADD_FAILURE() << "encoder failed at input offset " << offset;
            break;
        }
        offset += taken;
    }
    // finish is tried up to three times. A third MORE (rounds 2) fails, so at most two drains
    // follow it.
    for (int rounds = 0;; rounds++) {
        const HSE_finish_res finished = heatshrink_encoder_finish(hse);
        if (finished == HSER_FINISH_DONE) {
            break;
        }
        if (finished != HSER_FINISH_MORE || rounds > 1 ||
            !drain(poll, HSER_POLL_MORE, chunking.poll, out)) {
            ADD_FAILURE() << "encoder does not finish";
            break;
        }
    }
    heatshrink_encoder_free(hse);
    return out;
}

std::vector<uint8_t> decode(
    Params params, const std::vector<uint8_t>& input, Chunking chunking, uint16_t input_buffer_size
) {
    std::vector<uint8_t> out;
    // input_buffer_size is the decoder's own input buffer, so a sink can take fewer bytes than the
    // piece offered.
    heatshrink_decoder* hsd =
        heatshrink_decoder_alloc(input_buffer_size, params.window_sz2, params.lookahead_sz2);
    if (hsd == nullptr) {
        ADD_FAILURE() << "decoder alloc failed";
        return out;
    }
    auto poll = [hsd](uint8_t* buffer, size_t size, size_t* produced) {
        return static_cast<int>(heatshrink_decoder_poll(hsd, buffer, size, produced));
    };
    size_t offset = 0;
    while (offset < input.size()) {
        const size_t piece = std::min(chunking.sink, input.size() - offset);
        size_t taken = 0;
        const HSD_sink_res sunk =
            heatshrink_decoder_sink(hsd, input.data() + offset, piece, &taken);
        // Output has just been drained. If a sink still takes nothing, offset would never advance
        // and the loop would not end.
        if (sunk != HSDR_SINK_OK || taken == 0 ||
            !drain(poll, HSDR_POLL_MORE, chunking.poll, out)) {
            ADD_FAILURE() << "decoder failed at input offset " << offset;
            break;
        }
        offset += taken;
    }
    // Same bound as in encode: at most two drains after finish reports MORE.
    for (int rounds = 0;; rounds++) {
        const HSD_finish_res finished = heatshrink_decoder_finish(hsd);
        if (finished == HSDR_FINISH_DONE) {
            break;
        }
        if (finished != HSDR_FINISH_MORE || rounds > 1 ||
            !drain(poll, HSDR_POLL_MORE, chunking.poll, out)) {
            ADD_FAILURE() << "decoder does not finish";
            break;
        }
    }
    heatshrink_decoder_free(hsd);
    return out;
}

} // namespace codec
