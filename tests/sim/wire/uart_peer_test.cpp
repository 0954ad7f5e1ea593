// A UART line's waveform read by an independent decoder: a board device sends a known text at
// 115200 and 921600 baud, the line records itself, and sigrok-cli's UART decoder must read the
// recording back to the same bytes, with no framing or parity warnings.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel_test.h"
#include "uart.h"
#include "uart_test_device.h"
#include "waveform_recorder.h"

namespace {

constexpr const char* kTool = "sigrok-cli";

bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && access((folder + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Nothing runs without the decoder: one line naming it, before the simulation boots.
const bool g_tool_present = [] {
    if (!on_path(kTool)) {
        std::fprintf(
            stderr,
            "uart peer test: %s not found on PATH (Debian packages sigrok-cli and "
            "libsigrokdecode4, installed by scripts/setup)\n",
            kTool
        );
        _exit(1);
    }
    return true;
}();

struct Decoded {
    std::string bytes;
    std::vector<std::string> other_lines; // warnings, anything not a data byte
    int status;
};

/// Runs the UART decoder on `vcd`, reading channel `channel` at `baud`.
Decoded decode(const std::string& vcd, const std::string& channel, uint32_t baud) {
    const std::string command = std::string(kTool) + " -I vcd -i '" + vcd +
                                "' -P uart:rx=" + channel + ":baudrate=" + std::to_string(baud) +
                                " -A uart=rx-data:rx-warnings 2>&1";
    Decoded decoded{};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        decoded.status = -1;
        return decoded;
    }
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const std::string prefix = "uart-1: ";
        const std::string value = text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : "";
        if (value.size() == 2 && std::isxdigit(value[0]) && std::isxdigit(value[1])) {
            decoded.bytes.push_back(static_cast<char>(std::stoul(value, nullptr, 16)));
        } else {
            decoded.other_lines.push_back(text);
        }
    }
    decoded.status = pclose(pipe);
    return decoded;
}

TEST(UartPeer, SigrokReadsTheRecordedLineAtEachBaudRate) {
    // A text, then the bytes with the longest runs of one level and the most edges.
    const std::string text =
        std::string("The quick brown fox jumps over the lazy dog. 0123456789\r\n") + '\x00' +
        '\xFF' + '\x55' + '\xAA';
    for (uint32_t baud : {115200u, 921600u}) {
        const sim::UartFormat format{baud, 8, sim::UartParity::none, 1};
        sim::WaveformRecorder recorder({"coprocessor_tx"});
        sim::UartLine line("coprocessor_tx");
        line.record(recorder);
        wire_test::UartCapture receiver(format);
        line.connect(&receiver);
        wire_test::UartTextDevice device(line, format);

        vTaskDelay(1); // the line idles high before the first start bit
        const sim::Picoseconds done = device.send(text);
        while (line.pending() != 0) {
            vTaskDelay(1);
        }
        EXPECT_EQ(receiver.text(), text) << baud;

        const std::string vcd = testing::TempDir() + "uart_peer_" + std::to_string(getpid()) + "_" +
                                std::to_string(baud) + ".vcd";
        std::string error;
        constexpr sim::Picoseconds kIdleTail = 1'000'000'000; // 1 ms of idle line after the text
        ASSERT_TRUE(recorder.write(vcd, done + kIdleTail, &error)) << error;
        const Decoded decoded = decode(vcd, "coprocessor_tx", baud);
        EXPECT_EQ(decoded.status, 0) << baud;
        EXPECT_EQ(decoded.bytes, text) << baud;
        EXPECT_TRUE(decoded.other_lines.empty())
            << baud << ": " << testing::PrintToString(decoded.other_lines);
        std::remove(vcd.c_str());
    }
}

} // namespace
