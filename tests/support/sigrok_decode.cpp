/*
 * Runs sigrok-cli through a shell pipe on a VCD file and turns its output into lines.
 * record_and_decode first writes the recorder's waveform to a temporary file, calls run_decoder on
 * it and removes the file. split_bytes, using is_hex_byte, then sorts the decoded lines into data
 * bytes and everything else. Failures reach the calling test through gtest's non-fatal assertions,
 * so a case keeps running and reports all it saw.
 */
#include "sigrok_decode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <unistd.h>

namespace sigrok_test {

namespace {
constexpr const char* kTool = "sigrok-cli"; // a peer test checks it is on PATH before its cases
} // namespace

std::vector<std::string> run_decoder(
    const std::string& vcd,
    const std::string& decoder,
    unsigned downsample,
    int* status,
    unsigned compress_idle
) {
    // stderr is joined to stdout, so decoder warnings and errors come back among the lines.
    const std::string command =
        std::string(kTool) + " -I vcd:downsample=" + std::to_string(downsample) +
        ":compress=" + std::to_string(compress_idle) + " -i '" + vcd + "' " + decoder + " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return lines;
    }
    char buffer[512];
    // A line longer than the buffer arrives over several reads, and each piece is kept as a line
    // of its own.
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // The prefix ends at the first "-1: ", so "uart-1: 4F" gives "4F"; a line without it is
        // kept whole.
        const size_t prefix_end = text.find("-1: ");
        lines.push_back(prefix_end == std::string::npos ? text : text.substr(prefix_end + 4));
    }
    *status = pclose(pipe);
    return lines;
}

std::vector<std::string> record_and_decode(
    const sim::WaveformRecorder& recorder,
    sim::Picoseconds end,
    const std::string& label,
    const std::string& decoder,
    unsigned downsample,
    unsigned compress_idle
) {
    // The process id and the label keep apart the files of tests running at once and of several
    // recordings in one test.
    const std::string vcd =
        testing::TempDir() + "waveform_peer_" + std::to_string(getpid()) + "_" + label + ".vcd";
    std::string error;
    // 1'000'000'000 ps is 1'000'000 ns, the 1 ms of quiet line the decoders read after the last
    // edge.
    constexpr sim::Picoseconds kIdleTail = 1'000'000'000;
    if (!recorder.write(vcd, end + kIdleTail, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    int status = 0;
    std::vector<std::string> lines = run_decoder(vcd, decoder, downsample, &status, compress_idle);
    EXPECT_EQ(status, 0) << label << ": " << testing::PrintToString(lines);
    // The file is removed even after a failed decode, because EXPECT_EQ does not return.
    std::remove(vcd.c_str());
    return lines;
}

bool is_hex_byte(const std::string& text) {
    // Each char is cast first because isxdigit takes only values an unsigned char can hold.
    return text.size() == 2 && std::isxdigit(static_cast<unsigned char>(text[0])) &&
           std::isxdigit(static_cast<unsigned char>(text[1]));
}

DecodedBytes split_bytes(const std::vector<std::string>& lines) {
    DecodedBytes decoded;
    for (const std::string& line : lines) {
        if (is_hex_byte(line)) {
            // Base 16: "4F" gives 79, stored as one char of bytes.
            decoded.bytes.push_back(static_cast<char>(std::stoul(line, nullptr, 16)));
        } else {
            decoded.other_lines.push_back(line);
        }
    }
    return decoded;
}

} // namespace sigrok_test
