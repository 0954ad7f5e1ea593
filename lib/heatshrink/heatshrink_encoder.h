#pragma once

// Streaming encoder with bounded memory: a buffer of twice the window (the history it may refer
// to and the input being encoded) and a match index over it, allocated once. Feed input with
// _sink and take output with _poll until it reports HSER_POLL_EMPTY, repeat; at the end call
// _finish and poll until _finish reports HSER_FINISH_DONE.

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSER_SINK_OK,                // some input was taken
    HSER_SINK_ERROR_NULL = -1,   // a null argument
    HSER_SINK_ERROR_MISUSE = -2, // the input buffer is full (poll first) or the input has ended
} HSE_sink_res;

typedef enum {
    HSER_POLL_EMPTY,             // all output so far is delivered: sink more or finish
    HSER_POLL_MORE,              // the output buffer is full: poll again
    HSER_POLL_ERROR_NULL = -1,   // a null argument
    HSER_POLL_ERROR_MISUSE = -2, // the encoder's state is damaged
} HSE_poll_res;

typedef enum {
    HSER_FINISH_DONE,            // the whole stream is delivered
    HSER_FINISH_MORE,            // output is still waiting: poll
    HSER_FINISH_ERROR_NULL = -1, // a null argument
} HSE_finish_res;

typedef struct heatshrink_encoder heatshrink_encoder;

// Null if an argument is out of range: window_sz2 from 4 to 15, lookahead_sz2 from 3 to
// window_sz2 - 1.
heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(heatshrink_encoder* hse);
// Back to the state right after allocation, ready for a new stream.
void heatshrink_encoder_reset(heatshrink_encoder* hse);

// Takes as much of `in_buf` as fits; `*input_size` is the count taken.
HSE_sink_res heatshrink_encoder_sink(
    heatshrink_encoder* hse, const uint8_t* in_buf, size_t size, size_t* input_size
);
// Encodes what it can into `out_buf`; `*output_size` is the count produced. Input is encoded
// once the input buffer is full or the input has ended.
HSE_poll_res heatshrink_encoder_poll(
    heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size, size_t* output_size
);
// Tells the encoder the input has ended; from then on it only delivers the rest of the stream.
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse);

#ifdef __cplusplus
}
#endif
