// heatshrink: compresses and decompresses files with chosen window and look-ahead sizes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hsds_header.h"
#include "stream_codec.h"

namespace {

// Printed to standard output for -h, and to standard error after an unexpected argument.
constexpr const char* kUsage =
    "usage: heatshrink [-e | -d] [-w BITS] [-l BITS] [-s] [-v] [IN [OUT]]\n"
    "  -e       compress (the default)\n"
    "  -d       decompress\n"
    "  -w BITS  window size as a power of two, 4 to 15 (default 8)\n"
    "  -l BITS  look-ahead size as a power of two, 3 to BITS - 1 (default 4)\n"
    "  -s       with the 7-byte \"HSDS\" stream header: written when compressing; when\n"
    "           decompressing it must be there and its sizes replace -w and -l\n"
    "  -v       print the sizes to standard error\n"
    "  -h       this help\n"
    "IN and OUT default to standard input and output; \"-\" names them too.\n";

// The defaults compress standard input to standard output with window 8 and look-ahead 4; run
// reads every field except the paths.
struct Options {
    bool decompress = false;
    bool stream_header = false;
    bool verbose = false;
    int window_sz2 = 8;
    int lookahead_sz2 = 4;
    const char* in_path = "-";
    const char* out_path = "-";
};

// Only range-checks to 0..255 so the value survives the uint8_t cast in run; the real 4-15 and
// 3-to-window-1 limits are enforced later, when the codec allocation fails and stream_compress or
// stream_decompress reports bad sizes.
bool parse_bits(const char* text, int* value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters such as "8x", and negatives.
    if (end == text || *end != '\0' || parsed < 0 || parsed > 255) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// Returns 0 to go on, otherwise the exit status.
int parse_options(int argc, char** argv, Options& options) {
    // Counts positional arguments: the first becomes IN, the second OUT, and a third falls through
    // to the unexpected-argument error.
    int paths = 0;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            // -1 makes main exit with status 0 after help, unlike the status 2 of a parse error.
            return -1;
        } else if (arg == "-e") {
            options.decompress = false;
        } else if (arg == "-d") {
            options.decompress = true;
        } else if (arg == "-s") {
            options.stream_header = true;
        } else if (arg == "-v") {
            options.verbose = true;
        } else if ((arg == "-w" || arg == "-l") && i + 1 < argc) {
            // A -w or -l given as the last argument has no value, fails the i + 1 < argc test, and
            // ends up in the unexpected-argument branch.
            int* target = arg == "-w" ? &options.window_sz2 : &options.lookahead_sz2;
            if (!parse_bits(argv[++i], target)) {
                std::fprintf(
                    stderr, "heatshrink: %s needs a number, not \"%s\"\n", arg.c_str(), argv[i]
                );
                return 2;
            }
        } else if ((arg == "-" || arg[0] != '-') && paths < 2) {
            (paths++ == 0 ? options.in_path : options.out_path) = argv[i];
        } else {
            std::fprintf(stderr, "heatshrink: unexpected argument \"%s\"\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    return 0;
}

// The path "-" selects the given standard stream instead of a file named "-"; otherwise fopen's
// null on failure is handed back for main to report.
FILE* open_or_standard(const char* path, const char* mode, FILE* standard) {
    return std::strcmp(path, "-") == 0 ? standard : std::fopen(path, mode);
}

// Sizes come from the options, except when decompressing with -s, where they come from the stream
// header. That header is read off `in` first, so the decoder starts at the compressed data.
int run(const Options& options, FILE* in, FILE* out) {
    auto window = static_cast<uint8_t>(options.window_sz2);
    auto lookahead = static_cast<uint8_t>(options.lookahead_sz2);
    if (options.stream_header && options.decompress) {
        uint8_t bytes[kHsdsHeaderSize];
        // A short read leaves count below seven, which hsds_header_decode rejects.
        const size_t count = std::fread(bytes, 1, sizeof(bytes), in);
        const auto header = hsds_header_decode({bytes, count});
        if (!header) {
            std::fprintf(stderr, "heatshrink: %s has no \"HSDS\" stream header\n", options.in_path);
            return 1;
        }
        window = header->window_sz2;
        lookahead = header->lookahead_sz2;
    }
    // Built in both modes but used only as the compression prefix with -s; stream_decompress takes
    // no prefix.
    const auto header = hsds_header_encode({kHsdsVersion, window, lookahead});
    const std::span<const uint8_t> prefix =
        options.stream_header ? std::span<const uint8_t>(header) : std::span<const uint8_t>();
    const CodecResult result = options.decompress
                                   ? stream_decompress(in, out, window, lookahead)
                                   : stream_compress(in, out, window, lookahead, prefix);
    if (!result.ok) {
        std::fprintf(stderr, "heatshrink: %s\n", result.error.c_str());
        return 1;
    }
    // The seven header bytes were consumed before the decoder, so they are added back to make the
    // verbose input count match the file. For example, a 107-byte file reports 100 decoded plus 7,
    // which gives 107.
    const uint64_t header_in = options.stream_header && options.decompress ? kHsdsHeaderSize : 0;
    if (options.verbose) {
        std::fprintf(
            stderr,
            "%s: %llu -> %llu bytes (window %u, look-ahead %u)\n",
            options.in_path,
            static_cast<unsigned long long>(result.bytes_in + header_in),
            static_cast<unsigned long long>(result.bytes_out),
            window,
            lookahead
        );
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parse_options(argc, argv, options);
    if (parsed != 0) {
        // Help returned -1, which becomes a successful exit; a parse error keeps its status 2.
        return parsed < 0 ? 0 : parsed;
    }
    FILE* in = open_or_standard(options.in_path, "rb", stdin);
    if (in == nullptr) {
        std::fprintf(stderr, "heatshrink: cannot open %s\n", options.in_path);
        return 1;
    }
    FILE* out = open_or_standard(options.out_path, "wb", stdout);
    if (out == nullptr) {
        std::fprintf(stderr, "heatshrink: cannot create %s\n", options.out_path);
        return 1;
    }
    const int status = run(options, in, out);
    // Standard output is only flushed, not closed. For a file, fclose can report buffered write
    // failures that fwrite did not, so its result counts as a write error.
    const bool closed = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0;
    if (in != stdin) {
        std::fclose(in);
    }
    if (status == 0 && !closed) {
        std::fprintf(stderr, "heatshrink: cannot write %s\n", options.out_path);
    }
    // A write error only turns success into 1; a failed run keeps its own status.
    const int final_status = status == 0 && !closed ? 1 : status;
    // A failed run leaves no partial output file behind to be mistaken for a result.
    if (final_status != 0 && out != stdout) {
        std::remove(options.out_path);
    }
    return final_status;
}
