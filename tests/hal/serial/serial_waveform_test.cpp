// What hal/serial sends, as the USART model puts it on the wire, read back by an independent
// decoder (sigrok-cli's UART decoder) for line formats with and without parity: the same bytes,
// no framing or parity warnings.

#include <hal/registers/usart.h>
#include <hal/serial/serial.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial_board_test.h"
#include "sigrok_decode.h"

namespace {

struct FormatCase {
    const char* name;
    uint32_t baud;
    KoviHalSerialConfigDataBits word;
    KoviHalSerialConfigParity parity;
    KoviHalSerialConfigStopBits stop_bits;
    const char* decoder_format; // the same format in the decoder's terms
};

// The word length counts the parity bit, as on the chip: a 9-bit word with parity carries
// 8 data bits, an 8-bit one 7.
const FormatCase kFormats[] = {
    {"Baud115200_8N1",
     115200,
     KoviHalSerialConfigDataBits8,
     KoviHalSerialConfigParityNone,
     KoviHalSerialConfigStopBits_1,
     "data_bits=8:parity=none"},
    {"Baud921600_8O2",
     921600,
     KoviHalSerialConfigDataBits9,
     KoviHalSerialConfigParityOdd,
     KoviHalSerialConfigStopBits_2,
     "data_bits=8:parity=odd"},
    {"Baud230400_7E1",
     230400,
     KoviHalSerialConfigDataBits8,
     KoviHalSerialConfigParityEven,
     KoviHalSerialConfigStopBits_1,
     "data_bits=7:parity=even"},
};

/// A fresh board recording USART2's transmit line for each format.
class SerialWaveform : public serial_test::SerialBoardTest,
                       public testing::WithParamInterface<FormatCase> {
  protected:
    SerialWaveform() : SerialBoardTest({"usart2_tx"}) {}
};

TEST_P(SerialWaveform, TheDecoderReadsWhatWasSent) {
    const FormatCase& c = GetParam();
    const bool seven_bits =
        c.word == KoviHalSerialConfigDataBits8 && c.parity != KoviHalSerialConfigParityNone;
    std::string text = "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
    text += seven_bits ? std::string("\x00\x7F\x55\x2A", 4) : std::string("\x00\xFF\x55\xAA", 4);

    KoviHalSerialHandle handle = {KoviHalSerialIdUsart2, true};
    kovi_hal_serial_init(&handle, c.baud);
    kovi_hal_serial_set_config(&handle, c.word, c.parity, c.stop_bits);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    ASSERT_EQ(kovi_hal_serial_tx(&handle, bytes, text.size(), KoviWaitForever), text.size());
    while ((USART2->ISR & USART_ISR_TC) == 0) {
    }
    const sim::Picoseconds end = sim::now_ps();
    const uint32_t line_baud = hal_.board().serial_port(2).baud();
    kovi_hal_serial_deinit(&handle);

    const sim::WaveformRecorder* recorder = hal_.board().waveform();
    ASSERT_NE(recorder, nullptr);
    const sigrok_test::DecodedBytes decoded =
        sigrok_test::split_bytes(sigrok_test::record_and_decode(
            *recorder,
            end,
            c.name,
            "-P uart:rx=usart2_tx:baudrate=" + std::to_string(line_baud) + ":" + c.decoder_format +
                " -A uart=rx-data:rx-warnings",
            1
        ));
    EXPECT_EQ(decoded.bytes, text);
    EXPECT_TRUE(decoded.other_lines.empty()) << testing::PrintToString(decoded.other_lines);
}

INSTANTIATE_TEST_SUITE_P(
    LineFormats,
    SerialWaveform,
    testing::ValuesIn(kFormats),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); }
);

} // namespace
