#pragma once

// Streaming decoder with bounded memory: an input buffer of the chosen size and a window of
// 2^window_sz2 bytes, allocated once. Feed compressed bytes with _sink, take output with _poll
// until it reports HSDR_POLL_EMPTY, repeat; at the end of the input call _finish (and _poll while
// it reports HSDR_FINISH_MORE).

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSDR_SINK_OK,              // some input was taken
    HSDR_SINK_FULL,            // the input buffer is full: poll first
    HSDR_SINK_ERROR_NULL = -1, // a null argument
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY,              // all input is decoded: sink more
    HSDR_POLL_MORE,               // the output buffer is full: poll again
    HSDR_POLL_ERROR_NULL = -1,    // a null argument
    HSDR_POLL_ERROR_UNKNOWN = -2, // the decoder's state is damaged
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE,            // everything is decoded
    HSDR_FINISH_MORE,            // output is still waiting: poll
    HSDR_FINISH_ERROR_NULL = -1, // a null argument
} HSD_finish_res;

typedef struct heatshrink_decoder heatshrink_decoder;

// Null if an argument is out of range: window_sz2 from 4 to 15, lookahead_sz2 from 3 to
// window_sz2 - 1, input_buffer_size at least 1.
heatshrink_decoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
// Back to the state right after allocation, ready for a new stream.
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies as much of `in_buf` as fits into the input buffer; `*input_size` is the count taken.
HSD_sink_res heatshrink_decoder_sink(
    heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size
);
// Decodes into `out_buf`; `*output_size` is the count produced.
HSD_poll_res heatshrink_decoder_poll(
    heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size
);
// Tells the decoder the input has ended.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
