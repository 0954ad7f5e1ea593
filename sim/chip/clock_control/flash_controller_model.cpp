/*
 * Models the flash controller's registers on top of a FlashMemory array. While it exists, the
 * controller receives every programming store to the flash window, and it gates erase, program and
 * option-byte work behind the two key sequences and the LOCK/OPTLOCK bits. A started operation
 * sets busy_ and schedules end(), which clears BSY, may set EOP and applies any forced error
 * flags; fault settings can instead leave BSY or WDW set. store64 collects 64-bit words in the
 * array's write buffer and begins a quad-word or burst operation once the buffer is full. Per-page
 * counters record each erase, burst and quad-word.
 */
#include "flash_controller_model.h"

#include <cstdio>
#include <utility>

#include "clock_limits.h"
#include "settings_text.h"

namespace sim {
namespace {

#define FLASH_OFFSET(reg) offsetof(KoviFlashRegisters, reg)

// Only the latency field and the prefetch enable of ACR keep written values; other bits read back
// as zero.
constexpr uint32_t kAcrWritable = FLASH_ACR_LATENCY_Msk | FLASH_ACR_PRFTEN;
constexpr uint32_t kControlWritable = FLASH_NSCR_PG | FLASH_NSCR_PER | FLASH_NSCR_MER1 |
                                      FLASH_NSCR_PNB_Msk | FLASH_NSCR_BKER | FLASH_NSCR_BWR |
                                      FLASH_NSCR_MER2 | FLASH_NSCR_EOPIE | FLASH_NSCR_ERRIE;
// LOCK and OPTLOCK are both set after every reset, so both key sequences have to be repeated.
constexpr uint32_t kControlReset = FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
// NSSR bits outside this mask are unaffected by NSSR writes.
constexpr uint32_t kClearableFlags =
    FLASH_NSSR_EOP | FLASH_NSSR_PROGRAM_ERRORS | FLASH_NSSR_OPTWERR;

// Turns a FlashMemory store result into its NSSR error bit; misaligned and sequence share PGAERR,
// and any status not listed falls through to PGSERR.
uint32_t error_flags(FlashStatus status) {
    switch (status) {
    case FlashStatus::ok:
        return 0;
    case FlashStatus::not_erased:
        return FLASH_NSSR_PROGERR;
    case FlashStatus::misaligned:
    case FlashStatus::sequence:
        return FLASH_NSSR_PGAERR;
    case FlashStatus::out_of_range:
        return FLASH_NSSR_WRPERR;
    }
    return FLASH_NSSR_PGSERR;
}

} // namespace

FlashController::FlashController(
    ClockTree& clocks,
    std::function<uint32_t()> voltage_range,
    FlashMemory& memory,
    const FlashControllerOptions& options
)
    : BlockModel(KOVI_FLASH_BASE), clocks_(clocks), voltage_range_(std::move(voltage_range)),
      memory_(memory), timing_(options.timing), faults_(options.faults),
      option_bytes_(options.option_bytes) {
    // From here on, programming stores over the whole flash window come to this controller rather
    // than to the array.
    programmable_map(kFlashBase, kFlashSize, *this);
    reset(ResetKind::power_on);
}

FlashController::~FlashController() {
    // Cancelling the pending end keeps its callback from running on a destroyed controller.
    cancel(end_event_);
    // The array takes its stores itself again.
    programmable_map(kFlashBase, kFlashSize, memory_);
}

void FlashController::reset(ResetKind) {
    cancel(end_event_);
    end_event_ = 0;
    acr_ = 0;
    control_ = kControlReset;
    flags_ = 0;
    // OPTR reloads from the stored option bytes, which reset keeps, so values stored by OPTSTRT
    // show up after a reset.
    optr_ = option_bytes_;
    busy_ = false;
    write_wait_ = false;
    key_stage_ = 0;
    key_locked_out_ = false;
    option_key_stage_ = 0;
    option_key_locked_out_ = false;
    unlocks_ = 0;
    // A partly collected quad-word or burst is dropped, so programming after reset starts a fresh
    // buffer.
    memory_.discard_pending_stores();
}

bool FlashController::load_option_bytes(const std::string& path, std::string* error) {
    std::string text;
    if (!read_text_file(path, &text, error)) {
        return false;
    }
    uint64_t loaded = 0;
    bool found = false;
    const bool parsed = parse_settings(
        text,
        "option bytes",
        [&](const std::string& key, const std::string& value) {
            // Only an "optr" key with a number up to UINT32_MAX sets found; any other key or a bad
            // value makes the callback answer false.
            found = key == "optr" && parse_settings_number(value, UINT32_MAX, &loaded);
            return found;
        },
        error
    );
    if (!parsed) {
        return false;
    }
    if (!found) {
        *error = "option bytes: no \"optr\" in " + path;
        return false;
    }
    // The stored bytes and the live OPTR change only once the text parsed and held "optr"; every
    // failure returns earlier and leaves both as they were.
    option_bytes_ = static_cast<uint32_t>(loaded);
    optr_ = option_bytes_;
    return true;
}

std::string option_bytes_text(uint32_t option_bytes) {
    char text[32];
    // %08X always gives eight hex digits, e.g. "optr = 0x1FEFF8AA\n", which fits the 32-byte
    // buffer.
    std::snprintf(text, sizeof text, "optr = 0x%08X\n", option_bytes);
    return text;
}

bool FlashController::save_option_bytes(const std::string& path, std::string* error) const {
    return write_text_file(path, option_bytes_text(option_bytes_), error);
}

void FlashController::clear_counts() {
    erases_.fill(0);
    bursts_.fill(0);
    quad_words_.fill(0);
}

bool FlashController::stuck() const {
    // With stuck_from_unlock 0 the fault holds from reset on; unlocks_ counts only the NSKEYR
    // writes that cleared LOCK.
    return faults_.stuck_status != 0 && unlocks_ >= faults_.stuck_from_unlock;
}

uint32_t FlashController::status() const {
    uint32_t value = flags_;
    if (busy_) {
        value |= FLASH_NSSR_BSY;
    }
    if (write_wait_) {
        value |= FLASH_NSSR_WDW;
    }
    if (stuck()) {
        // Only the BSY and WDW bits of stuck_status are forced; any other bits in it are ignored.
        value |= faults_.stuck_status & (FLASH_NSSR_BSY | FLASH_NSSR_WDW);
    }
    return value;
}

uint32_t FlashController::read32(size_t offset) {
    switch (offset) {
    case FLASH_OFFSET(ACR):
        return acr_;
    case FLASH_OFFSET(NSSR):
        return status();
    case FLASH_OFFSET(NSCR): {
        uint32_t value = control_;
        // STRT and OPTSTRT are never stored in control_; each reads set only while its operation
        // keeps BSY set.
        if (busy_ && operation_ == FlashControllerOperation::erase) {
            value |= FLASH_NSCR_STRT;
        }
        if (busy_ && operation_ == FlashControllerOperation::option_bytes) {
            value |= FLASH_NSCR_OPTSTRT;
        }
        return value;
    }
    case FLASH_OFFSET(OPTR):
        return optr_;
    default:
        return 0; // key registers read as zero; the secure side is not modelled
    }
}

void FlashController::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case FLASH_OFFSET(ACR):
        acr_ = value & kAcrWritable;
        // The check runs after the new latency is stored, against the core clock and the effective
        // range at that moment.
        check_clock_limits(clocks_.core_hz(), voltage_range_(), latency(), "flash latency lowered");
        return;
    case FLASH_OFFSET(NSKEYR):
        // Key writes while LOCK is already clear are ignored and neither advance nor lock out the
        // sequence.
        if ((control_ & FLASH_NSCR_LOCK) != 0) {
            write_key(value, FLASH_KEY1, FLASH_KEY2, FLASH_NSCR_LOCK, key_stage_, key_locked_out_);
            if ((control_ & FLASH_NSCR_LOCK) == 0) {
                // Counted only when this write actually cleared LOCK; the count drives the
                // stuck-status fault.
                ++unlocks_;
            }
        }
        return;
    case FLASH_OFFSET(OPTKEYR):
        // OPTKEYR accepts keys only while LOCK is clear and OPTLOCK is set.
        if ((control_ & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK)) == FLASH_NSCR_OPTLOCK) {
            write_key(
                value,
                FLASH_OPTKEY1,
                FLASH_OPTKEY2,
                FLASH_NSCR_OPTLOCK,
                option_key_stage_,
                option_key_locked_out_
            );
        }
        return;
    case FLASH_OFFSET(NSSR):
        // Write-one-to-clear: writing EOP clears EOP, and writing 0 clears nothing.
        flags_ &= ~(value & kClearableFlags);
        return;
    case FLASH_OFFSET(NSCR):
        write_control(value);
        return;
    case FLASH_OFFSET(OPTR):
        // OPTR accepts writes only with both locks clear; the value becomes the stored option
        // bytes only on OPTSTRT.
        if ((control_ & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK)) == 0) {
            optr_ = value;
        }
        return;
    default:
        return;
    }
}

