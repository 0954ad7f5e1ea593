#pragma once
// The memory array of the internal flash: 2 MiB at 0x08000000 in two banks of 128 pages of
// 8 KiB. Firmware reads it as plain memory at the device address; it changes only through the
// array's two operations, which the flash controller starts: erase a page (every byte 0xFF) and
// program one quad-word (16 bytes) or one burst (128 bytes) that must be erased before.
//
// Programming stores reach the array through the register layer's 64-bit store seam
// (kovi_register_store64); the array's write buffer collects them into the quad-word or burst
// the controller selected, as the chip's does, and programs it once it is complete.
//
// Every operation is announced to an observer before it takes effect: the power cut counts
// them and can stop the board in the middle of one. What an operation cut in flight leaves is
// defined by the tear policies below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "device_mapping.h"
#include "image_file.h"
#include "programmable_memory.h"

namespace sim {

inline constexpr uint32_t kFlashBase = 0x08000000;
inline constexpr uint32_t kFlashPageSize = 8192;
inline constexpr uint32_t kFlashPagesPerBank = 128;
inline constexpr uint32_t kFlashBanks = 2;
inline constexpr uint32_t kFlashPageCount = kFlashPagesPerBank * kFlashBanks;
inline constexpr uint32_t kFlashSize = kFlashPageSize * kFlashPageCount;
inline constexpr uint32_t kFlashQuadWordSize = 16;
inline constexpr uint32_t kFlashBurstSize = 128;
inline constexpr uint8_t kFlashErased = 0xFF;

/// What the write buffer collects before it programs: the controller's burst bit selects.
enum class FlashProgramWidth { quad_word, burst };

/// The array's answer to an operation. Anything but `ok` leaves the array unchanged; the
/// controller turns it into its error flags.
enum class FlashStatus {
    ok,
    out_of_range, // the page or address is outside the array
    misaligned,   // a program not on its own size boundary, a store not on 8 bytes
    not_erased,   // programming over bytes that are not all erased
    sequence,     // a store that does not continue the quad-word or burst being collected
};
const char* flash_status_name(FlashStatus status);

struct FlashOperation {
    enum class Kind { erase, program };
    Kind kind;
    uint32_t page;                 // the page erased or programmed (0..255, bank 2 from 128)
    uint32_t address;              // device address of the first byte changed
    std::span<const uint8_t> data; // the bytes a program writes (empty for an erase)
};

/// What an erase cut in flight leaves: the page erased (and never programmed), or the page as
/// it was.
enum class FlashEraseTear { erased, untouched };
/// What a program cut in flight leaves: the first half of its bytes programmed and the rest
/// still erased, none of them, or all of them.
enum class FlashProgramTear { half, none, all };

/// The bytes an operation cut in flight leaves at `operation.address` onwards, for the given
/// policies (an empty answer: nothing changed).
std::span<const uint8_t> flash_torn_bytes(
    const FlashOperation& operation, FlashEraseTear erase_tear, FlashProgramTear program_tear
);

class FlashMemory : public ProgrammableMemory {
  public:
    /// Maps the array, erased, at 0x08000000. Only one can exist in a process; on failure
    /// answers null with the reason in `error`.
    static std::unique_ptr<FlashMemory> create(std::string* error);
    ~FlashMemory() override;

    /// The firmware's view: kFlashSize bytes at kFlashBase.
    std::span<const uint8_t> bytes() const;
    std::span<const uint8_t> page(uint32_t page) const;

    FlashStatus erase_page(uint32_t page);
    /// Programs a quad-word or a burst at device address `address`.
    FlashStatus program(uint32_t address, std::span<const uint8_t> data);

    void set_program_width(FlashProgramWidth width);
    FlashProgramWidth program_width() const { return width_; }
    /// A programming store from the seam; a completed quad-word or burst is programmed. The
    /// status of the last store or program is kept for the controller.
    void store64(uint32_t address, uint64_t value) override;
    FlashStatus last_store_status() const { return last_store_status_; }
    /// Bytes collected and not yet programmed (an incomplete quad-word or burst).
    size_t pending_store_bytes() const { return buffered_; }
    /// Drops an incomplete quad-word or burst (the controller's PG bit cleared).
    void discard_pending_stores();

    /// Operations each page went through since the array was created or loaded.
    uint32_t erase_count(uint32_t page) const;
    uint32_t program_count(uint32_t page) const;

    /// Called before each operation takes effect (and only for operations the array accepts).
    void set_observer(std::function<void(const FlashOperation&)> observer);

    /// The image file is exactly kFlashSize bytes.
    bool load(const std::string& path, std::string* error);
    bool save(const std::string& path, std::string* error) const;

  private:
    explicit FlashMemory(std::unique_ptr<DeviceMapping> mapping);
    FlashStatus check_program(uint32_t address, std::span<const uint8_t> data) const;

    std::unique_ptr<DeviceMapping> mapping_;
    std::array<uint32_t, kFlashPageCount> erase_counts_{};
    std::array<uint32_t, kFlashPageCount> program_counts_{};
    std::function<void(const FlashOperation&)> observer_;
    FlashProgramWidth width_ = FlashProgramWidth::quad_word;
    std::array<uint8_t, kFlashBurstSize> buffer_{};
    uint32_t buffer_address_ = 0;
    size_t buffered_ = 0;
    FlashStatus last_store_status_ = FlashStatus::ok;
};

} // namespace sim
