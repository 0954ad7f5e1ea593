#pragma once
// Model of the embedded flash controller.
//
// Access control: the read latency (wait states) and the prefetch enable. Lowering the latency
// below what the running AHB clock needs in the current voltage range is a fault (the chip
// would misread its flash).
//
// Erase and program, on the non-secure registers as the reference manual describes them:
//   - NSKEYR takes KEY1 then KEY2 to clear LOCK; OPTKEYR, with LOCK clear, takes OPTKEY1 then
//     OPTKEY2 to clear OPTLOCK. Any other value locks that register until the next reset (the
//     chip also answers with a bus error, which the model leaves out). While LOCK is set, NSCR
//     ignores writes; setting LOCK (or OPTLOCK) locks again.
//   - STRT with PER erases page PNB of bank 1, or of bank 2 with BKER, in the flash array; BSY
//     stays set for the page erase time.
//   - With PG set, the 64-bit programming stores (kovi_register_store64) fill the array's write
//     buffer: a quad-word (16 bytes), or with BWR a burst of 128 bytes. WDW is set while the
//     buffer holds part of one; a full buffer programs the array and BSY stays set for the
//     quad-word or burst time.
//   - Option bytes: OPTR is written with OPTLOCK clear, OPTSTRT stores it (BSY for the option
//     time), OBL_LAUNCH reloads the option bytes, which resets the chip and so ends the run
//     with "reset" ("option bytes loaded"). Stored option bytes survive every reset.
//   - At the end of an operation EOP is set when EOPIE is; every error sets OPERR too when
//     ERRIE is.
// The error flags and the sequences that set them:
//   PROGERR  a quad-word or burst over bytes that are not all erased;
//   PGAERR   a first store not on its quad-word or burst boundary, or a store that does not
//            continue the one being collected;
//   PGSERR   a store while PG is clear (which includes every store while NSCR is locked), PG
//            and PER set together at STRT or at a store, STRT without PER, STRT, OPTSTRT or a store
//            while BSY is set, PG or BWR changed while WDW holds part of a quad-word or burst (its
//            data are dropped);
//   WRPERR   an erase of a page beyond the array's bank.
// SIZERR and OPTWERR have no sequence here: the programming seam only stores 64-bit words and
// every option value is accepted; faults can still force them.
//
// Faults as data (FlashControllerFaults): per operation kind, a hang (BSY, or for programs WDW,
// never clears) and error flags forced when the operation ends; and status bits (BSY, WDW)
// that read set for ever from the N-th unlock on, as when another bus master's operation never
// ends.
//
// For tests the model counts erases, bursts and quad-words per page of the array.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bus.h"
#include "clock_tree.h"
#include "core.h"
#include "flash_controller.h"
#include "flash_memory.h"

namespace sim {

/// Busy times, the data sheet's typical figures by default.
struct FlashTiming {
    Nanoseconds page_erase = 1'500'000;
    Nanoseconds quad_word = 118'000;
    Nanoseconds burst = 338'000;
    Nanoseconds option_bytes = 1'500'000; // the option area is erased and written again
};

enum class FlashControllerOperation { erase, burst, quad_word, option_bytes };
inline constexpr size_t kFlashControllerOperations = 4;

enum class FlashHang {
    none,
    busy,       // BSY never clears once the operation started
    write_wait, // programs only: the last store never reaches the array, WDW never clears
};

struct FlashOperationFault {
    FlashHang hang = FlashHang::none;
    uint32_t error_flags = 0; // NSSR bits set when an operation of this kind ends
};

struct FlashControllerFaults {
    std::array<FlashOperationFault, kFlashControllerOperations> operations{};
    /// NSSR bits (BSY, WDW) that read set for ever once `stuck_from_unlock` unlocks were seen
    /// since reset (0: from reset on); none when 0.
    uint32_t stuck_status = 0;
    uint32_t stuck_from_unlock = 0;

