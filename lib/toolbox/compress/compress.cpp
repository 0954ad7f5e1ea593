/*
 * Decompresses heatshrink data pulled through a caller's read callback into caller buffers.
 * compress_stream_decoder_read polls the decoder for output. When the decoder stalls,
 * compress_stream_decoder_feed tops up the input buffer from the callback and sinks it into the
 * decoder. stream_position counts decompressed bytes delivered. Seek moves forward only, by
 * reading into a scratch buffer, and rewind resets the decoder and drops buffered input so the
 * caller can restart the source.
 */
#include "compress.h"

#include <core/check.h>

#include <heatshrink_decoder.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

// decode_buffer holds compressed bytes read but not yet sunk, packed at its front;
// decode_buffer_position is their count. stream_position counts decompressed bytes.
struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    size_t stream_position;
    size_t decode_buffer_size;
    size_t decode_buffer_position;
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

/// Reads more compressed bytes into the free part of the input buffer and feeds what is buffered
/// to the decoder. Returns whether anything moved.
bool compress_stream_decoder_feed(CompressStreamDecoder* instance) {
    bool progress = false;
    // Reads only when the buffer has room; a full buffer goes straight to sinking.
    if (instance->decode_buffer_position < instance->decode_buffer_size) {
        const int32_t got = instance->read_cb(
            instance->read_context,
            instance->decode_buffer + instance->decode_buffer_position,
            instance->decode_buffer_size - instance->decode_buffer_position
        );
        // A zero or negative count adds nothing and does not count as progress.
        if (got > 0) {
            instance->decode_buffer_position += static_cast<size_t>(got);
            progress = true;
        }
    }
    size_t sunk = 0;
    if (instance->decode_buffer_position > 0 &&
        heatshrink_decoder_sink(
            instance->decoder, instance->decode_buffer, instance->decode_buffer_position, &sunk
        ) >= 0 &&
        sunk > 0) {
        // The decoder may take only part of the buffer, so the tail moves to the front and the
        // next read appends after it. With 100 bytes buffered and 60 sunk, 40 move to the start
        // and the position becomes 40.
        memmove(
            instance->decode_buffer,
            instance->decode_buffer + sunk,
            instance->decode_buffer_position - sunk
        );
        instance->decode_buffer_position -= sunk;
        progress = true;
    }
    return progress;
}

} // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context
) {
    kovi_check(type == CompressTypeHeatshrink);
    kovi_check(config);
    kovi_check(read_cb);
    const auto* heatshrink = static_cast<const CompressConfigHeatshrink*>(config);
    // The heatshrink allocator takes these sizes as uint8_t, so larger values are refused here
    // rather than truncated.
    if (heatshrink->window_sz2 > UINT8_MAX || heatshrink->lookahead_sz2 > UINT8_MAX) {
        return nullptr;
    }
    heatshrink_decoder* decoder = heatshrink_decoder_alloc(
        heatshrink->input_buffer_sz,
        static_cast<uint8_t>(heatshrink->window_sz2),
        static_cast<uint8_t>(heatshrink->lookahead_sz2)
    );
    if (!decoder) {
        return nullptr;
    }
    auto* instance = static_cast<CompressStreamDecoder*>(malloc(sizeof(CompressStreamDecoder)));
    instance->decoder = decoder;
    instance->decode_buffer_size = heatshrink->input_buffer_sz;
    instance->decode_buffer = static_cast<uint8_t*>(malloc(instance->decode_buffer_size));
    instance->read_cb = read_cb;
    instance->read_context = read_context;
    return instance;
}

void compress_stream_decoder_free(CompressStreamDecoder* instance) {
    kovi_check(instance);
    heatshrink_decoder_free(instance->decoder);
    free(instance->decode_buffer);
    free(instance);
}

bool compress_stream_decoder_read(
    CompressStreamDecoder* instance, uint8_t* data_out, size_t data_out_size
) {
    kovi_check(instance);
    size_t produced = 0;
    // Polls until the output is full. A poll may return fewer bytes than asked, and only a poll
    // that yields nothing triggers a feed.
    while (produced < data_out_size) {
        size_t polled = 0;
        const HSD_poll_res result = heatshrink_decoder_poll(
            instance->decoder, data_out + produced, data_out_size - produced, &polled
        );
        if (result < 0) {
            return false;
        }
        produced += polled;
        if (produced == data_out_size) {
            break;
        }
        // The decoder has given everything it can from its input: more is needed, and an exhausted
        // source ends the read instead of waiting for bytes that cannot come.
        if (polled == 0 && !compress_stream_decoder_feed(instance)) {
            return false;
        }
    }
    // Advances by the whole request, which is reached only when every byte was produced.
    instance->stream_position += data_out_size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position) {
    kovi_check(instance);
    // Going back would need earlier compressed input, so it fails; a caller must rewind and seek
    // forward instead.
    if (position < instance->stream_position) {
        return false;
    }
    // Discards in chunks no larger than the input buffer size. Going from 0 to 600 with a 256-byte
    // buffer reads 256, 256 and then 88.
    auto* discard = static_cast<uint8_t*>(malloc(instance->decode_buffer_size));
    bool result = true;
    while (result && instance->stream_position < position) {
        const size_t chunk =
            std::min(instance->decode_buffer_size, position - instance->stream_position);
        result = compress_stream_decoder_read(instance, discard, chunk);
    }
    free(discard);
    return result;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* instance) {
    kovi_check(instance);
    // Buffered compressed bytes belong to the old source position, so they are dropped together
    // with the decoder state.
    heatshrink_decoder_reset(instance->decoder);
    instance->stream_position = 0;
    instance->decode_buffer_position = 0;
    return true;
}
