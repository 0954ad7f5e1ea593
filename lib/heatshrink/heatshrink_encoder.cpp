#include "heatshrink_encoder.h"

#include <stdlib.h>
#include <string.h>

#include "heatshrink_parameters.h"

namespace {

// Match candidates are chained by a hash of their first two bytes. The table is cleared for every
// window of input, so a small window gets a small table.
constexpr unsigned kMaxHashBits = 12;

constexpr unsigned hash_bits_for(uint8_t window_sz2) {
    return window_sz2 + 1u < kMaxHashBits ? window_sz2 + 1u : kMaxHashBits;
}
constexpr uint16_t kNoPosition = 0xFFFF; // buffer positions stay below 2^16 - 1 (see index_input)

} // namespace

// The buffer holds two windows: [0, W) the history the encoder may refer back to, of which the
// last `history_size` bytes are real; [W, W + input_size) the input, encoded from `scan_index` on.
struct heatshrink_encoder {
    uint8_t* buffer; // 2W bytes, right after this structure
    uint16_t* chain; // 2W entries: the previous position with the same hash, or kNoPosition
    uint16_t* heads; // 2^hash_bits entries: the latest position per hash while indexing
    uint64_t bits;   // encoded bits not delivered yet, the oldest one highest
    uint16_t input_size;
    uint16_t scan_index;
    uint16_t history_size;
    uint8_t bit_count;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t min_match; // the shortest back-reference that is smaller than its literals
    bool indexed;      // `chain` describes the current buffer
    bool finishing;
};

namespace {

size_t window_size(const heatshrink_encoder* hse) {
    return size_t{1} << hse->window_sz2;
}

size_t lookahead_size(const heatshrink_encoder* hse) {
    return size_t{1} << hse->lookahead_sz2;
}

size_t hash_size(const heatshrink_encoder* hse) {
    return size_t{1} << hash_bits_for(hse->window_sz2);
}

unsigned hash_at(const heatshrink_encoder* hse, const uint8_t* bytes) {
    return ((unsigned{bytes[0]} << 4) ^ bytes[1]) & (hash_size(hse) - 1);
}

void append_bits(heatshrink_encoder* hse, uint32_t value, uint8_t count) {
    hse->bits = (hse->bits << count) | value;
    hse->bit_count += count;
}

// Chains every position that can start a match: real history and input with a byte after it.
// The last buffer position (2W - 1 <= 65535) never starts a match, so kNoPosition stays free.
void index_input(heatshrink_encoder* hse) {
    const size_t first = window_size(hse) - hse->history_size;
    const size_t end = window_size(hse) + hse->input_size;
    for (size_t i = 0; i < hash_size(hse); i++) {
        hse->heads[i] = kNoPosition;
    }
    for (size_t position = first; position + 1 < end; position++) {
        const unsigned hash = hash_at(hse, hse->buffer + position);
        hse->chain[position] = hse->heads[hash];
        hse->heads[hash] = static_cast<uint16_t>(position);
    }
    hse->indexed = true;
}

struct Match {
    size_t length;
    size_t distance;
};

// The longest match for the input at `position` within the window, the nearest among equals.
Match find_longest_match(const heatshrink_encoder* hse, size_t position, size_t max_length) {
    const size_t history_start = window_size(hse) - hse->history_size;
    const size_t window_start = position - window_size(hse);
    const size_t lowest = history_start > window_start ? history_start : window_start;
    const uint8_t* wanted = hse->buffer + position;
    Match best{0, 0};
    for (uint16_t candidate = hse->chain[position]; candidate != kNoPosition && candidate >= lowest;
         candidate = hse->chain[candidate]) {
        const uint8_t* found = hse->buffer + candidate;
        if (found[best.length] != wanted[best.length]) {
            continue; // cannot beat the best one
        }
        size_t length = 0;
        while (length < max_length && found[length] == wanted[length]) {
            length++;
        }
        if (length > best.length) {
            best = {length, position - candidate};
            if (length == max_length) {
                break;
            }
        }
    }
    return best;
}

// Encodes one item at the scan position.
void encode_step(heatshrink_encoder* hse) {
    const size_t position = window_size(hse) + hse->scan_index;
    const size_t remaining = hse->input_size - hse->scan_index;
    const size_t max_length = remaining < lookahead_size(hse) ? remaining : lookahead_size(hse);
    Match match{0, 0};
    if (max_length >= hse->min_match) {
        match = find_longest_match(hse, position, max_length);
    }
    if (match.length >= hse->min_match) {
        append_bits(hse, HEATSHRINK_BACKREF_MARKER, 1);
        append_bits(hse, static_cast<uint32_t>(match.distance - 1), hse->window_sz2);
        append_bits(hse, static_cast<uint32_t>(match.length - 1), hse->lookahead_sz2);
        hse->scan_index = static_cast<uint16_t>(hse->scan_index + match.length);
    } else {
        append_bits(hse, HEATSHRINK_LITERAL_MARKER, 1);
        append_bits(hse, hse->buffer[position], 8);
        hse->scan_index++;
    }
}

// Until the input ends, an item is encoded only with a full look-ahead behind it, so the
// matches found do not depend on how the input was cut into pieces.
bool can_step(const heatshrink_encoder* hse) {
    if (hse->finishing) {
        return hse->scan_index < hse->input_size;
    }
    return hse->input_size == window_size(hse) &&
           hse->scan_index + lookahead_size(hse) <= hse->input_size;
}

// Drops the encoded input from the input window into the history, making room for more input.
void slide_window(heatshrink_encoder* hse) {
    const size_t shift = hse->scan_index;
    const size_t kept = window_size(hse) + hse->input_size - shift;
    memmove(hse->buffer, hse->buffer + shift, kept);
    const size_t history = hse->history_size + shift;
    hse->history_size =
        static_cast<uint16_t>(history < window_size(hse) ? history : window_size(hse));
    hse->input_size = static_cast<uint16_t>(hse->input_size - shift);
    hse->scan_index = 0;
    hse->indexed = false;
}

bool input_full(const heatshrink_encoder* hse) {
    return hse->input_size == window_size(hse);
}

} // namespace

