#pragma once

// The compressed format shared by the encoder and the decoder: an LZSS bit stream, most
// significant bit first. Each item starts with a tag bit:
// - 1: a literal; the next 8 bits are the byte.
// - 0: a back-reference; the next window_sz2 bits hold (distance - 1), the next lookahead_sz2 bits
//   hold (count - 1): copy `count` bytes starting `distance` bytes back in the output.
// The last byte is padded with zero bits, which can never complete an item.
// Neither parameter is stored in the stream: both sides must agree on them.

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

#define HEATSHRINK_LITERAL_MARKER 0x01
#define HEATSHRINK_BACKREF_MARKER 0x00
