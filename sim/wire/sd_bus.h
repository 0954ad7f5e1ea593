#pragma once
// The SD card bus in SD mode: the chip's SD/MMC host controller model on one side, the card in
// the board's slot on the other.
//
// The host sends a command (index and argument) and gets the card's response; data moves in
// 512-byte blocks on one or four data lines. Each operation answers at once with what the card
// did and records the lines from where the bus stood, at the bus clock: the command token and
// the response token on CMD (start bit, direction, index, content, CRC7, end bit) with the
// clocks in between, data blocks on DAT0..DAT3 with each line's CRC16, the card's CRC status
// after a written block and the busy time it then holds DAT0 low. The host model schedules its
// own completion at `idle_at()`.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "line_timing.h"
#include "waveform_recorder.h"

namespace sim {

/// Response formats. R2 carries a 128-bit register (CID or CSD); R3 (OCR) has no CRC.
enum class SdResponseKind : uint8_t { none, r1, r1b, r2, r3, r6, r7 };

struct SdResponse {
    SdResponseKind kind = SdResponseKind::none;
    /// R1/R1b card status, R3 OCR, R6 new address and status bits, R7 voltage and check pattern.
    uint32_t content = 0;
    /// R2: the register, most significant word first (its last byte holds the register's own
    /// CRC7 and end bit, as the card stores them).
    std::array<uint32_t, 4> register_bits{};
    /// R1b: how long the card then holds DAT0 low.
    Picoseconds busy = 0;
};

/// How a data block went: sent and received whole, sent with a CRC that does not match its
/// data (or, written, answered with the CRC-error status token), or not answered at all (the
/// host sees a data time-out).
enum class SdDataResult : uint8_t { ok, crc_error, timeout };

/// What the card does with a block the host reads.
struct SdReadStatus {
    SdDataResult result = SdDataResult::timeout;
    Picoseconds access_time = 0; // before the block's start bit
};

/// What the card did with a block the host wrote.
struct SdWriteStatus {
    SdDataResult result = SdDataResult::timeout;
    Picoseconds busy = 0; // programming time, DAT0 held low
};

/// The card's side of the bus.
class SdCardBus {
  public:
    virtual ~SdCardBus() = default;
    /// One command; kind `none` when the card does not answer (the host sees a time-out).
    virtual SdResponse sd_command(uint8_t index, uint32_t argument) = 0;
    /// The next block of a read transfer, `block.size()` bytes as the host's block size says
    /// (512, or the 64-byte SD status and the 8-byte SCR).
    virtual SdReadStatus sd_read_block(std::span<uint8_t> block) = 0;
    /// The next block of a write transfer; the card holds DAT0 busy from `busy_from` (the end of
    /// its CRC status token) for the answered time.
    virtual SdWriteStatus
    sd_write_block(std::span<const uint8_t, 512> block, Picoseconds busy_from) = 0;
};

class SdBus {
  public:
    static constexpr size_t kBlockSize = 512;

    /// `name`: the bus's group in waveforms ("<name>_clk", "<name>_cmd", "<name>_dat0".."3").
    explicit SdBus(std::string name, uint32_t clock_hz = 400000);
    SdBus(const SdBus&) = delete;
    SdBus& operator=(const SdBus&) = delete;

    /// The bus clock. Throws std::invalid_argument for 0 or above 50 MHz (high speed).
    void set_clock(uint32_t hz);
    /// 1 or 4 data lines. Throws std::invalid_argument otherwise.
    void set_width(uint8_t lines);

    /// The card in the slot (nullptr: empty slot, nothing answers).
    void insert(SdCardBus* card) { card_ = card; }

    /// Sends command `index` (0..63) with `argument` and returns the card's response.
    SdResponse command(uint8_t index, uint32_t argument);
    /// Receives one block of `block.size()` bytes (1 to 512) from the card; a time-out when
    /// there is no card or it sends none. A host whose data path runs on its own clock gives
    /// `start`, the time its request fell due (else the block starts now), so blocks follow each
    /// other on the wires however late the host's event was delivered.
    SdDataResult read_block(std::span<uint8_t> block, std::optional<Picoseconds> start = {});
    /// Sends one 512-byte block; answers how the card took it.
    SdDataResult
    write_block(std::span<const uint8_t, kBlockSize> block, std::optional<Picoseconds> start = {});

    /// When the last operation ends on the wires (after any busy time), in picoseconds.
    Picoseconds idle_at() const { return halves_.cursor(); }

    void record(WaveformRecorder& recorder);

    /// The 7-bit CRC of command and response tokens (polynomial x^7 + x^3 + 1) over `bits`
    /// bits of `data`, most significant first.
    static uint8_t crc7(std::span<const uint8_t> data, size_t bits);
    /// The 16-bit CRC of a data line (polynomial x^16 + x^12 + x^5 + 1) over its bits.
    static uint16_t crc16(std::span<const uint8_t> bits);

  private:
    /// Starts an operation at the later of `start` (now when none) and the end of the previous
    /// one.
    void begin(std::optional<Picoseconds> start = {});
    /// Clock cycles from the cursor; the clock rises in the middle of each.
    void clocks(uint32_t count);
    /// One token on CMD, `bits` bits of `token` most significant first, one per clock.
    void send_token(std::span<const uint8_t> token, size_t bits);
    /// A data block on the data lines: start bit, data, each line's CRC16 (inverted when
    /// `corrupt_crc`), end bit.
    void send_data(std::span<const uint8_t> block, bool corrupt_crc = false);
    /// The card's CRC status token on DAT0, then DAT0 low for `busy`.
    void send_crc_status(bool accepted, Picoseconds busy);
    /// The card holds DAT0 low for `busy` (programming, or after an R1b response).
    void hold_busy(Picoseconds busy);
    Picoseconds clock_time(uint64_t halves) const;

    std::string name_;
    uint8_t width_ = 1;
    SdCardBus* card_ = nullptr;
    wire::PeriodClock halves_; // half periods of the clock
    WaveSignal clk_wave_;
    WaveSignal cmd_wave_;
    std::array<WaveSignal, 4> dat_wave_;
};

} // namespace sim
