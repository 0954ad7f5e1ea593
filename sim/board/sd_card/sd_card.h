#pragma once
// The SD card in the board's slot, backed by an image file of 512-byte blocks.
//
// The card is a model the board owns (sim::SdCard). The firmware's kovi_hal_sdmmc_* operations
// (hal/sdmmc) move blocks through the sim_sd_card_* functions below, which act on the card in the
// slot: the one SdCard that exists (the board's, or a test's own). The card keeps its image,
// identity and timing here; a controller model that drives it through its command and data path
// changes nothing above the kovi_hal_sdmmc_* operations.
//
// The card is what the image file makes it: the block count is the file size / 512 (a sparse file
// is fine, only written blocks take disk space), the identity comes from a small text description,
// and every block written goes straight to the file, so the image can be checked with ordinary
// tools while and after the device runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core.h"

constexpr uint32_t kSimSdCardBlockSize = 512;

/// What the card reports about itself (its CID register and capacity class).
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
};

/// The identity a card gets when no description is given.
SimSdCardIdentity sim_sd_card_default_identity();

/// Parses a card description: one "key = value" per line, '#' starts a comment. Keys:
/// manufacturer_id (0..255), oem_id (2 characters), product_name (up to 5 characters),
/// revision (major.minor, each 0..15), serial (0..4294967295), manufactured (YYYY-MM, 2000..2255),
/// capacity ("high" or "standard"). Keys left out keep the default identity's value.
/// On bad input answers false and describes the first problem in `error`; `identity` is untouched.
bool sim_sd_card_parse_description(
    const std::string& text, SimSdCardIdentity* identity, std::string* error
);

/// Puts a card backed by `image_path` into the slot (replacing any card there). The image must
/// exist, be readable and writable, hold at least one block and be a whole number of blocks.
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
/// later transfer fails) until it is inserted again. SIZE_MAX disarms.
void sim_sd_card_fail_after(size_t transfers);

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

/// Counters for tests and figures: transfers and blocks moved since insertion.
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
class SdCard {
  public:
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
    void set_write_observer(std::function<void(uint32_t block, const uint8_t* data)> observer);
    const std::string& image_path() const { return image_path_; }
    bool save_image(const std::string& path, std::string* error) const;
    SimSdCardCounters counters() const { return counters_; }

    /// A power-on reset power-cycles the card: a card that stopped answering answers again. A
    /// system reset leaves the card powered as it is. The image stays in the slot either way.
    void reset(ResetKind kind);

  private:
    bool transfer_allowed(uint32_t block, uint32_t count);

    int fd_ = -1;
    uint32_t block_count_ = 0;
    SimSdCardIdentity identity_{};
    size_t transfers_until_fault_ = SIZE_MAX;
    bool faulted_ = false;
    SimSdCardCounters counters_{};
    std::string last_error_;
    std::string image_path_;
    std::function<void(uint32_t, const uint8_t*)> write_observer_;
};

} // namespace sim
