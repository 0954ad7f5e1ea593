// UART lines: when each character arrives at every format, the bits the line records, what a
// receiver set differently reads, and formats no UART sends.

#include "uart.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel_test.h"
#include "uart_test_device.h"

namespace {

using sim::UartFormat;
using sim::UartParity;
using wire_test::UartCapture;

/// Lets virtual time run until `line` delivered everything it has.
void drain(const sim::UartLine& line) {
    while (line.pending() != 0) {
        vTaskDelay(1);
    }
}

struct TimingCase {
    const char* name;
    UartFormat format;
    std::vector<uint64_t> arrivals_ns; // after the first start bit, of "AB" then 0x1FF
};

TEST(UartLine, CharactersArriveAtTheEndOfTheirFirstStopBit) {
    const std::vector<TimingCase> cases = {
        // 115200 baud: 8680.56 ns a bit, 10 bits a character.
        {"115200 8N1", {115200, 8, UartParity::none, 1}, {86806, 173612, 260417}},
        // 921600 baud: 1085.07 ns a bit.
        {"921600 8N1", {921600, 8, UartParity::none, 1}, {10851, 21702, 32553}},
        // 11 bits a character; the receiver has it after the first stop bit (10 bits).
        {"9600 7E2", {9600, 7, UartParity::even, 2}, {1041667, 2187500, 3333334}},
        {"921600 9O1", {921600, 9, UartParity::odd, 1}, {13021, 26042, 39063}},
    };
    for (const TimingCase& c : cases) {
        sim::UartLine line("usart1_rx");
        UartCapture capture(c.format);
        line.connect(&capture);
        line.set_format(c.format);
        vTaskDelay(1); // start on a fresh millisecond, away from the previous case
        const uint64_t start = kovi_test::now_ns();
        line.send('A');
        line.send('B');
        line.send(0x1FF);
        EXPECT_EQ(line.pending(), 3u) << c.name;
        drain(line);
        ASSERT_EQ(capture.received.size(), 3u) << c.name;
        const uint16_t top = static_cast<uint16_t>((1u << c.format.data_bits) - 1);
        const std::vector<uint16_t> data = {'A', 'B', top};
        for (size_t index = 0; index < 3; ++index) {
            EXPECT_EQ(capture.received[index].data, data[index]) << c.name << " #" << index;
            EXPECT_FALSE(capture.received[index].misread) << c.name << " #" << index;
            EXPECT_EQ(capture.received[index].at_ns - start, c.arrivals_ns[index])
                << c.name << " #" << index;
        }
    }
}

struct WaveCase {
    const char* name;
    UartFormat format;
    uint16_t data;
    std::string changes; // recorded after the initial idle level, times from the start bit
};

TEST(UartLine, RecordsStartDataParityAndStopBits) {
    const std::vector<WaveCase> cases = {
        // 'A' = 0x41: start 0, data 1000 0010 (least significant bit first), stop 1.
        {"8N1",
         {115200, 8, UartParity::none, 1},
         'A',
         "#0\n0!\n#8681\n1!\n#17361\n0!\n#60764\n1!\n#69444\n0!\n#78125\n1!\n"},
        // 'C' = 0x43 in 7 data bits 1100 001, three ones: even parity 1, then two stop bits.
        {"7E2",
         {115200, 7, UartParity::even, 2},
         'C',
         "#0\n0!\n#8681\n1!\n#26042\n0!\n#60764\n1!\n"},
        // 'C' in 8 data bits 1100 0010, three ones: odd parity 0, then the stop bit.
        {"8O1",
         {115200, 8, UartParity::odd, 1},
         'C',
         "#0\n0!\n#8681\n1!\n#26042\n0!\n#60764\n1!\n#69444\n0!\n#86806\n1!\n"},
        // 0x00 at 921600: the start bit and eight zero bits are one low stretch of 9 bits.
        {"8N1 zero", {921600, 8, UartParity::none, 1}, 0x00, "#0\n0!\n#9766\n1!\n"},
    };
    for (const WaveCase& c : cases) {
        sim::WaveformRecorder recorder({"coprocessor_tx"});
        sim::UartLine line("coprocessor_tx");
        line.record(recorder);
        line.set_format(c.format);
        vTaskDelay(1);
        const uint64_t start_ns = kovi_test::now_ns();
        line.send(c.data);
        drain(line);
        const std::string text = recorder.text(line.idle_at());
        const std::string marker = "$dumpvars\n1!\n$end\n";
        const size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << c.name << text;
        // Times relative to the start bit.
        std::string relative;
        std::istringstream lines(text.substr(at + marker.size()));
        for (std::string entry; std::getline(lines, entry);) {
            relative += entry[0] == '#'
                            ? "#" + std::to_string(std::stoull(entry.substr(1)) - start_ns)
                            : entry;
            relative += "\n";
        }
        // The recording ends at the end of the stop bits: drop that final time stamp.
        relative.erase(relative.rfind('#'));
        EXPECT_EQ(relative, c.changes) << c.name;
    }
}

struct MisreadCase {
    const char* name;
    UartFormat receiver;
    bool misread;
};

TEST(UartLine, AReceiverSetDifferentlyMisreads) {
    const UartFormat sent{115200, 8, UartParity::none, 1};
    const std::vector<MisreadCase> cases = {
        {"same format", sent, false},
        {"2 % slower clock", {112896, 8, UartParity::none, 1}, false},
        {"2.5 % faster clock", {118080, 8, UartParity::none, 1}, false},
        {"3 % slower clock", {111744, 8, UartParity::none, 1}, true},
        {"another standard rate", {921600, 8, UartParity::none, 1}, true},
        {"7 data bits", {115200, 7, UartParity::none, 1}, true},
        {"expects parity", {115200, 8, UartParity::even, 1}, true},
        {"expects two stop bits: only the first is checked",
         {115200, 8, UartParity::none, 2},
         false},
    };
    for (const MisreadCase& c : cases) {
        sim::UartLine line("usart2_rx");
        line.set_format(sent);
        UartCapture capture(c.receiver);
        line.connect(&capture);
        line.send('k');
        drain(line);
        ASSERT_EQ(capture.received.size(), 1u) << c.name;
        EXPECT_EQ(capture.received[0].data, 'k') << c.name;
        EXPECT_EQ(capture.received[0].misread, c.misread) << c.name;
    }
}

TEST(UartLine, AFormatChangeAppliesToCharactersSentAfterIt) {
    sim::UartLine line("usart1_tx");
    UartCapture capture({921600, 8, UartParity::none, 1});
    line.connect(&capture);
    line.set_format({115200, 8, UartParity::none, 1});
    line.send('a');
    line.set_format({921600, 8, UartParity::none, 1});
    line.send('b');
    drain(line);
    ASSERT_EQ(capture.received.size(), 2u);
    EXPECT_TRUE(capture.received[0].misread);
    EXPECT_FALSE(capture.received[1].misread);
    EXPECT_EQ(capture.received[1].at_ns - capture.received[0].at_ns, 10851u)
        << "b starts when a's stop bit ends";
}

TEST(UartLine, ADeviceTextArrivesWholeAndInOrder) {
    sim::UartLine line("console");
    UartCapture capture({115200, 8, UartParity::none, 1});
    line.connect(&capture);
    wire_test::UartTextDevice device(line, {115200, 8, UartParity::none, 1});
    const std::string text = "status: charging 4.12 V\r\n";
    const uint64_t start = kovi_test::now_ns();
    const sim::Picoseconds done = device.send(text);
    // 25 characters of 10 bits at 115200 baud: 2170.138889 us, not 25 rounded character times.
    ASSERT_EQ(text.size(), 25u);
    EXPECT_EQ(done - start * 1000, 2'170'138'889u);
    drain(line);
    EXPECT_EQ(capture.text(), text);
}

TEST(UartLine, CharactersInFlightGoWithTheLine) {
    UartCapture capture({115200, 8, UartParity::none, 1});
    {
        sim::UartLine line("usart3_tx");
        line.connect(&capture);
        line.send('x');
    }
    vTaskDelay(2);
    EXPECT_TRUE(capture.received.empty());
}

TEST(UartLine, RefusesFormatsNoUartSends) {
    const std::vector<std::pair<UartFormat, std::string>> cases = {
        {{0, 8, UartParity::none, 1}, "UART usart1_tx: baud rate 0"},
        {{115200, 6, UartParity::none, 1},
         "UART usart1_tx: 6 data bits (7, 8 or 9; 6 with parity)"},
        {{115200, 5, UartParity::even, 1},
         "UART usart1_tx: 5 data bits (7, 8 or 9; 6 with parity)"},
        {{115200, 10, UartParity::none, 1},
         "UART usart1_tx: 10 data bits (7, 8 or 9; 6 with parity)"},
        {{115200, 8, UartParity::none, 0}, "UART usart1_tx: 0 stop bits (1 or 2)"},
        {{115200, 8, UartParity::none, 3}, "UART usart1_tx: 3 stop bits (1 or 2)"},
    };
    for (const auto& [format, message] : cases) {
        sim::UartLine line("usart1_tx");
        try {
            line.set_format(format);
            ADD_FAILURE() << message << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_EQ(line.format(), UartFormat{}) << "the line keeps its format";
    }
}

} // namespace
