#pragma once
// Recordings read back by an independent decoder, sigrok-cli: peer tests write a recorder's
// waveform as a VCD file, run one of sigrok's protocol decoders on it and compare what it read
// with what went over the wire.

#include <string>
#include <vector>

#include "waveform_recorder.h"

namespace sigrok_test {

/// Runs sigrok-cli on `vcd` with `decoder` (its -P and -A arguments), reading every
/// `downsample`-th nanosecond and, when `compress_idle` is above 0, shortening every stretch
/// without a change to that many samples (a fast bus after a long quiet start); answers its
/// output lines with the decoder's prefix ("uart-1: ") removed, and its exit status.
std::vector<std::string> run_decoder(
    const std::string& vcd,
    const std::string& decoder,
    unsigned downsample,
    int* status,
    unsigned compress_idle = 0
);

/// Writes `recorder` to a file of its own, ending 1 ms after `end` (decoders want trailing idle
/// time), decodes it as run_decoder does and removes the file; a failure to write or a decoder
/// that exits with an error fails the calling test. The buses clocked at 1 MHz and below are
/// read at 100 MHz (downsample 10), enough for them and ten times faster; UART lines want the
/// file's full 1 GHz (downsample 1). `compress_idle` as for run_decoder.
std::vector<std::string> record_and_decode(
    const sim::WaveformRecorder& recorder,
    sim::Picoseconds end,
    const std::string& label,
    const std::string& decoder,
    unsigned downsample = 10,
    unsigned compress_idle = 0
);

/// A decoder line that is one data byte in hexadecimal ("4F").
bool is_hex_byte(const std::string& text);

/// Decoded lines split into the data bytes, in order, and every other line (warnings, errors).
struct DecodedBytes {
    std::string bytes;
    std::vector<std::string> other_lines;
};
DecodedBytes split_bytes(const std::vector<std::string>& lines);

} // namespace sigrok_test
