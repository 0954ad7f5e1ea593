#pragma once
// The SD card in the board's slot, backed by an image file of 512-byte blocks.
//
// The card is a model the board owns (sim::SdCard). It is the card's side of the SD bus
// (sim::SdCardBus): the protocol of an SD card (version 1.x or 2.x, standard or high capacity)
// or an eMMC device, with its identification, states, registers, data blocks and timing. The
// sim_sd_card_* functions below act on the card in the slot: the one SdCard that exists (the
// board's, or a test's own); they insert and describe the card, inject faults, and move blocks
// straight between the image and a caller for tools and tests that bypass the bus.
//
// The card is what the image file makes it: the block count is the file size / 512 (a sparse file
// is fine, only written blocks take disk space), the identity comes from a small text description,
// and every block written goes straight to the file, so the image can be checked with ordinary
// tools while and after the device runs.

#include <cstddef>
#include <cstdint>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core.h"
#include "sd_bus.h"

constexpr uint32_t kSimSdCardBlockSize = 512;

/// What sits in the slot: an SD card of physical layer version 1.x (no interface condition
/// command, standard capacity only) or 2.x, or an eMMC device.
enum class SimSdCardKind : uint8_t { sd_v1, sd_v2, mmc };

/// What the card reports about itself (its CID register, capacity class and kind).
struct SimSdCardIdentity {
    uint8_t manufacturer_id;
    char oem_id[3];       // 2 characters and a terminator
    char product_name[6]; // 5 characters and a terminator
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
    bool high_capacity; // SDHC/SDXC: addressed by block number instead of byte address
    SimSdCardKind kind;
    bool wide_bus;           // SD: the SCR offers the 4-bit bus
    uint8_t uhs_speed_grade; // SD status: 0, 1 or 3 (UHS speed grade and allocation unit)
};

/// The identity a card gets when no description is given.
SimSdCardIdentity sim_sd_card_default_identity();

/// Parses a card description: one "key = value" per line, '#' starts a comment. Keys:
/// manufacturer_id (0..255), oem_id (2 characters), product_name (up to 5 characters),
/// revision (major.minor, each 0..15), serial (0..4294967295), manufactured (YYYY-MM, 2000..2255),
/// capacity ("high" or "standard"), kind ("sd_v1", "sd_v2" or "mmc"), wide_bus ("yes" or "no"),
/// uhs_speed_grade (0, 1 or 3). Keys left out keep the default identity's value. A version 1.x
/// card of high capacity is refused.
/// On bad input answers false and describes the first problem in `error`; `identity` is untouched.
bool sim_sd_card_parse_description(
    const std::string& text, SimSdCardIdentity* identity, std::string* error
);

/// Puts a card backed by `image_path` into the slot (replacing any card there). The image must
/// exist, be readable and writable, hold at least one block and be a whole number of blocks.
/// The card reports the largest capacity its registers express that fits in the image (all of
/// it for a high-capacity eMMC, whole 512 KiB units for SDHC, (C_SIZE + 1) × 2^(C_SIZE_MULT + 2)
/// blocks of 2^READ_BL_LEN bytes for standard capacity).
/// On failure the slot is left empty and sim_sd_card_last_error() says why (also when the board
/// has no slot: no sim::SdCard exists).
bool sim_sd_card_insert(const char* image_path, const SimSdCardIdentity& identity);
void sim_sd_card_remove();
const std::string& sim_sd_card_last_error();

bool sim_sd_card_present();
uint32_t sim_sd_card_block_count();
const SimSdCardIdentity& sim_sd_card_identity();

/// Block transfers. A card refuses a range that passes its last block, and every transfer after a
/// fault was triggered (see below); a refused transfer moves no data.
bool sim_sd_card_read(uint32_t block, uint32_t count, void* data);
bool sim_sd_card_write(uint32_t block, uint32_t count, const void* data);

