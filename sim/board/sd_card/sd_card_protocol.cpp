// The card's side of the SD bus: commands, state machine, registers and data blocks of an SD
// card or an eMMC device, on the image of sd_card.cpp.

#include "sd_card.h"

#include <algorithm>

#include "host_file.h"
#include "sd_card_registers.h"

namespace sim {

namespace {

// Card status bits (R1).
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLengthError = 1u << 29;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kGeneralError = 1u << 19;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kApplicationCommand = 1u << 5;
// The card state occupies bits 12..9 of the status, so transfer (4) shows as 4 << 9 = 0x800.
constexpr unsigned kStateShift = 9;

constexpr uint32_t kOcrBusyDone = 1u << 31;
// Bits 23..15 of the OCR: an ACMD41 or CMD1 argument with none of them set carries no voltage.
constexpr uint32_t kOcrVoltageWindow = 0x00FF8000;
constexpr uint32_t kHighCapacitySupport = 1u << 30; // ACMD41 argument: HCS
constexpr uint32_t kVoltage27To36 = 0x1;            // CMD8 argument bits 11..8

// eMMC SWITCH argument: access mode 3 writes the value into the field.
constexpr uint32_t kSwitchWriteByte = 3;

// Takes bits 11..8 of a CMD8 argument; for 0x1AA this gives 1, which the card accepts, and its R7
// echoes the low 12 bits, 0x1AA.
uint32_t voltage_supplied(uint32_t argument) {
    return (argument >> 8) & 0xF;
}

} // namespace

// What CMD0 does: the bus-side state returns to its power-on values, but busy_until_, scheduled
// commits, counters and armed faults are untouched, so a write still being programmed lands in the
// image. EXT_CSD is rebuilt from the identity only while an image is open.
void SdCard::power_up_reset() {
    state_ = State::idle;
    after_programming_ = State::transfer;
    application_command_ = false;
    interface_condition_ = false;
    power_up_done_ = 0;
    pending_errors_ = 0;
    rca_ = 0;
    block_length_ = kSimSdCardBlockSize;
    bus_width_ = 1;
    data_ = Data::none;
    multiple_ = false;
    if (fd_ >= 0) {
        ext_csd_ = sd_card::ext_csd(identity_, block_count_);
    }
}

// Programming ends lazily: the first call after busy_until_ moves to after_programming_, so every
// path that looks at the state goes through here first.
SdCard::State SdCard::state_now() {
    if (state_ == State::programming && now_ps() >= busy_until_) {
        state_ = after_programming_;
    }
    return state_;
}

// Pending errors are reported exactly once: this response carries them and clears them.
// READY_FOR_DATA is set only when not programming and no busy time is left.
uint32_t SdCard::card_status(State shown) {
    uint32_t status = pending_errors_ | (static_cast<uint32_t>(shown) << kStateShift);
    pending_errors_ = 0;
    if (state_ != State::programming && now_ps() >= busy_until_) {
        status |= kReadyForData;
    }
    if (application_command_) {
        status |= kApplicationCommand;
    }
    return status;
}

// Errors a command causes are merged into the pending set and taken out again at once by
// card_status, so they show in this response.
SdResponse SdCard::r1(State shown, uint32_t errors) {
    pending_errors_ |= errors;
    return {SdResponseKind::r1, card_status(shown)};
}

// The busy time tells the bus how long DAT0 stays low after the response.
SdResponse SdCard::r1b(State shown, Picoseconds busy) {
    return {SdResponseKind::r1b, card_status(shown), {}, busy};
}

// No response now; ILLEGAL_COMMAND waits in pending_errors_ for the next status.
SdResponse SdCard::illegal() {
    pending_errors_ |= kIllegalCommand;
    return {};
}

SdResponse SdCard::sd_command(uint8_t index, uint32_t argument) {
    // A card with no image, after fail_after fired, or made inactive by CMD1 answers nothing, not
    // even CMD0.
    if (fd_ < 0 || faulted_ || state_ == State::inactive) {
        return {};
    }
    // Read once, so every handler judges the command by the state at its start, and responses show
    // that state even when the handler changes state_.
    const State state = state_now();
    const bool application = application_command_;
    // The application flag applies only to the one command after CMD55; it is cleared before
    // dispatch.
    application_command_ = false;
    // CMD0 resets from any state and has no response.
    if (index == 0) {
        power_up_reset();
        return {};
    }
    // An eMMC takes every command through mmc_command; its CMD55 never selects application
    // commands.
    if (is_mmc()) {
        return mmc_command(index, argument, state);
    }
    if (application) {
        application_command_ = true; // the response shows the command was taken as one
        SdResponse response = application_command(index, argument, state);
        application_command_ = false;
        // An application handler answering nothing means the index is not one; the command then
        // runs as the plain command of that index (ACMD13 outside transfer becomes CMD13). ACMD41,
        // ACMD6 and ACMD51 never fall through, so their refusal stays illegal.
        if (response.kind != SdResponseKind::none || index == 41 || index == 6 || index == 51) {
            return response;
        }
    }
    switch (index) {
    case 2:
    case 3:
        return identification_command(index, argument, state);
    case 8:
        // Only a 2.x card knows CMD8, and only while idle.
        if (identity_.kind != SimSdCardKind::sd_v2 || state != State::idle) {
            return illegal();
        }
        if (voltage_supplied(argument) != kVoltage27To36) {
            return {}; // a voltage the card cannot take: it stays silent
        }
        // ACMD41 later checks this before letting a high-capacity card finish power-up.
        interface_condition_ = true;
        return {SdResponseKind::r7, argument & 0xFFF};
    case 55:
        if (state == State::inactive) {
            return illegal();
        }
        // The flag makes the next command an application command and shows APP_CMD in this
        // response.
        application_command_ = true;
        return r1(state);
    default:
        return mmc_command(index, argument, state);
    }
}

// CMD2 moves a ready card to identification and sends its CID as R2; CMD3 gives the card its
// relative address and moves it to stand-by.
SdResponse SdCard::identification_command(uint8_t index, uint32_t argument, State state) {
    if (index == 2) {
        if (state != State::ready) {
            return illegal();
        }
        state_ = State::identification;
        return {SdResponseKind::r2, 0, sd_card::as_words(sd_card::cid(identity_))};
    }
    if (is_mmc()) {
        // The host assigns the eMMC's address; 0 is reserved.
        if (state != State::identification || (argument >> 16) == 0) {
            return illegal();
        }
        rca_ = static_cast<uint16_t>(argument >> 16);
        state_ = State::standby;
        return r1(state);
    }
    if (state != State::identification && state != State::standby) {
        return illegal();
    }
    // An SD card publishes its own address, here one derived from its serial number.
    const uint32_t serial = identity_.product_serial_number;
    // The cast keeps the low 16 bits, so the address is the serial's two halves XORed: serial
    // 0x12345678 gives 0x1234 ^ 0x5678 = 0x444C.
    rca_ = static_cast<uint16_t>((serial >> 16) ^ serial);
    // Address 0 is reserved; serial 0x00010001 would give 0, so the card takes 1.
    if (rca_ == 0) {
        rca_ = 1;
    }
    state_ = State::standby;
    const uint32_t status = card_status(state);
    // R6 packs status bits 23, 22 and 19 into bits 15, 14 and 13 and keeps bits 12..0; with the
    // address in the upper half, the whole response fits 32 bits.
    const uint32_t r6_status = ((status >> 8) & 0x8000) | ((status >> 8) & 0x4000) |
                               ((status >> 6) & 0x2000) | (status & 0x1FFF);
    return {SdResponseKind::r6, (uint32_t{rca_} << 16) | r6_status};
}

SdResponse SdCard::application_command(uint8_t index, uint32_t argument, State state) {
    switch (index) {
    // Argument bits 1..0 select the width: 0 for one line, 2 for four, which only a card whose SCR
    // offers the wide bus accepts.
    case 6:
        if (state != State::transfer || ((argument & 3) != 0 && (argument & 3) != 2) ||
            ((argument & 3) == 2 && !identity_.wide_bus)) {
            return illegal();
        }
        bus_width_ = (argument & 3) == 2 ? 4 : 1;
        return r1(state);
    // Answering nothing outside transfer lets sd_command run it as CMD13.
    case 13:
        return state == State::transfer ? start_register_read(Data::sd_status, state)
                                        : SdResponse{};
    case 51:
        return state == State::transfer ? start_register_read(Data::scr, state) : illegal();
    case 41: {
        if (state != State::idle && state != State::ready) {
            return illegal();
        }
        const uint32_t ocr = sd_card::ocr(identity_);
        // Such an inquiry neither starts power-up nor changes state.
        if ((argument & kOcrVoltageWindow) == 0) {
            return {SdResponseKind::r3, ocr & kOcrVoltageWindow}; // an inquiry
        }
        // The power-up clock starts at the first real ACMD41 and later ones do not restart it;
        // started at 5 ms, the card stays busy until 6 ms.
        if (power_up_done_ == 0) {
            power_up_done_ = now_ps() + kPowerUpTime;
        }
        // A high-capacity card stays busy for a host that did not ask for the interface
        // condition or does not support high capacity.
        const bool host_too_old = identity_.high_capacity &&
                                  (!interface_condition_ || (argument & kHighCapacitySupport) == 0);
        if (now_ps() < power_up_done_ || host_too_old) {
            return {SdResponseKind::r3, ocr & kOcrVoltageWindow};
        }
        state_ = State::ready;
        return {SdResponseKind::r3, ocr | kOcrBusyDone};
    }
    default:
        return {};
    }
}

SdResponse SdCard::mmc_command(uint8_t index, uint32_t argument, State state) {
    const bool mmc = is_mmc();
    switch (index) {
    case 1: {
        if (!mmc || (state != State::idle && state != State::ready)) {
            return illegal();
        }
        if ((argument & kOcrVoltageWindow) == 0) {
            // Once inactive the card ignores all commands, since sd_command returns early.
            state_ = State::inactive; // no voltage it can run at
            return {};
        }
        if (power_up_done_ == 0) {
            power_up_done_ = now_ps() + kPowerUpTime;
        }
        const uint32_t ocr = sd_card::ocr(identity_);
        // During power-up the OCR goes back without the busy-done bit, telling the host to repeat
        // CMD1.
        if (now_ps() < power_up_done_) {
            return {SdResponseKind::r3, ocr};
        }
        state_ = State::ready;
        return {SdResponseKind::r3, ocr | kOcrBusyDone};
    }
    case 2:
    case 3:
        return identification_command(index, argument, state);
    case 6:
        // An SD card reaches CMD6 here only as a plain command, which is illegal; ACMD6 was taken
        // earlier.
        return mmc && state == State::transfer ? mmc_switch(argument, state) : illegal();
    case 8:
        return mmc && state == State::transfer ? start_register_read(Data::ext_csd, state)
                                               : illegal();
    case 55:
        if (!mmc) {
            return illegal();
        }
        // APP_CMD shows in this response, but the next command clears the flag and eMMC dispatch
        // ignores it.
        application_command_ = true;
        return r1(state);
    case 7:
        if (state == State::idle || state == State::ready || state == State::identification) {
            return illegal();
        }
        // A CMD7 addressed to another card deselects this one from transfer or sending without a
        // response; from other states it stays silent and unchanged.
        if (!addressed(argument)) {
            // Another card is selected (or none): this one goes back to stand-by silently.
            if (state == State::transfer || state == State::sending) {
                state_ = State::standby;
                data_ = Data::none;
            }
            return {};
        }
        // Selecting a card that is already selected is illegal.
        if (state != State::standby) {
            return illegal();
        }
        state_ = State::transfer;
        return r1b(state, 0);
    case 9:
    case 10:
        // The state check comes before the address check, so even an unaddressed card outside
        // stand-by records ILLEGAL_COMMAND.
        if (state != State::standby) {
            return illegal();
        }
        if (!addressed(argument)) {
            return {};
        }
        return {
            SdResponseKind::r2,
            0,
            sd_card::as_words(
                index == 9 ? sd_card::csd(identity_, block_count_) : sd_card::cid(identity_)
            )};
    case 12:
        return stop(state);
    case 13:
        // Status works from stand-by on; because card_status clears pending errors, this is where
        // a host collects deferred errors such as ILLEGAL_COMMAND or SWITCH_ERROR.
        if (state == State::idle || state == State::ready || state == State::identification) {
            return illegal();
        }
        return addressed(argument) ? r1(state) : SdResponse{};
    case 16:
        if (state != State::transfer) {
            return illegal();
        }
        // A refused length leaves block_length_ unchanged. Lengths 1..512 are stored, but
        // standard-capacity transfers accept only 512, and high-capacity ones ignore it.
        if (argument == 0 || argument > kSimSdCardBlockSize) {
            return r1(state, kBlockLengthError);
        }
        block_length_ = argument;
        return r1(state);
    case 17:
    case 18:
    case 24:
    case 25:
        return state == State::transfer ? start_blocks(index, argument, state) : illegal();
    default:
        return illegal();
    }
}

SdResponse SdCard::start_blocks(uint8_t index, uint32_t argument, State state) {
    uint32_t errors = 0;
    // 64 bits so a high-capacity block number is compared without truncation.
    uint64_t block = argument;
    if (!identity_.high_capacity) {
        // Byte addressed, in whole blocks of the set length.
        if (block_length_ != kSimSdCardBlockSize) {
            errors |= kBlockLengthError;
        }
        // A standard card takes a byte address: 0x2000 is block 16, while 0x2001 also raises
        // ADDRESS_ERROR.
        if (argument % kSimSdCardBlockSize != 0) {
            errors |= kAddressError;
        }
        block = argument / kSimSdCardBlockSize;
    }
    // Against the reported capacity, which may be less than the image.
    if (block >= reported_blocks_) {
        errors |= kOutOfRange;
    }
    // Any error refuses the command: the state stays transfer and no transfer is counted.
    if (errors != 0) {
        return r1(state, errors);
    }
    // Only a command that passed the checks counts toward fail_after; once the card stopped
    // answering it gets no response.
    if (!count_transfer()) {
        return {};
    }
    const bool read = index == 17 || index == 18;
    // CMD18 and CMD25 run until CMD12; CMD17 and CMD24 end after one block.
    multiple_ = index == 18 || index == 25;
    next_block_ = static_cast<uint32_t>(block);
    // Only the first block of the command pays kReadAccessTime.
    first_block_ = true;
    data_ = Data::blocks;
    state_ = read ? State::sending : State::receiving;
    if (read) {
        counters_.read_transfers++;
    } else {
        counters_.write_transfers++;
    }
    return r1(state);
}

// Register reads are one block long; sd_read_block returns to transfer after it.
SdResponse SdCard::start_register_read(Data data, State state) {
    data_ = data;
    multiple_ = false;
    state_ = State::sending;
    return r1(state);
}

SdResponse SdCard::stop(State state) {
    // A stopped read returns to transfer at once with no busy time.
    if (state == State::sending) {
        state_ = State::transfer;
        data_ = Data::none;
        return r1b(state, 0);
    }
    if (state == State::receiving) {
        // The buffered blocks are committed: the card is busy programming.
        const Picoseconds now = now_ps();
        // Programming starts after any busy time still running: if 4 us of buffer time remain, the
        // card is busy 204 us and the response says so.
        busy_until_ = std::max(busy_until_, now) + kProgrammingTime;
        state_ = State::programming;
        after_programming_ = State::transfer;
        data_ = Data::none;
        return r1b(state, busy_until_ - now);
    }
    // CMD12 in any other state, programming included, is illegal.
    return illegal();
}

SdResponse SdCard::mmc_switch(uint32_t argument, State state) {
    // Argument bits 25..24 give the access mode, 23..16 the EXT_CSD byte index and 15..8 the
    // value.
    const uint32_t access = (argument >> 24) & 3;
    const uint32_t field = (argument >> 16) & 0xFF;
    const uint32_t value = (argument >> 8) & 0xFF;
    // The device is wired with four data lines and offers neither DDR nor HS200.
    const bool valid =
        access == kSwitchWriteByte && ((field == sd_card::kExtCsdBusWidth && value <= 1) ||
                                       (field == sd_card::kExtCsdHsTiming && value <= 1) ||
                                       (field == sd_card::kExtCsdPowerClass && value <= 15));
    // The switch is carried out after the response: an error shows in the next status.
    const SdResponse response = r1b(state, kSwitchTime);
    if (valid) {
        ext_csd_[field] = static_cast<uint8_t>(value);
        // Value 1 in the bus width field selects four lines, 0 one line.
        if (field == sd_card::kExtCsdBusWidth) {
            bus_width_ = value == 1 ? 4 : 1;
        }
    } else {
        pending_errors_ |= kSwitchError;
    }
    // Valid or not, the switch keeps the device programming for kSwitchTime, so a CMD13 meanwhile
    // shows programming without READY_FOR_DATA.
    busy_until_ = now_ps() + kSwitchTime;
    state_ = State::programming;
    after_programming_ = State::transfer;
    return response;
}

// One-shot: armed with 2, two blocks go well, the third returns data_fault_ and the fault disarms
// itself. Blocks of reads, writes and register reads all count.
SdDataResult SdCard::next_block_result() {
    if (blocks_until_data_fault_ == SIZE_MAX) {
        return SdDataResult::ok;
    }
    if (blocks_until_data_fault_ > 0) {
        --blocks_until_data_fault_;
        return SdDataResult::ok;
    }
    blocks_until_data_fault_ = SIZE_MAX;
    return data_fault_;
}

SdReadStatus SdCard::sd_read_block(std::span<uint8_t> block) {
    if (fd_ < 0 || faulted_ || state_now() != State::sending) {
        return {};
    }
    const SdDataResult fault = next_block_result();
    // A timed-out block is not consumed: next_block_ and the state stay, so a repeated read
    // retries the same block.
    if (fault == SdDataResult::timeout) {
        return {};
    }
    Picoseconds access_time = 0;
    size_t size = 0;
    switch (data_) {
    case Data::blocks:
        // A multi-block read running past the end sends nothing and flags OUT_OF_RANGE for the
        // next response.
        if (next_block_ >= reported_blocks_) {
            pending_errors_ |= kOutOfRange;
            return {};
        }
        size = kSimSdCardBlockSize;
        // A host buffer of another size skips the file read; the result below is then a CRC error.
        if (block.size() == size &&
            !host_file_read_at(
                fd_, block.data(), size, static_cast<off_t>(next_block_) * kSimSdCardBlockSize
            )) {
            // A failing file read sends nothing and leaves the block to be read again.
            pending_errors_ |= kGeneralError;
            return {};
        }
        access_time = first_block_ ? kReadAccessTime : 0;
        first_block_ = false;
        ++next_block_;
        counters_.read_blocks++;
        break;
    case Data::sd_status: {
        // Built fresh on each read, so it reflects the current bus width.
        const auto reg = sd_card::sd_status(identity_, bus_width_);
        size = reg.size();
        // A shorter host buffer gets the register's first bytes; the size check below turns the
        // result into a CRC error.
        std::copy_n(reg.begin(), std::min(size, block.size()), block.begin());
        break;
    }
    case Data::scr: {
        const auto reg = sd_card::scr(identity_);
        size = reg.size();
        std::copy_n(reg.begin(), std::min(size, block.size()), block.begin());
        break;
    }
    case Data::ext_csd:
        size = ext_csd_.size();
        std::copy_n(ext_csd_.begin(), std::min(size, block.size()), block.begin());
        break;
    case Data::none:
        return {};
    }
    // Single-block and register reads return to transfer here; multi-block reads stay in sending
    // until CMD12.
    if (!multiple_) {
        state_ = State::transfer;
        data_ = Data::none;
    }
    // A host reading a block of another size takes the wrong bits for the CRC.
    return {block.size() == size ? fault : SdDataResult::crc_error, access_time};
}

// Busy time counts from busy_from, not from now_ps(); the block reaches the image only when that
// busy time ends.
SdWriteStatus SdCard::sd_write_block(std::span<const uint8_t, 512> block, Picoseconds busy_from) {
    if (fd_ < 0 || faulted_ || state_now() != State::receiving) {
        return {};
    }
    const SdDataResult fault = next_block_result();
    if (fault == SdDataResult::timeout) {
        return {};
    }
    // A multi-block write past the end is answered as a CRC error, flags OUT_OF_RANGE and programs
    // nothing.
    if (next_block_ >= reported_blocks_) {
        pending_errors_ |= kOutOfRange;
        return {SdDataResult::crc_error, 0};
    }
    // An injected CRC error programs nothing and leaves next_block_ in place, so a resent block of
    // a multi-block write lands at the same address; a single-block write ends here.
    if (fault == SdDataResult::crc_error) {
        if (!multiple_) {
            state_ = State::transfer;
        }
        return {SdDataResult::crc_error, 0};
    }
    // A single write at busy_from 10 us commits at 210 us; a multi-block write's buffered block at
    // 14 us, and CMD12 adds the programming time.
    const Picoseconds busy = multiple_ ? kBufferedBlockTime : kProgrammingTime;
    busy_until_ = busy_from + busy;
    commit_at(busy_until_, next_block_, block);
    ++next_block_;
    counters_.write_blocks++;
    if (!multiple_) {
        state_ = State::programming;
        after_programming_ = State::transfer;
        data_ = Data::none;
    }
    return {SdDataResult::ok, busy};
}

// The bytes are copied into the event because the caller's span need not outlive this call.
void SdCard::commit_at(Picoseconds when, uint32_t block, std::span<const uint8_t, 512> data) {
    std::array<uint8_t, kSimSdCardBlockSize> bytes;
    std::copy(data.begin(), data.end(), bytes.begin());
    commits_.push_back(schedule_at_ps(when, [this, block, bytes] {
        // Commits fall due in the order they were scheduled.
        commits_.erase(commits_.begin());
        // The observer sees the block before the file does, so stopping the board from it leaves
        // the old contents in the image.
        if (write_observer_) {
            write_observer_(block, bytes.data());
        }
        if (!host_file_write_at(
                fd_, bytes.data(), bytes.size(), static_cast<off_t>(block) * kSimSdCardBlockSize
            )) {
            // A failed file write shows as GENERAL_ERROR in the next response.
            pending_errors_ |= kGeneralError;
        }
    }));
}

// Every commit not yet due is dropped, so those blocks never reach the image and it keeps their
// old contents.
void SdCard::cancel_commits() {
    for (const EventId id : commits_) {
        cancel(id);
    }
    commits_.clear();
}

} // namespace sim