void FlashController::write_key(
    uint32_t value, uint32_t key1, uint32_t key2, uint32_t lock_bit, int& stage, bool& locked_out
) {
    if (locked_out) {
        return;
    }
    // KEY1 advances only from stage 0 and KEY2 finishes only from stage 1; anything else,
    // including KEY2 first, falls through to the lockout.
    if (stage == 0 && value == key1) {
        stage = 1;
        return;
    }
    if (stage == 1 && value == key2) {
        stage = 0;
        control_ &= ~lock_bit;
        return;
    }
    // A wrong key or a key out of order: locked until the next reset.
    stage = 0;
    locked_out = true;
}

void FlashController::write_control(uint32_t value) {
    // While locked, the whole NSCR write is ignored, including any STRT or OPTSTRT in it.
    if ((control_ & FLASH_NSCR_LOCK) != 0) {
        return;
    }
    // Only changes to PG or BWR matter here, e.g. switching BWR on after one word of a quad-word
    // was stored.
    const uint32_t changed = (control_ ^ value) & (FLASH_NSCR_PG | FLASH_NSCR_BWR);
    if (changed != 0 && memory_.pending_store_bytes() > 0) {
        // The quad-word or burst being collected can never complete: its data are dropped.
        memory_.discard_pending_stores();
        write_wait_ = false;
        fail(FLASH_NSSR_PGSERR);
    }
    // LOCK and OPTLOCK are kept from before, so no NSCR write can clear a lock; the key registers
    // are the only way.
    control_ = (control_ & ~kControlWritable) | (value & kControlWritable);
    if ((value & FLASH_NSCR_OPTLOCK) != 0) {
        control_ |= FLASH_NSCR_OPTLOCK;
    }
    // STRT is acted on after the new PER, PNB and BKER bits are stored, so a single write can pick
    // the page and start the erase.
    if ((value & FLASH_NSCR_STRT) != 0) {
        start_erase();
    }
    const bool options_unlocked = (control_ & FLASH_NSCR_OPTLOCK) == 0;
    // Both OPTSTRT and OBL_LAUNCH see OPTLOCK as it stands after this write, so a write that sets
    // OPTLOCK together with OPTSTRT starts nothing.
    if ((value & FLASH_NSCR_OPTSTRT) != 0 && options_unlocked) {
        start_option_bytes();
    }
    if ((value & FLASH_NSCR_OBL_LAUNCH) != 0 && options_unlocked) {
        // Loading the option bytes resets the chip: the run ends here, the stored bytes kept.
        end_run(Outcome::reset, 0, "option bytes loaded");
    }
    // LOCK is applied last, so a write with STRT and LOCK still starts the erase before locking.
    if ((value & FLASH_NSCR_LOCK) != 0) {
        control_ |= FLASH_NSCR_LOCK;
    }
}