/// How long the card and bus need for one multi-block transfer, in microseconds: a 4-bit bus at
/// 25 MHz (12.5 MB/s), command overhead, and for writes the card's programming time.
uint32_t sim_sd_card_transfer_time_us(bool write, uint32_t count);

/// Fault injection: after `transfers` more transfers succeed, the card stops answering (every
/// later transfer fails, and on the bus no command is answered) until it is inserted again or
/// power-cycled. SIZE_MAX disarms.
void sim_sd_card_fail_after(size_t transfers);

/// Fault injection on the bus: after `blocks` more data blocks go well, the next one fails once
/// as `how` says: sent (or, written, answered) with a CRC error, or not answered at all (the
/// host's data time-out). A written block that fails is not programmed.
void sim_sd_card_fail_block_after(size_t blocks, sim::SdDataResult how);

/// Called before each block of a write reaches the image, with the block number and its new
/// bytes; a write of several blocks reaches the image block by block, in order. The power cut
/// counts block writes here and may stop the board in the middle of one.
void sim_sd_card_set_write_observer(
    std::function<void(uint32_t block, const uint8_t* data)> observer
);

/// The image file backing the card in the slot (empty when the slot is empty).
const std::string& sim_sd_card_image_path();
/// Copies the card's contents into a new image file at `path` (holes of a sparse image stay
/// holes). On failure answers false with the reason in `error`.
bool sim_sd_card_save_image(const std::string& path, std::string* error);

/// Counters for tests and figures: transfers (block read and write commands, or host calls of
/// sim_sd_card_read and sim_sd_card_write) and blocks moved since insertion.
struct SimSdCardCounters {
    uint64_t read_transfers;
    uint64_t read_blocks;
    uint64_t write_transfers;
    uint64_t write_blocks;
};
SimSdCardCounters sim_sd_card_counters();

namespace sim {

/// The card slot and the card in it. Only one exists at a time: it is the card the sim_sd_card_*
/// functions reach (std::logic_error for a second one).
///
/// On the bus the card follows the SD physical layer's and the eMMC standard's state machine:
/// idle, ready, identification, stand-by, transfer, sending data, receiving data, programming,
/// disconnected and inactive. An illegal command (unknown, or not allowed in the state) gets no
/// response and sets ILLEGAL_COMMAND in the next one. Errors a command causes (address out of
/// range or misaligned, bad block length) come back in its own response. Power-up after the first
/// ACMD41 or CMD1 takes kPowerUpTime; a written block becomes visible in the image when its
/// programming time is over (so a power cut while it is busy leaves the old block).
class SdCard : public SdCardBus {
  public:
    /// How long the card reports busy in the OCR after the first ACMD41 or CMD1.
    static constexpr Picoseconds kPowerUpTime = 1'000'000'000; // 1 ms
    /// Before the first block of a read command (later blocks of the command follow at once).
    static constexpr Picoseconds kReadAccessTime = 50'000'000; // 50 us
    /// DAT0 busy after each block of a multiple-block write (the card buffers them) and after a
    /// single-block write or the stop of a multiple-block write (it commits them).
    static constexpr Picoseconds kBufferedBlockTime = 4'000'000; // 4 us
    static constexpr Picoseconds kProgrammingTime = 200'000'000; // 200 us
    /// Busy after an eMMC SWITCH.
    static constexpr Picoseconds kSwitchTime = 100'000'000; // 100 us

    SdCard();
    ~SdCard();
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    /// The card in the slot, or null when no SdCard exists.
    static SdCard* in_slot();

    /// See the sim_sd_card_* function of the same name.
    bool insert(const char* image_path, const SimSdCardIdentity& identity);
    void remove();
    const std::string& last_error() const { return last_error_; }
    bool present() const { return fd_ >= 0; }
    uint32_t block_count() const { return block_count_; }
    const SimSdCardIdentity& identity() const { return identity_; }
    bool read(uint32_t block, uint32_t count, void* data);
    bool write(uint32_t block, uint32_t count, const void* data);
    void fail_after(size_t transfers);
    void fail_block_after(size_t blocks, SdDataResult how);
    void set_write_observer(std::function<void(uint32_t block, const uint8_t* data)> observer);
    const std::string& image_path() const { return image_path_; }
    bool save_image(const std::string& path, std::string* error) const;
    SimSdCardCounters counters() const { return counters_; }