extern "C" {

heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (!heatshrink::parameters_valid(window_sz2, lookahead_sz2)) {
        return nullptr;
    }
    const size_t buffer_size = size_t{2} << window_sz2;
    const size_t total = sizeof(heatshrink_encoder) + buffer_size * sizeof(uint16_t) +
                         (size_t{1} << hash_bits_for(window_sz2)) * sizeof(uint16_t) + buffer_size;
    auto* hse = static_cast<heatshrink_encoder*>(malloc(total));
    if (hse == nullptr) {
        return nullptr;
    }
    // Arrays of 16-bit entries first, so each stays aligned.
    hse->chain = reinterpret_cast<uint16_t*>(hse + 1);
    hse->heads = hse->chain + buffer_size;
    hse->buffer = reinterpret_cast<uint8_t*>(hse->heads + (size_t{1} << hash_bits_for(window_sz2)));
    hse->window_sz2 = window_sz2;
    hse->lookahead_sz2 = lookahead_sz2;
    // A back-reference costs 1 + W + L bits, a literal 9: take it only when it is smaller.
    // One-byte matches are never searched for.
    const unsigned break_even = (1u + window_sz2 + lookahead_sz2) / 9u;
    hse->min_match = static_cast<uint8_t>(break_even + 1 > 2 ? break_even + 1 : 2);
    heatshrink_encoder_reset(hse);
    return hse;
}

void heatshrink_encoder_free(heatshrink_encoder* hse) {
    free(hse);
}

void heatshrink_encoder_reset(heatshrink_encoder* hse) {
    if (hse == nullptr) {
        return;
    }
    hse->bits = 0;
    hse->bit_count = 0;
    hse->input_size = 0;
    hse->scan_index = 0;
    hse->history_size = 0;
    hse->indexed = false;
    hse->finishing = false;
}

HSE_sink_res heatshrink_encoder_sink(
    heatshrink_encoder* hse, const uint8_t* in_buf, size_t size, size_t* input_size
) {
    if (hse == nullptr || input_size == nullptr || (in_buf == nullptr && size > 0)) {
        return HSER_SINK_ERROR_NULL;
    }
    if (hse->finishing || input_full(hse)) {
        return HSER_SINK_ERROR_MISUSE;
    }
    const size_t room = window_size(hse) - hse->input_size;
    const size_t count = size < room ? size : room;
    memcpy(hse->buffer + window_size(hse) + hse->input_size, in_buf, count);
    hse->input_size = static_cast<uint16_t>(hse->input_size + count);
    *input_size = count;
    return HSER_SINK_OK;
}

HSE_poll_res heatshrink_encoder_poll(
    heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size, size_t* output_size
) {
    if (hse == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSER_POLL_ERROR_NULL;
    }
    size_t produced = 0;
    for (;;) {
        while (hse->bit_count >= 8 && produced < out_buf_size) {
            hse->bit_count -= 8;
            out_buf[produced++] = static_cast<uint8_t>(hse->bits >> hse->bit_count);
        }
        hse->bits &= (uint64_t{1} << hse->bit_count) - 1;
        if (produced == out_buf_size) {
            *output_size = produced;
            return HSER_POLL_MORE;
        }
        // Fewer than 8 bits are waiting now, so one more item always fits in `bits`.
        if (can_step(hse)) {
            if (!hse->indexed) {
                index_input(hse);
            }
            encode_step(hse);
        } else if (hse->finishing && hse->bit_count > 0) {
            append_bits(hse, 0, static_cast<uint8_t>(8 - hse->bit_count));
        } else {
            if (input_full(hse)) {
                slide_window(hse);
            }
            *output_size = produced;
            return HSER_POLL_EMPTY;
        }
    }
}

HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse) {
    if (hse == nullptr) {
        return HSER_FINISH_ERROR_NULL;
    }
    hse->finishing = true;
    const bool done = hse->scan_index == hse->input_size && hse->bit_count == 0;
    return done ? HSER_FINISH_DONE : HSER_FINISH_MORE;
}

} // extern "C"
