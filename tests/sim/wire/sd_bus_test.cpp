// SD bus: the CRCs of tokens and data lines, commands and responses between host and card with
// their clock counts, block transfers on one and four lines read back from the recorded lines,
// and the errors of a bad bus set-up.

#include "sd_bus.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus_test_devices.h"
#include "kernel_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::SdBus;
using sim::SdResponseKind;
using wire_test::SdTestCard;

// Each case is the first 40 bits of a 48-bit token, so `crc7` covers start bit, direction, index
// and argument. The 7-bit result, shifted left with the end bit appended, is the token's last
// byte. For CMD17, 0x2A gives 0x55, and for its response 0x33 gives 0x67, which is what the
// command-line test later reads from the recording.
TEST(SdBus, Crc7OfTokens) {
    // The command and response examples of the SD physical layer description.
    const std::vector<std::pair<Bytes, uint8_t>> cases = {
        {{0x40, 0x00, 0x00, 0x00, 0x00}, 0x4A}, // CMD0, argument 0
        {{0x51, 0x00, 0x00, 0x00, 0x00}, 0x2A}, // CMD17, argument 0
        {{0x11, 0x00, 0x00, 0x09, 0x00}, 0x33}, // its response
        {{0x48, 0x00, 0x00, 0x01, 0xAA}, 0x43}, // CMD8, 2.7-3.6 V and pattern 0xAA
    };
    for (const auto& [token, crc] : cases) {
        // The first byte is printed as an int so a failing case can be told apart by its start,
        // direction and index bits.
        EXPECT_EQ(SdBus::crc7(token, 40), crc) << int(token[0]);
    }
}

TEST(SdBus, Crc16OfADataLine) {
    // `crc16` takes one byte per clock of a single data line, each 0 or 1, so 4096 entries are the
    // 512 bytes of a block sent on DAT0 alone.
    EXPECT_EQ(SdBus::crc16(Bytes(4096, 1)), 0x7FA1) << "512 bytes of 0xFF on one line";
    EXPECT_EQ(SdBus::crc16(Bytes(4096, 0)), 0x0000);
}

// One command and what must come of it: `kind` and `content` are the expected response, and
// `duration_ps` runs from the virtual time just before the command to `idle_at()`.
struct CommandCase {
    const char* name;
    uint8_t index;
    uint32_t argument;
    SdResponseKind kind;
    uint32_t content;
    uint64_t duration_ps; // at 400 kHz, 2.5 us a clock
};

// Durations at 2,500,000 ps a clock: no response is 48 + 8 = 56 clocks, an R3/R7 is 48 + 2 + 48 +
// 8 = 106, and R2 is 48 + 2 + 136 + 8 = 194. R1b adds the card's `busy_after_stop` of 100,000,000
// ps.
TEST(SdBus, CommandsGetTheCardsResponseAfterTheirClocks) {
    // A command: 48 clocks, the response 2 clocks later (48, or 136 for R2), then 8 clocks.
    const std::vector<CommandCase> cases = {
        {"CMD0 has no response", 0, 0, SdResponseKind::none, 0, 56 * 2'500'000ull},
        {"CMD8 echoes voltage and pattern",
         8,
         0x1AA,
         SdResponseKind::r7,
         0x1AA,
         106 * 2'500'000ull},
        {"ACMD41 answers the OCR",
         41,
         0x40FF8000,
         SdResponseKind::r3,
         SdTestCard::kOcrReady,
         106 * 2'500'000ull},
        {"CMD2 answers the CID", 2, 0, SdResponseKind::r2, 0, 194 * 2'500'000ull},
        {"CMD12 holds DAT0 busy for 100 us",
         12,
         0,
         SdResponseKind::r1b,
         SdTestCard::kStatusReady,
         106 * 2'500'000ull + 100'000'000},
        {"an unknown command goes unanswered", 63, 0, SdResponseKind::none, 0, 56 * 2'500'000ull},
    };
    for (const CommandCase& c : cases) {
        // A fresh bus and card per case, so `card.commands` holds only this case's index and
        // `idle_at()` starts from this case. Built without a clock, the bus runs at the 400 kHz
        // the durations assume.
        SdBus bus("sdmmc1");
        SdTestCard card;
        // Set on every card, but only the CMD12 case expects the extra 100 us in its duration.
        card.busy_after_stop = 100'000'000;
        bus.insert(&card);
        // Moves virtual time to a fresh tick; `now_ns() * 1000` converts to picoseconds to match
        // `idle_at()`.
        vTaskDelay(1);
        const sim::Picoseconds start = kovi_test::now_ns() * 1000;
        const sim::SdResponse response = bus.command(c.index, c.argument);
        EXPECT_EQ(response.kind, c.kind) << c.name;
        EXPECT_EQ(response.content, c.content) << c.name;
        EXPECT_EQ(bus.idle_at() - start, c.duration_ps) << c.name;
        // The card logs every index it sees, so even the unanswered CMD63 must appear once.
        EXPECT_EQ(card.commands, Bytes{c.index}) << c.name;
    }
}

