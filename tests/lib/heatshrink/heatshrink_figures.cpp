// Compression ratio and decoding cost of one input at chosen window and look-ahead sizes.
//
//   heatshrink_figures [-w BITS] [-l BITS] [--kind text|random|firmware] [--size BYTES] [FILE]
//
// Reads FILE, or makes a sample of the given kind and size (default firmware, 262144 bytes),
// encodes it, checks that it decodes back and prints the sizes. Decoding is done once more in
// decode_for_measurement(), so that
//   valgrind --tool=callgrind --toggle-collect=decode_for_measurement heatshrink_figures ...
// counts the instructions of decoding alone.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sink and poll results are not checked. count is shared: after a sink it holds the bytes taken,
// and each drain then overwrites it with the bytes polled.
Bytes encode(uint8_t window_sz2, uint8_t lookahead_sz2, const Bytes& input) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    Bytes out;
    uint8_t buffer[4096];
    size_t offset = 0;
    size_t count = 0;
    auto drain = [&] {
        HSE_poll_res result;
        do {
            result = heatshrink_encoder_poll(hse, buffer, sizeof(buffer), &count);
            out.insert(out.end(), buffer, buffer + count);
        } while (result == HSER_POLL_MORE);
    };
    // Repeats until every input byte has been accepted, draining between sinks so the encoder has
    // room again.
    while (offset < input.size()) {
        heatshrink_encoder_sink(hse, input.data() + offset, input.size() - offset, &count);
        offset += count;
        drain();
    }
    // finish is called again after each drain for as long as it reports MORE.
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) {
        drain();
    }
    heatshrink_encoder_free(hse);
    return out;
}

// Decodes the way the firmware's archive reader does: a 16384-byte input buffer, 512-byte reads.
__attribute__((noinline)) Bytes decode_for_measurement(
    uint8_t window_sz2, uint8_t lookahead_sz2, const Bytes& input, size_t expected_size
) {
    // noinline keeps decode_for_measurement as its own symbol, which the callgrind toggle in the
    // header needs.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(16384, window_sz2, lookahead_sz2);
    // The output has room for 512 bytes beyond the expected size. Longer output therefore shows up
    // as a mismatch in main instead of being written past the vector.
    Bytes out(expected_size + 512);
    size_t produced_total = 0;
    size_t offset = 0;
    size_t count = 0;
    // Sinks while input remains and calls finish only after all input has been taken. After each
    // step it polls until no more output is reported. The loop ends on HSDR_FINISH_DONE or when
    // the output is full.
    for (;;) {
        if (offset < input.size()) {
            heatshrink_decoder_sink(hsd, input.data() + offset, input.size() - offset, &count);
            offset += count;
        } else if (heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
            break;
        }
        HSD_poll_res result;
        do {
            // room is the smaller of 512 and the space left. For example, 262400 bytes produced
            // out of 262656 leaves 256.
            const size_t room = std::min<size_t>(512, out.size() - produced_total);
            result = heatshrink_decoder_poll(hsd, out.data() + produced_total, room, &count);
            produced_total += count;
        } while (result == HSDR_POLL_MORE && produced_total < out.size());
        // With the output full, room would be 0 and polls could produce nothing, so the loop stops
        // instead of spinning.
        if (produced_total == out.size()) {
            break;
        }
    }
    heatshrink_decoder_free(hsd);
    // Trims the vector to what was produced so the comparison with the input is exact.
    out.resize(produced_total);
    return out;
}

// Exit status 2 marks a bad command line.
int usage() {
    std::fprintf(
        stderr,
        "usage: heatshrink_figures [-w BITS] [-l BITS] [--kind text|random|firmware] [--size "
        "BYTES] [FILE]\n"
    );
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Defaults: window 13, look-ahead 4, and a firmware-kind sample of 262144 bytes.
    int window_sz2 = 13;
    int lookahead_sz2 = 4;
    sample_data::Kind kind = sample_data::Kind::Firmware;
    size_t size = 262144;
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // An option whose value is missing falls through to the last branch, which reports usage
        // because the argument starts with '-'.
        const bool has_value = i + 1 < argc;
        if (arg == "-w" && has_value) {
            // atoi returns 0 for text that is not a number; the encoder probe below rejects that
            // value.
            window_sz2 = std::atoi(argv[++i]);
        } else if (arg == "-l" && has_value) {
            lookahead_sz2 = std::atoi(argv[++i]);
        } else if (arg == "--size" && has_value) {
            size = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--kind" && has_value) {
            const std::string name = argv[++i];
            if (name == "text") {
                kind = sample_data::Kind::Text;
            } else if (name == "random") {
                kind = sample_data::Kind::Random;
            } else if (name == "firmware") {
                kind = sample_data::Kind::Firmware;
            } else {
                return usage();
            }
        } else if (arg[0] != '-' && path == nullptr) {
            path = argv[i];
        } else {
            return usage();
        }
    }

    Bytes input;
    if (path != nullptr) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path);
            return 1;
        }
        // Reads the whole file as raw bytes.
        input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        input = sample_data::make(kind, size);
    }
    const auto w = static_cast<uint8_t>(window_sz2);
    const auto l = static_cast<uint8_t>(lookahead_sz2);
    // Allocates a throwaway encoder only to validate the sizes, since encode() does not check for
    // a null encoder.
    if (heatshrink_encoder* probe = heatshrink_encoder_alloc(w, l); probe == nullptr) {
        std::fprintf(
            stderr, "window %d / look-ahead %d is out of range\n", window_sz2, lookahead_sz2
        );
        return 2;
    } else {
        heatshrink_encoder_free(probe);
    }

    const Bytes encoded = encode(w, l, input);
    const Bytes decoded = decode_for_measurement(w, l, encoded, input.size());
    // A round trip that does not give back the input exits with status 1 before any figures are
    // printed.
    if (decoded != input) {
        std::fprintf(stderr, "decoded output differs from the input\n");
        return 1;
    }
    // The ratio is compressed size over input size. For example, 262144 bytes in and 131072 out
    // print 0.500 and 50.0% saved.
    std::printf(
        "input %zu bytes (%s), window %d, look-ahead %d: compressed %zu bytes, ratio %.3f (%.1f%% "
        "saved)\n",
        input.size(),
        path != nullptr ? path : std::string(sample_data::kind_name(kind)).c_str(),
        window_sz2,
        lookahead_sz2,
        encoded.size(),
        static_cast<double>(encoded.size()) / static_cast<double>(input.size()),
        100.0 - 100.0 * static_cast<double>(encoded.size()) / static_cast<double>(input.size())
    );
    return 0;
}