void FlashController::start_erase() {
    if (busy_) {
        fail(FLASH_NSSR_PGSERR);
        return;
    }
    // An erase needs PER set and PG clear.
    if ((control_ & FLASH_NSCR_PER) == 0 || (control_ & FLASH_NSCR_PG) != 0) {
        fail(FLASH_NSSR_PGSERR);
        return;
    }
    const uint32_t index = (control_ & FLASH_NSCR_PNB_Msk) >> FLASH_NSCR_PNB_Pos;
    if (index >= kFlashPagesPerBank) {
        fail(FLASH_NSSR_WRPERR);
        return;
    }
    // BKER adds one bank's worth of pages: PNB index 5 with BKER gives page kFlashPagesPerBank +
    // 5.
    const uint32_t page = index + ((control_ & FLASH_NSCR_BKER) != 0 ? kFlashPagesPerBank : 0);
    // The array is erased at once; the busy period that follows only models BSY.
    memory_.erase_page(page);
    ++erases_[page];
    begin(FlashControllerOperation::erase);
}

void FlashController::start_option_bytes() {
    if (busy_) {
        fail(FLASH_NSSR_PGSERR);
        return;
    }
    // OPTSTRT copies the live OPTR into the stored bytes immediately; the option-byte time only
    // shows in BSY.
    option_bytes_ = optr_;
    begin(FlashControllerOperation::option_bytes);
}