TEST(SdBus, AnEmptySlotAnswersNothing) {
    SdBus bus("sdmmc1");
    std::array<uint8_t, SdBus::kBlockSize> block{};
    // With no card inserted, a command returns no response and both block transfers report a
    // timeout rather than throwing.
    EXPECT_EQ(bus.command(8, 0x1AA).kind, SdResponseKind::none);
    EXPECT_EQ(bus.read_block(block), sim::SdDataResult::timeout);
    EXPECT_EQ(bus.write_block(block), sim::SdDataResult::timeout);

    SdTestCard card;
    card.sends_data = false;
    bus.insert(&card);
    // A card that is present but never starts a block still leaves the host timing out.
    EXPECT_EQ(bus.read_block(block), sim::SdDataResult::timeout) << "a card that sends no block";
}

/// The recorded lines sampled at every rising clock edge: line name to its bits.
std::map<std::string, std::string> sample_on_clock(const std::string& vcd) {
    // `code_to_name` maps VCD identifier codes from the `$var` lines to wire names, and `level`
    // holds each wire's latest value. `sampled` collects, per wire, the value it had at each
    // rising edge of the clock.
    std::map<std::string, std::string> code_to_name;
    std::map<std::string, char> level;
    std::map<std::string, std::string> sampled;
    std::istringstream lines(vcd);
    for (std::string line; std::getline(lines, line);) {
        // Only one-bit wire declarations are parsed; `substr(12)` skips the fixed `$var wire 1 `
        // prefix, leaving code then name.
        if (line.rfind("$var wire 1 ", 0) == 0) {
            std::istringstream fields(line.substr(12));
            std::string code;
            std::string name;
            fields >> code >> name;
            code_to_name[code] = name;
        } else if (!line.empty() && (line[0] == '0' || line[0] == '1')) {
            // A scalar value change is the level followed by the identifier code; `.at` throws for
            // a code never declared.
            const std::string name = code_to_name.at(line.substr(1));
            // `level[name]` is '\0' the first time a wire is seen, so the clock's initial 1 from
            // the dump is not taken as a rising edge.
            const bool rising = name == "sdmmc1_clk" && level[name] == '0' && line[0] == '1';
            level[name] = line[0];
            if (rising) {
                // Other wires are sampled at their latest level, which includes changes listed
                // earlier in the same time step. A wire not yet seen has no entry and is not
                // sampled.
                for (const auto& [other, value] : level) {
                    if (other != name) {
                        sampled[other].push_back(value);
                    }
                }
            }
        }
    }
    return sampled;
}

std::string bits_of(uint32_t value, int count) {
    std::string bits;
    // Most significant bit first, the order SD tokens and CRCs go out on the lines; `bits_of(0x55,
    // 8)` is "01010101".
    for (int bit = count - 1; bit >= 0; --bit) {
        bits.push_back(((value >> bit) & 1) != 0 ? '1' : '0');
    }
    return bits;
}

TEST(SdBus, CommandAndResponseTokensOnTheCommandLine) {
    sim::WaveformRecorder recorder({"sdmmc1"});
    SdBus bus("sdmmc1");
    bus.record(recorder);
    SdTestCard card;
    bus.insert(&card);
    bus.command(17, 0);
    // Recording up to `idle_at()` includes the eight idle clocks that close the exchange.
    const auto sampled = sample_on_clock(recorder.text(bus.idle_at()));
    // 51 00000000 55, two idle clocks, 11 00000900 67, eight idle clocks.
    const std::string expected = "01010001" + bits_of(0, 32) + "01010101" + "11" + "00010001" +
                                 bits_of(SdTestCard::kStatusReady, 32) + "01100111" +
                                 std::string(8, '1');
    // 0x51 is start 0, direction 1 and index 17; 0x11 is start 0, direction 0 (card to host) and
    // the same index. The "11" between the tokens is the two idle clocks before the response.
    EXPECT_EQ(sampled.at("sdmmc1_cmd"), expected);
}

struct BlockCase {
    const char* name;
    uint8_t width;
    uint32_t clock_hz;
    sim::Picoseconds access;
    uint64_t duration_ps;
};

