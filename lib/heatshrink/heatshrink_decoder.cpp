#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

#include "heatshrink_parameters.h"

namespace {

enum class State : uint8_t {
    Tag,          // expecting the tag bit
    Literal,      // expecting the 8 bits of a literal
    BackrefIndex, // expecting the distance field
    BackrefCount, // expecting the count field
    YieldBackref, // copying from the window
};

constexpr int kNoBits = -1;

} // namespace

struct heatshrink_decoder {
    uint8_t* input;  // input_buffer_size bytes, right after this structure
    uint8_t* window; // 2^window_sz2 bytes of the most recent output, after the input buffer
    uint16_t input_buffer_size;
    uint16_t input_size;  // bytes in `input`
    uint16_t input_index; // next byte of `input` to take into `bits`
    uint16_t head_index;  // where the next output byte goes in `window`
    uint16_t backref_distance;
    uint16_t backref_remaining;
    uint32_t bits; // not yet used bits of the input, the oldest one highest
    uint8_t bit_count;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    State state;
    bool output_waiting; // the last poll stopped because its output buffer was full
};

namespace {

// The next `count` bits (at most 15), or kNoBits, consuming nothing, if the input has fewer.
int take_bits(heatshrink_decoder* hsd, uint8_t count) {
    while (hsd->bit_count < count && hsd->input_index < hsd->input_size) {
        hsd->bits = (hsd->bits << 8) | hsd->input[hsd->input_index++];
        hsd->bit_count += 8;
    }
    if (hsd->bit_count < count) {
        return kNoBits;
    }
    hsd->bit_count -= count;
    const uint32_t value = hsd->bits >> hsd->bit_count;
    hsd->bits &= (uint32_t{1} << hsd->bit_count) - 1;
    return static_cast<int>(value);
}

uint16_t window_mask(const heatshrink_decoder* hsd) {
    return static_cast<uint16_t>((1u << hsd->window_sz2) - 1);
}

void emit(heatshrink_decoder* hsd, uint8_t byte, uint8_t* out_buf, size_t* produced) {
    out_buf[(*produced)++] = byte;
    hsd->window[hsd->head_index] = byte;
    hsd->head_index = (hsd->head_index + 1) & window_mask(hsd);
}

// Copies as much of the current back-reference as fits. Distances reaching before the start of
// the stream read the zero-filled window, so no input can make the decoder leave its buffers.
void yield_backref(
    heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* produced
) {
    const uint16_t mask = window_mask(hsd);
    while (hsd->backref_remaining > 0 && *produced < out_buf_size) {
        const uint8_t byte = hsd->window[(hsd->head_index - hsd->backref_distance) & mask];
        emit(hsd, byte, out_buf, produced);
        hsd->backref_remaining--;
    }
    if (hsd->backref_remaining == 0) {
        hsd->state = State::Tag;
    }
}

} // namespace

extern "C" {

heatshrink_decoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (input_buffer_size == 0 || !heatshrink::parameters_valid(window_sz2, lookahead_sz2)) {
        return nullptr;
    }
    const size_t window_size = size_t{1} << window_sz2;
    auto* hsd = static_cast<heatshrink_decoder*>(
        malloc(sizeof(heatshrink_decoder) + input_buffer_size + window_size)
    );
    if (hsd == nullptr) {
        return nullptr;
    }
    hsd->input = reinterpret_cast<uint8_t*>(hsd + 1);
    hsd->window = hsd->input + input_buffer_size;
    hsd->input_buffer_size = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return;
    }
    memset(hsd->window, 0, size_t{1} << hsd->window_sz2);
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->head_index = 0;
    hsd->backref_distance = 0;
    hsd->backref_remaining = 0;
    hsd->bits = 0;
    hsd->bit_count = 0;
    hsd->state = State::Tag;
    hsd->output_waiting = false;
}

HSD_sink_res heatshrink_decoder_sink(
    heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size
) {
    if (hsd == nullptr || input_size == nullptr || (in_buf == nullptr && size > 0)) {
        return HSDR_SINK_ERROR_NULL;
    }
    // Taken bytes leave the buffer; the rest moves to the front to make room.
    const uint16_t unread = hsd->input_size - hsd->input_index;
    memmove(hsd->input, hsd->input + hsd->input_index, unread);
    hsd->input_size = unread;
    hsd->input_index = 0;

    const size_t room = hsd->input_buffer_size - hsd->input_size;
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t count = size < room ? size : room;
    memcpy(hsd->input + hsd->input_size, in_buf, count);
    hsd->input_size = static_cast<uint16_t>(hsd->input_size + count);
    *input_size = count;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(
    heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size
) {
    if (hsd == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSDR_POLL_ERROR_NULL;
    }
    size_t produced = 0;
    for (;;) {
        if (produced == out_buf_size) {
            *output_size = produced;
            hsd->output_waiting = true;
            return HSDR_POLL_MORE;
        }
        int value = kNoBits;
        switch (hsd->state) {
        case State::Tag:
            value = take_bits(hsd, 1);
            if (value != kNoBits) {
                hsd->state =
                    value == HEATSHRINK_LITERAL_MARKER ? State::Literal : State::BackrefIndex;
            }
            break;
        case State::Literal:
            value = take_bits(hsd, 8);
            if (value != kNoBits) {
                emit(hsd, static_cast<uint8_t>(value), out_buf, &produced);
                hsd->state = State::Tag;
            }
            break;
        case State::BackrefIndex:
            value = take_bits(hsd, hsd->window_sz2);
            if (value != kNoBits) {
                hsd->backref_distance = static_cast<uint16_t>(value + 1);
                hsd->state = State::BackrefCount;
            }
            break;
        case State::BackrefCount:
            value = take_bits(hsd, hsd->lookahead_sz2);
            if (value != kNoBits) {
                hsd->backref_remaining = static_cast<uint16_t>(value + 1);
                hsd->state = State::YieldBackref;
            }
            break;
        case State::YieldBackref:
            yield_backref(hsd, out_buf, out_buf_size, &produced);
            continue;
        default:
            return HSDR_POLL_ERROR_UNKNOWN;
        }
        if (value == kNoBits) {
            *output_size = produced;
            hsd->output_waiting = false;
            return HSDR_POLL_EMPTY;
        }
    }
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return HSDR_FINISH_ERROR_NULL;
    }
    // Bits left over once the input is used up are the zero padding of the last byte, or the
    // start of an item the stream never completed: neither yields output.
    const bool input_left = hsd->input_index < hsd->input_size;
    return input_left || hsd->output_waiting ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}

} // extern "C"
