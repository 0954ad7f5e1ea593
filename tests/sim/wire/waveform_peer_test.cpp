// Recorded waveforms read by an independent decoder, sigrok-cli: a board device's UART text at
// 115200 and 921600 baud must decode to the same bytes with no framing or parity warnings; an
// I2C register write and read, SPI bytes in all four clock modes and SD commands with their
// responses must decode to what went over each bus.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_test_devices.h"
#include "i2c.h"
#include "kernel_test.h"
#include "sd_bus.h"
#include "sigrok_decode.h"
#include "spi.h"
#include "uart.h"
#include "uart_test_device.h"
#include "waveform_recorder.h"

namespace {

using sigrok_test::record_and_decode;

// A fresh recorder, line, receiver and device for each rate keep each recording to one baud rate,
// so the decoder never sees edges from the other run.
TEST(UartPeer, SigrokReadsTheRecordedLineAtEachBaudRate) {
    // A text, then the bytes with the longest runs of one level and the most edges.
    const std::string text =
        std::string("The quick brown fox jumps over the lazy dog. 0123456789\r\n") + '\x00' +
        '\xFF' + '\x55' + '\xAA';
    for (uint32_t baud : {115200u, 921600u}) {
        const sim::UartFormat format{baud, 8, sim::UartParity::none, 1};
        sim::WaveformRecorder recorder({"coprocessor_tx"});
        sim::UartLine line("coprocessor_tx");
        // The line records before anything is sent, so every edge of the text is in the recording.
        line.record(recorder);
        wire_test::UartCapture receiver(format);
        line.connect(&receiver);
        wire_test::UartTextDevice device(line, format);

        vTaskDelay(1); // the line idles high before the first start bit
        // `done` is when the last stop bit ends. `send` only queues the characters, so nothing has
        // gone over the line yet.
        const sim::Picoseconds done = device.send(text);
        // The loop lets virtual time run until the line has sent everything it queued. Without it
        // the receiver and the recording would both be empty.
        while (line.pending() != 0) {
            vTaskDelay(1);
        }
        // The simulated receiver is checked first, so a wrong line shows up separately from a
        // wrong decoding.
        EXPECT_EQ(receiver.text(), text) << baud;

        // The label includes the baud rate, so the two runs of this test use different names.
        const std::vector<std::string> lines = record_and_decode(
            recorder,
            done,
            "uart_" + std::to_string(baud),
            "-P uart:rx=coprocessor_tx:baudrate=" + std::to_string(baud) +
                " -A uart=rx-data:rx-warnings",
            1
        );
        // Bytes and other lines are kept apart, so a framing or parity warning fails the test even
        // when every byte decodes right.
        const sigrok_test::DecodedBytes decoded = sigrok_test::split_bytes(lines);
        EXPECT_EQ(decoded.bytes, text) << baud;
        EXPECT_TRUE(decoded.other_lines.empty())
            << baud << ": " << testing::PrintToString(decoded.other_lines);
    }
}

TEST(I2cPeer, ARegisterWriteAndReadDecodeAsSent) {
    sim::WaveformRecorder recorder({"i2c1"});
    sim::I2cBus bus("i2c1", 400000);
    bus.record(recorder);
    // The register file has 8 registers. Register 6 is never set, so the second read below expects
    // 00.
    wire_test::I2cRegisterFile charger(8);
    charger.registers()[5] = 0x3C;
    bus.attach(0x6B, charger);
    vTaskDelay(1);
    bus.start(0x6B, false); // register 2 := 0x5A
    bus.write(0x02);
    bus.write(0x5A);
    // A START without a STOP before it decodes as "Start repeat", as the expected list shows for
    // both the write and the read.
    bus.start(0x6B, false); // registers 5 and 6, read through a repeated START
    bus.write(0x05);
    bus.start(0x6B, true);
    // The first read ACKs so the controller can read on, and the last one NACKs to end the read;
    // the expected list shows ACK then NACK.
    bus.read(true);
    bus.read(false);
    bus.stop();
    // No device answers at 0x20, so its address byte must decode with a NACK.
    bus.start(0x20, false); // nobody there
    bus.stop();
    const std::vector<std::string> expected = {
        "Start",
        "Write",
        "Address write: 6B",
        "ACK",
        "Data write: 02",
        "ACK",
        "Data write: 5A",
        "ACK",
        "Start repeat",
        "Write",
        "Address write: 6B",
        "ACK",
        "Data write: 05",
        "ACK",
        "Start repeat",
        "Read",
        "Address read: 6B",
        "ACK",
        "Data read: 3C",
        "ACK",
        "Data read: 00",
        "NACK",
        "Stop",
        "Start",
        "Write",
        "Address write: 20",
        "NACK",
        "Stop",
    };
    EXPECT_EQ(
        record_and_decode(
            recorder,
            bus.idle_at(),
            "i2c",
            "-P i2c:scl=i2c1_scl:sda=i2c1_sda -A i2c=addr-data:warnings"
        ),
        expected
    );
}

TEST(SpiPeer, BytesDecodeInEveryClockMode) {
    // The mode splits into the decoder's settings: cpol is the high bit and cpha the low bit. For
    // example, mode 2 gives cpol=1 and cpha=0.
    for (uint8_t mode = 0; mode < 4; ++mode) {
        sim::WaveformRecorder recorder({"spi1", "oled_cs"});
        sim::SpiBus bus("spi1", 1000000);
        bus.record(recorder);
        sim::Net cs_net("oled_cs");
        cs_net.record(recorder);
        sim::Pin gpio("PB0");
        sim::Pin cs("oled");
        cs_net.connect(gpio);
        cs_net.connect(cs);
        // The select pin is driven high (deselected) before the mode changes, so the clock's idle
        // level can settle while no device is selected.
        gpio.set_output(true);
        gpio.set_drive(sim::Drive::push_pull);
        // The scripted device answers 0x11, 0x22 and 0x80 on MISO, one byte per exchange.
        wire_test::SpiScriptedDevice oled({0x11, 0x22, 0x80});
        bus.attach(oled, cs);

        vTaskDelay(1);
        bus.set_mode(static_cast<sim::SpiMode>(mode));
        vTaskDelay(1);
        gpio.set_output(false);
        for (uint8_t byte : {0xA5, 0x3C, 0x01}) {
            bus.exchange(byte);
        }
        vTaskDelay(1);
        gpio.set_output(true);

        const std::string channels =
            "-P spi:clk=spi1_clk:mosi=spi1_mosi:miso=spi1_miso:cs=oled_cs:cpol=" +
            std::to_string(mode >> 1) + ":cpha=" + std::to_string(mode & 1);
        // Virtual time is in nanoseconds and the recorder takes picoseconds, so 1 µs becomes
        // 1,000,000.
        const sim::Picoseconds end = kovi_test::now_ns() * 1000;
        const std::string label = "spi_mode" + std::to_string(mode);
        // One recording is decoded twice, once for MOSI and once for MISO.
        EXPECT_EQ(
            record_and_decode(recorder, end, label, channels + " -A spi=mosi-data:warnings"),
            (std::vector<std::string>{"A5", "3C", "01"})
        ) << "mode "
          << int(mode);
        EXPECT_EQ(
            record_and_decode(recorder, end, label, channels + " -A spi=miso-data:warnings"),
            (std::vector<std::string>{"11", "22", "80"})
        ) << "mode "
          << int(mode);
    }
}

/// The tokens on the command line as the decoder's fields read them: "host 8 0x000001aa" for a
/// command, "card 8 0x000001aa" for a short response with index and content, "card" for one
/// without (R2, R3).
std::vector<std::string> command_line_tokens(const std::vector<std::string>& fields) {
    std::vector<std::string> tokens;
    for (const std::string& field : fields) {
        // "Transmission: " is 14 characters long, so the rest names the sender and starts a new
        // token.
        if (field.rfind("Transmission: ", 0) == 0) {
            tokens.push_back(field.substr(14));
        } else if (field.rfind("Command: ", 0) == 0 && !tokens.empty()) {
            // This takes the text inside the last parentheses. It assumes the field ends in ')':
            // for a field ending "(8)", `open` points at '(' and size - open - 2 keeps just "8".
            const size_t open = field.rfind('(');
            tokens.back() += " " + field.substr(open + 1, field.size() - open - 2);
        } else if (field.rfind("Argument: ", 0) == 0 && !tokens.empty()) {
            tokens.back() += " " + field.substr(10);
        }
    }
    return tokens;
}

// Gives lowercase hex with eight digits: 0x1AA becomes "0x000001aa", which is ten characters plus
// the terminator and fits in 16.
std::string hex_word(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

TEST(SdPeer, CommandsAndResponsesDecodeAsSent) {
    sim::WaveformRecorder recorder({"sdmmc1"});
    sim::SdBus bus("sdmmc1");
    bus.record(recorder);
    wire_test::SdTestCard card;
    bus.insert(&card);
    vTaskDelay(1);
    const std::vector<std::pair<uint8_t, uint32_t>> commands = {
        {0, 0},
        {8, 0x1AA},
        {55, 0},
        {41, 0x40FF8000},
        {2, 0},
        {17, 0x1234},
    };
    std::vector<std::string> expected;
    // The expected lines come from each response's kind as the simulated card reports it, so they
    // follow the card model rather than a fixed list.
    for (const auto& [index, argument] : commands) {
        expected.push_back("host " + std::to_string(index) + " " + hex_word(argument));
        const sim::SdResponse response = bus.command(index, argument);
        switch (response.kind) {
        case sim::SdResponseKind::none:
            break;
        case sim::SdResponseKind::r2:
        case sim::SdResponseKind::r3:
            expected.push_back("card");
            break;
        default:
            expected.push_back("card " + std::to_string(index) + " " + hex_word(response.content));
        }
    }
    const std::vector<std::string> fields = record_and_decode(
        recorder,
        bus.idle_at(),
        "sd",
        "-P sdcard_sd:cmd=sdmmc1_cmd:clk=sdmmc1_clk -A sdcard_sd=fields"
    );
    // On failure, all the raw fields are printed, since the tokens alone hide what the decoder
    // actually reported.
    EXPECT_EQ(command_line_tokens(fields), expected) << testing::PrintToString(fields);
}

} // namespace