// At 25 MHz a clock is 40,000 ps, and at 50 MHz it is 20,000 ps. One line takes 2 + 1 + 4096 + 16
// + 1 = 4116 clocks, and four lines take 2 + 1 + 1024 + 16 + 1 = 1044. The access time is added on
// top.
TEST(SdBus, BlocksReadOnOneAndFourLines) {
    // 2 clocks, the card's access time, then start bit, data, CRC16 and end bit.
    const std::vector<BlockCase> cases = {
        {"1 line at 25 MHz", 1, 25000000, 0, 4116 * 40'000ull},
        {"4 lines at 25 MHz after 10 us access",
         4,
         25000000,
         10'000'000,
         1044 * 40'000ull + 10'000'000},
        {"4 lines at 50 MHz", 4, 50000000, 0, 1044 * 20'000ull},
    };
    for (const BlockCase& c : cases) {
        sim::WaveformRecorder recorder({"sdmmc1"});
        SdBus bus("sdmmc1", c.clock_hz);
        bus.record(recorder);
        bus.set_width(c.width);
        SdTestCard card;
        // The card fills every byte of the block it sends with this value.
        card.blocks_read = 0xA5;
        card.read_access = c.access;
        bus.insert(&card);
        vTaskDelay(1);
        const sim::Picoseconds start = kovi_test::now_ns() * 1000;
        std::array<uint8_t, SdBus::kBlockSize> block{};
        ASSERT_EQ(bus.read_block(block), sim::SdDataResult::ok) << c.name;
        std::array<uint8_t, SdBus::kBlockSize> expected;
        expected.fill(0xA5);
        EXPECT_EQ(block, expected) << c.name;
        EXPECT_EQ(bus.idle_at() - start, c.duration_ps) << c.name;

        // Read the block back from the recorded lines: after the start bit on every line, each
        // clock carries one bit (one line) or one nibble, DAT3 its highest bit.
        const auto sampled = sample_on_clock(recorder.text(bus.idle_at()));
        // 4096 beats on one line and 1024 on four.
        const size_t beats = SdBus::kBlockSize * 8 / c.width;
        std::string bits;
        for (uint8_t line = 0; line < c.width; ++line) {
            const std::string& dat = sampled.at("sdmmc1_dat" + std::to_string(line));
            // The first 0 on each line is its start bit; the ones before it are idle clocks. The
            // size check then requires exactly data, CRC16 and the end bit after it.
            const size_t start_bit = dat.find('0');
            ASSERT_NE(start_bit, std::string::npos) << c.name;
            EXPECT_EQ(dat.size(), start_bit + 1 + beats + 16 + 1) << c.name;
            EXPECT_EQ(dat.back(), '1') << c.name << ": end bit";
        }
        for (size_t beat = 0; beat < beats; ++beat) {
            // Lines are read from the highest down, so each beat adds DAT3..DAT0. Two beats make a
            // byte on four lines, and eight on one line.
            for (int line = c.width - 1; line >= 0; --line) {
                const std::string& dat = sampled.at("sdmmc1_dat" + std::to_string(line));
                bits.push_back(dat[dat.find('0') + 1 + beat]);
            }
        }
        for (size_t byte = 0; byte < SdBus::kBlockSize; ++byte) {
            ASSERT_EQ(bits.substr(byte * 8, 8), "10100101") << c.name << ", byte " << byte;
        }
    }
}

// 64 bytes on four lines is 128 nibbles: 2 + 1 + 128 + 16 + 1 = 148 clocks of 40,000 ps. With
// `crc_error` the card corrupts its CRC and the bus must report that result.
TEST(SdBus, ShortBlocksAndBadCrcsOfARead) {
    // The 64-byte SD status on four lines: 2 clocks, start bit, 128 nibbles, CRC16, end bit.
    using sim::SdDataResult;
    for (const SdDataResult result : {SdDataResult::ok, SdDataResult::crc_error}) {
        sim::WaveformRecorder recorder({"sdmmc1"});
        SdBus bus("sdmmc1", 25000000);
        bus.record(recorder);
        bus.set_width(4);
        SdTestCard card;
        card.blocks_read = 0xFF;
        card.read_result = result;
        bus.insert(&card);
        vTaskDelay(1);
        const sim::Picoseconds start = kovi_test::now_ns() * 1000;
        std::array<uint8_t, 64> block{};
        EXPECT_EQ(bus.read_block(block), result);
        EXPECT_EQ(bus.idle_at() - start, 148 * 40'000ull);
        // Each line carried 128 ones; its CRC is inverted when the card sends a bad one.
        const uint16_t good = SdBus::crc16(Bytes(128, 1));
        const std::string dat0 = sample_on_clock(recorder.text(bus.idle_at())).at("sdmmc1_dat0");
        const uint16_t sent = result == SdDataResult::ok ? good : static_cast<uint16_t>(~good);
        // "11" is the two idle clocks and "0" the start bit.
        EXPECT_EQ(dat0, "110" + std::string(128, '1') + bits_of(sent, 16) + "1");
    }
    SdBus bus("sdmmc1");
    // A buffer longer than one block is refused with `invalid_argument`.
    std::array<uint8_t, 513> too_long{};
    EXPECT_THROW(bus.read_block(too_long), std::invalid_argument);
}

TEST(SdBus, AllOnesBlockCarriesTheKnownCrc) {
    // No `set_width`, so the block goes out on DAT0 alone.
    sim::WaveformRecorder recorder({"sdmmc1"});
    SdBus bus("sdmmc1", 25000000);
    bus.record(recorder);
    SdTestCard card;
    bus.insert(&card);
    std::array<uint8_t, SdBus::kBlockSize> block;
    block.fill(0xFF);
    ASSERT_EQ(bus.write_block(block), sim::SdDataResult::ok);
    const std::string dat0 = sample_on_clock(recorder.text(bus.idle_at())).at("sdmmc1_dat0");
    // Two idle clocks, start bit, 4096 ones, CRC16 0x7FA1, end bit; two clocks, then the card's
    // CRC status "accepted" (0 010 1).
    EXPECT_EQ(
        dat0,
        "11" + std::string("0") + std::string(4096, '1') + bits_of(0x7FA1, 16) + "1" + "11" +
            "00101"
    );
    // The card keeps a copy of each block it accepted; exactly one is expected here.
    ASSERT_EQ(card.written.size(), 1u);
    EXPECT_EQ(card.written[0], Bytes(SdBus::kBlockSize, 0xFF));
}

TEST(SdBus, WrittenBlocksGetTheCardsStatusAndBusyTime) {
    using sim::SdDataResult;
    // At 40,000 ps a clock, 2 + 1 + 1024 + 16 + 1 + 2 + 5 = 1051 clocks. Without a CRC status the
    // host stops after the end bit, at 1044.
    const std::vector<std::tuple<const char*, SdDataResult, sim::Picoseconds, uint64_t>> cases = {
        // 2 clocks; start bit, 1024 nibbles, CRC16 and end bit; 2 clocks; 5 clocks of CRC
        // status; then the busy time.
        {"accepted, 250 us programming", SdDataResult::ok, 250'000'000, 1051 * 40'000ull},
        {"CRC error", SdDataResult::crc_error, 0, 1051 * 40'000ull},
        {"no CRC status: the host times out", SdDataResult::timeout, 0, 1044 * 40'000ull},
    };
    for (const auto& [name, result, programming, clocks_ps] : cases) {
        SdBus bus("sdmmc1", 25000000);
        bus.set_width(4);
        SdTestCard card;
        card.write_result = result;
        card.programming = programming;
        bus.insert(&card);
        vTaskDelay(1);
        const sim::Picoseconds start = kovi_test::now_ns() * 1000;
        std::array<uint8_t, SdBus::kBlockSize> block{};
        block[0] = 0x42;
        EXPECT_EQ(bus.write_block(block), result) << name;
        // The card's programming time extends `idle_at()`; it is zero for the error cases.
        EXPECT_EQ(bus.idle_at() - start, clocks_ps + programming) << name;
        ASSERT_EQ(card.written.size(), 1u) << name;
        EXPECT_EQ(card.written[0][0], 0x42) << name;
        // The card starts busy at 1051 clocks in every case, even when the host stopped waiting at
        // 1044.
        EXPECT_EQ(card.busy_starts[0] - start, 1051 * 40'000ull) << name << ": busy from";
    }
}

TEST(SdBus, RefusesBadClocksAndWidths) {
    SdBus bus("sdmmc1");
    // The lambdas capture `bus` by reference. Each must throw `invalid_argument` with exactly this
    // text; a call that returns records a failure. Clocks from 1 Hz to 50,000,000 Hz inclusive and
    // widths 1 or 4 are the only ones accepted.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { bus.set_clock(0); }, "SD bus sdmmc1: clock of 0 Hz (1 Hz to 50 MHz)"},
        {[&] { bus.set_clock(50000001); }, "SD bus sdmmc1: clock of 50000001 Hz (1 Hz to 50 MHz)"},
        {[&] { bus.set_width(8); }, "SD bus sdmmc1: 8 data lines (1 or 4)"},
        {[&] { bus.set_width(0); }, "SD bus sdmmc1: 0 data lines (1 or 4)"},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << message << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

} // namespace