    FlashOperationFault& operator[](FlashControllerOperation operation) {
        return operations[static_cast<size_t>(operation)];
    }
    const FlashOperationFault& operator[](FlashControllerOperation operation) const {
        return operations[static_cast<size_t>(operation)];
    }
};

struct FlashControllerOptions {
    FlashTiming timing;
    /// The option bytes as the factory left them (PA15_PUPEN set).
    uint32_t option_bytes = 0x1FEFF8AAu;
    FlashControllerFaults faults;
};

/// Option bytes as the state folder keeps them: "optr = 0x…".
std::string option_bytes_text(uint32_t option_bytes);

class FlashController : public BlockModel<KoviFlashRegisters>, public ProgrammableMemory {
  public:
    /// `voltage_range` tells the regulator's range in effect (1..4). The controller takes the
    /// programming stores to `memory` until it is destroyed.
    FlashController(
        ClockTree& clocks,
        std::function<uint32_t()> voltage_range,
        FlashMemory& memory,
        const FlashControllerOptions& options = {}
    );
    ~FlashController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void store64(uint32_t address, uint64_t value) override;
    void reset(ResetKind kind);

    uint32_t latency() const { return acr_ & FLASH_ACR_LATENCY_Msk; }
    bool prefetch_enabled() const { return (acr_ & FLASH_ACR_PRFTEN) != 0; }

    const FlashTiming& timing() const { return timing_; }
    void set_faults(const FlashControllerFaults& faults) { faults_ = faults; }
    /// The option bytes stored in the chip (what the next load gives OPTR).
    uint32_t option_bytes() const { return option_bytes_; }
    /// The stored option bytes as a settings text ("optr = 0x…") and back; they survive power
    /// cycles, so a run's state folder keeps them. Loading gives OPTR the loaded bytes; bad text
    /// answers false with the reason in `error` and changes nothing.
    bool load_option_bytes(const std::string& path, std::string* error);
    bool save_option_bytes(const std::string& path, std::string* error) const;

    /// Operations on page `page` of the array (0..255, bank 2 from 128) since the controller
    /// was made or the counts cleared.
    uint32_t erase_count(uint32_t page) const { return count(erases_, page); }
    uint32_t burst_count(uint32_t page) const { return count(bursts_, page); }
    uint32_t quad_word_count(uint32_t page) const { return count(quad_words_, page); }
    void clear_counts();

  private:
    using PageCounts = std::array<uint32_t, kFlashPageCount>;
    static uint32_t count(const PageCounts& counts, uint32_t page) {
        return page < kFlashPageCount ? counts[page] : 0;
    }

    void write_control(uint32_t value);
    void write_key(
        uint32_t value,
        uint32_t key1,
        uint32_t key2,
        uint32_t lock_bit,
        int& stage,
        bool& locked_out
    );
    void start_erase();
    void start_option_bytes();
    void finish_program(uint32_t address);
    void begin(FlashControllerOperation operation);
    void end();
    void fail(uint32_t flags);
    bool stuck() const;
    uint32_t status() const;

    ClockTree& clocks_;
    std::function<uint32_t()> voltage_range_;
    FlashMemory& memory_;
    FlashTiming timing_;
    FlashControllerFaults faults_;
    uint32_t option_bytes_;

    uint32_t acr_ = 0;
    uint32_t control_ = 0;
    uint32_t flags_ = 0; // EOP and the error flags
    uint32_t optr_ = 0;
    bool busy_ = false;
    bool write_wait_ = false;
    FlashControllerOperation operation_ = FlashControllerOperation::erase;
    EventId end_event_ = 0;
    int key_stage_ = 0;
    bool key_locked_out_ = false;
    int option_key_stage_ = 0;
    bool option_key_locked_out_ = false;
    uint32_t unlocks_ = 0;

    PageCounts erases_{};
    PageCounts bursts_{};
    PageCounts quad_words_{};
};

} // namespace sim
