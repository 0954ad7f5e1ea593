#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/// Fills `buffer` with up to `size` compressed bytes; returns the count (0 at the end).
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

/// Decompresses a stream read through a callback, forwards only.
typedef struct CompressStreamDecoder CompressStreamDecoder;

/// Null when the configuration cannot be decoded (window or look-ahead out of range).
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context
);
void compress_stream_decoder_free(CompressStreamDecoder* instance);

/// Produces exactly `data_out_size` bytes, or fails (damaged or exhausted input).
bool compress_stream_decoder_read(
    CompressStreamDecoder* instance, uint8_t* data_out, size_t data_out_size
);

/// Moves forward to `position` in the decompressed data, decoding and discarding; never backwards.
bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position);

/// Starts decoding anew; the caller repositions the source.
bool compress_stream_decoder_rewind(CompressStreamDecoder* instance);
