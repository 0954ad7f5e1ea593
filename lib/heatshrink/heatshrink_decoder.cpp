#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

#include "heatshrink_parameters.h"

namespace {

enum class State : uint8_t {
    Item,         // expecting the next item
    YieldBackref, // copying from the window
};

// An item is taken only once all its bits are in: at most 1 + 15 + 14 bits, which always fit
// beside the rest of the bits once at least 57 of them are held. Bits of an incomplete item wait
// in the cursor for the next sink, which lets the input buffer be as small as one byte.
constexpr uint8_t kBitsCapacity = 64;

// Where decoding stands between two polls.
struct Cursor {
    uint64_t bits;        // not yet used bits of the input, the oldest one highest
    uint16_t input_index; // next byte of the input buffer to take into `bits`
    uint16_t head_index;  // where the next output byte goes in the window
    uint16_t backref_distance;
    uint16_t backref_remaining;
    uint8_t bit_count;
    State state;
};

} // namespace

struct heatshrink_decoder {
    uint8_t* input;  // input_buffer_size bytes, right after this structure
    uint8_t* window; // 2^window_sz2 bytes of the most recent output, after the input buffer
    uint16_t input_buffer_size;
    uint16_t input_size; // bytes in `input`
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    bool output_waiting; // the last poll stopped because its output buffer was full
    Cursor cursor;
};

namespace {

// One poll's work on a private copy of the cursor: the output and window stores are byte stores
// that could alias the decoder's fields, so working on the fields directly would reload them
// after every byte.
class Poll {
  public:
    Poll(const heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size)
        : cursor_(hsd->cursor), input_(hsd->input), window_(hsd->window), out_(out_buf),
          out_size_(out_buf_size), input_size_(hsd->input_size),
          mask_(static_cast<uint16_t>((1u << hsd->window_sz2) - 1)), window_sz2_(hsd->window_sz2),
          lookahead_sz2_(hsd->lookahead_sz2) {}

    // Decodes until the output is full (HSDR_POLL_MORE) or the input runs out (HSDR_POLL_EMPTY).
    HSD_poll_res run();

    const Cursor& cursor() const { return cursor_; }
    size_t produced() const { return produced_; }

  private:
    void refill();
    uint32_t take_bits(uint8_t count);
    bool decode_item();
    void emit(uint8_t byte);
    void yield_backref();

    Cursor cursor_;
    const uint8_t* input_;
    uint8_t* window_;
    uint8_t* out_;
    size_t out_size_;
    size_t produced_ = 0;
    uint16_t input_size_;
    uint16_t mask_;
    uint8_t window_sz2_;
    uint8_t lookahead_sz2_;
};

void Poll::refill() {
    while (cursor_.bit_count <= kBitsCapacity - 8 && cursor_.input_index < input_size_) {
        cursor_.bits = (cursor_.bits << 8) | input_[cursor_.input_index++];
        cursor_.bit_count += 8;
    }
}

// The oldest `count` bits; the caller has checked that they are there.
uint32_t Poll::take_bits(uint8_t count) {
    cursor_.bit_count -= count;
    const auto value = static_cast<uint32_t>(cursor_.bits >> cursor_.bit_count);
    cursor_.bits &= (uint64_t{1} << cursor_.bit_count) - 1;
    return value;
}

// Decodes one whole item, or returns false if its bits are not all in yet.
bool Poll::decode_item() {
    refill();
    if (cursor_.bit_count == 0) {
        return false;
    }
    const auto tag = static_cast<uint32_t>(cursor_.bits >> (cursor_.bit_count - 1));
    if (tag == HEATSHRINK_LITERAL_MARKER) {
        if (cursor_.bit_count < 9) {
            return false;
        }
        emit(static_cast<uint8_t>(take_bits(9))); // the tag is the ninth bit, above the byte
        return true;
    }
    const uint8_t field_bits = window_sz2_ + lookahead_sz2_;
    if (cursor_.bit_count < 1 + field_bits) {
        return false;
    }
    const uint32_t fields = take_bits(1 + field_bits); // the tag bit is 0
    cursor_.backref_distance = static_cast<uint16_t>((fields >> lookahead_sz2_) + 1);
    cursor_.backref_remaining = static_cast<uint16_t>((fields & ((1u << lookahead_sz2_) - 1)) + 1);
    cursor_.state = State::YieldBackref;
    return true;
}

void Poll::emit(uint8_t byte) {
    out_[produced_++] = byte;
    window_[cursor_.head_index] = byte;
    cursor_.head_index = (cursor_.head_index + 1) & mask_;
}

// Copies as much of the current back-reference as fits. Distances reaching before the start of
// the stream read the zero-filled window, so no input can make the decoder leave its buffers.
void Poll::yield_backref() {
    while (cursor_.backref_remaining > 0 && produced_ < out_size_) {
        emit(window_[(cursor_.head_index - cursor_.backref_distance) & mask_]);
        cursor_.backref_remaining--;
    }
    if (cursor_.backref_remaining == 0) {
        cursor_.state = State::Item;
    }
}

HSD_poll_res Poll::run() {
    for (;;) {
        if (produced_ == out_size_) {
            return HSDR_POLL_MORE;
        }
        switch (cursor_.state) {
        case State::Item:
            if (!decode_item()) {
                return HSDR_POLL_EMPTY;
            }
            break;
        case State::YieldBackref:
            yield_backref();
            break;
        default:
            return HSDR_POLL_ERROR_UNKNOWN;
        }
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
    hsd->output_waiting = false;
    hsd->cursor = Cursor{0, 0, 0, 0, 0, 0, State::Item};
}

HSD_sink_res heatshrink_decoder_sink(
    heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size
) {
    if (hsd == nullptr || input_size == nullptr || (in_buf == nullptr && size > 0)) {
        return HSDR_SINK_ERROR_NULL;
    }
    // Taken bytes leave the buffer; the rest moves to the front to make room.
    const uint16_t unread = hsd->input_size - hsd->cursor.input_index;
    memmove(hsd->input, hsd->input + hsd->cursor.input_index, unread);
    hsd->input_size = unread;
    hsd->cursor.input_index = 0;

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
    Poll poll(hsd, out_buf, out_buf_size);
    const HSD_poll_res result = poll.run();
    hsd->cursor = poll.cursor();
    hsd->output_waiting = result == HSDR_POLL_MORE;
    *output_size = poll.produced();
    return result;
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return HSDR_FINISH_ERROR_NULL;
    }
    // Bits left over once the input is used up are the zero padding of the last byte, or the
    // start of an item the stream never completed: neither yields output.
    const bool input_left = hsd->cursor.input_index < hsd->input_size;
    return input_left || hsd->output_waiting ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}

} // extern "C"