void FlashController::store64(uint32_t address, uint64_t value) {
    const bool burst = (control_ & FLASH_NSCR_BWR) != 0;
    const auto operation =
        burst ? FlashControllerOperation::burst : FlashControllerOperation::quad_word;
    // A store needs PG set and PER clear, so PG and PER together also fail here.
    if (busy_ || (control_ & (FLASH_NSCR_PG | FLASH_NSCR_PER)) != FLASH_NSCR_PG) {
        // A second operation while busy, a store without PG (locked, or an erase selected).
        memory_.discard_pending_stores();
        write_wait_ = false;
        fail(FLASH_NSSR_PGSERR);
        return;
    }
    // The write_wait hang takes the store but never passes it on, so WDW stays set until reset.
    if (faults_[operation].hang == FlashHang::write_wait) {
        write_wait_ = true; // the data never reach the array
        return;
    }
    const FlashProgramWidth width = burst ? FlashProgramWidth::burst : FlashProgramWidth::quad_word;
    // The buffer width follows BWR at every store.
    if (memory_.program_width() != width) {
        memory_.set_program_width(width);
    }
    // Decided before the store: this word completes the buffer when it brings the pending bytes to
    // the full size, e.g. 8 pending plus 8 makes the 16 bytes of a quad-word.
    const bool completes =
        memory_.pending_store_bytes() + 8 == (burst ? kFlashBurstSize : kFlashQuadWordSize);
    memory_.store64(address, value);
    const FlashStatus result = memory_.last_store_status();
    if (result != FlashStatus::ok) {
        write_wait_ = false;
        fail(error_flags(result));
        return;
    }
    // WDW reads set while part of a quad-word or burst is still waiting in the buffer.
    write_wait_ = memory_.pending_store_bytes() > 0;
    if (completes) {
        finish_program(address);
        begin(operation);
    }
}

void FlashController::finish_program(uint32_t address) {
    // The count goes to the page of the word that completed the buffer.
    const uint32_t page = (address - kFlashBase) / kFlashPageSize;
    if ((control_ & FLASH_NSCR_BWR) != 0) {
        ++bursts_[page];
    } else {
        ++quad_words_[page];
    }
}

void FlashController::begin(FlashControllerOperation operation) {
    busy_ = true;
    operation_ = operation;
    // With a hang no end event is scheduled, so only a reset clears BSY.
    if (faults_[operation].hang != FlashHang::none) {
        return; // BSY never clears
    }
    Nanoseconds duration = 0;
    switch (operation) {
    case FlashControllerOperation::erase:
        duration = timing_.page_erase;
        break;
    case FlashControllerOperation::burst:
        duration = timing_.burst;
        break;
    case FlashControllerOperation::quad_word:
        duration = timing_.quad_word;
        break;
    case FlashControllerOperation::option_bytes:
        duration = timing_.option_bytes;
        break;
    }
    // end_event_ is kept so that reset and the destructor can cancel the pending end.
    end_event_ = schedule_after(duration, [this] { end(); });
}

void FlashController::end() {
    end_event_ = 0;
    busy_ = false;
    // EOP depends on EOPIE as it is when the operation ends, not when it began.
    if ((control_ & FLASH_NSCR_EOPIE) != 0) {
        flags_ |= FLASH_NSSR_EOP;
    }
    // Forced flags go through fail after BSY clears, so OPERR follows ERRIE as it does for real
    // errors.
    const uint32_t forced = faults_[operation_].error_flags;
    if (forced != 0) {
        fail(forced);
    }
}

void FlashController::fail(uint32_t flags) {
    flags_ |= flags;
    // While ERRIE is set, OPERR comes with every error.
    if ((control_ & FLASH_NSCR_ERRIE) != 0) {
        flags_ |= FLASH_NSSR_OPERR;
    }
}

} // namespace sim