    /// A power-on reset power-cycles the card: a card that stopped answering answers again. A
    /// system reset leaves the card powered as it is. The image stays in the slot either way.
    void reset(ResetKind kind);

    // The card's side of the bus.
    SdResponse sd_command(uint8_t index, uint32_t argument) override;
    SdReadStatus sd_read_block(std::span<uint8_t> block) override;
    SdWriteStatus
    sd_write_block(std::span<const uint8_t, 512> block, Picoseconds busy_from) override;

    /// The capacity the card reports on the bus, in 512-byte blocks.
    uint32_t reported_block_count() const { return reported_blocks_; }

  private:
    enum class State : uint8_t {
        idle = 0,
        ready = 1,
        identification = 2,
        standby = 3,
        transfer = 4,
        sending = 5,
        receiving = 6,
        programming = 7,
        disconnected = 8,
        inactive = 15, // not a state the card reports: it answers nothing
    };
    enum class Data : uint8_t { none, blocks, sd_status, scr, ext_csd };

    bool transfer_allowed(uint32_t block, uint32_t count);
    /// Counts a transfer towards an armed fail_after; false once the card stopped answering.
    bool count_transfer();
    /// The data fault armed by fail_block_after, if this block is the one.
    SdDataResult next_block_result();
    void power_up_reset();
    /// The state now: programming ends when its busy time is over.
    State state_now();
    uint32_t card_status(State shown);
    SdResponse r1(State shown, uint32_t errors = 0);
    SdResponse r1b(State shown, Picoseconds busy);
    SdResponse illegal();
    bool addressed(uint32_t argument) const { return (argument >> 16) == rca_; }
    SdResponse identification_command(uint8_t index, uint32_t argument, State state);
    SdResponse application_command(uint8_t index, uint32_t argument, State state);
    SdResponse mmc_command(uint8_t index, uint32_t argument, State state);
    SdResponse start_blocks(uint8_t index, uint32_t argument, State state);
    SdResponse start_register_read(Data data, State state);
    SdResponse stop(State state);
    SdResponse mmc_switch(uint32_t argument, State state);
    /// Programs `data` into `block` at `when`, as the power cut sees it.
    void commit_at(Picoseconds when, uint32_t block, std::span<const uint8_t, 512> data);
    void cancel_commits();
    bool is_mmc() const { return identity_.kind == SimSdCardKind::mmc; }

    int fd_ = -1;
    uint32_t block_count_ = 0;
    SimSdCardIdentity identity_{};
    size_t transfers_until_fault_ = SIZE_MAX;
    bool faulted_ = false;
    SimSdCardCounters counters_{};
    std::string last_error_;
    std::string image_path_;
    std::function<void(uint32_t, const uint8_t*)> write_observer_;

    // The card on the bus.
    uint32_t reported_blocks_ = 0;
    State state_ = State::idle;
    State after_programming_ = State::transfer;
    Picoseconds busy_until_ = 0;
    bool application_command_ = false;
    bool interface_condition_ = false; // CMD8 seen since CMD0
    Picoseconds power_up_done_ = 0;    // 0: not started
    uint32_t pending_errors_ = 0;      // reported in the next response
    uint16_t rca_ = 0;
    uint32_t block_length_ = kSimSdCardBlockSize;
    uint8_t bus_width_ = 1;
    Data data_ = Data::none;
    bool multiple_ = false;
    uint32_t next_block_ = 0;
    bool first_block_ = false; // the access time comes before the first block of a command
    std::array<uint8_t, 512> ext_csd_{};
    size_t blocks_until_data_fault_ = SIZE_MAX;
    SdDataResult data_fault_ = SdDataResult::ok;
    std::vector<EventId> commits_;
};

} // namespace sim
