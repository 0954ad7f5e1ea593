/*
 * Implements the SDMMC1 host model: register writes drive a command path and a block-by-block data
 * path over the SD bus, and each step is scheduled as an event at the time the bus reports its
 * wires idle. A CMDR write with CPSMEN sends the command at once and schedules finish_command,
 * which fills the response registers and flags and may call start_data. The data path then chains
 * next_block to receive_block or after_sent_block until the length is used up or end_data stops it
 * with an error. STAR is built from the sticky flags_ plus activity and FIFO bits, and every
 * change goes through update_line to recompute the interrupt line. stop_all cancels both pending
 * events on reset, power-off and destruction.
 */
#include "sdmmc_model.h"

#include <array>
#include <cstddef>
#include <string>

#include "line_timing.h"

namespace sim {

namespace {

// Offsets are byte offsets into KoviSdmmcRegisters, matched against the offset of each access.
#define SDMMC_OFFSET(reg) offsetof(KoviSdmmcRegisters, reg)

constexpr uint32_t kMaxBusClockHz = 50000000;
// When any of these is among end_data's flags, DCNTR keeps the bytes still left; otherwise it
// drops to 0.
constexpr uint32_t kDataErrorFlags = SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_TXUNDERR |
                                     SDMMC_STA_RXOVERR | SDMMC_STA_DABORT | SDMMC_STA_IDMATE;

// Assembles a little-endian word from up to four bytes starting at `at`, counting bytes past the
// end as zero: bytes 11 22 33 44 give 0x44332211, and a 6-byte block's second word has its upper
// two bytes 0.
uint32_t word_of(std::span<const uint8_t> bytes, size_t at) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
        word |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return word;
}

} // namespace

SdmmcHost::SdmmcHost(
    uint32_t base,
    uint32_t irq_line,
    SdBus& bus,
    BusMatrix& memory,
    std::function<uint32_t()> kernel_clock_hz
)
    : BlockModel(base), bus_(bus), memory_(memory), kernel_clock_hz_(std::move(kernel_clock_hz)),
      irq_(irq_line) {}

SdmmcHost::~SdmmcHost() {
    stop_all();
}

void SdmmcHost::reset(ResetKind) {
    // Pending events are cancelled before the registers are cleared, so no scheduled callback runs
    // on the cleared state; the reset kind makes no difference.
    stop_all();
    power_ = clkcr_ = argument_ = command_ = response_command_ = 0;
    response_ = {};
    data_timer_ = data_length_ = data_control_ = data_count_ = 0;
    flags_ = mask_ = idma_control_ = idma_buffer_size_ = 0;
    idma_base_ = 0;
    fifo_.clear();
    update_line();
}

void SdmmcHost::stop_all() {
    cancel(command_event_);
    cancel(data_event_);
    command_active_ = false;
    data_active_ = false;
}

bool SdmmcHost::powered() const {
    // The whole PWRCTRL field must equal the on value; any other setting counts as off.
    return (power_ & SDMMC_POWER_PWRCTRL_Msk) == SDMMC_POWER_PWRCTRL_ON;
}

uint32_t SdmmcHost::bus_clock_hz() const {
    const uint32_t kernel = kernel_clock_hz_();
    const uint32_t divider = clkcr_ & SDMMC_CLKCR_CLKDIV_Msk;
    // Kernel 200 MHz with CLKDIV 2 gives 200 MHz / 4 = 50 MHz; with CLKDIV 0 the kernel clock
    // passes through unchanged. The result is 0 when the kernel clock is off or smaller than 2 ×
    // CLKDIV.
    return divider == 0 ? kernel : kernel / (2 * divider);
}

void SdmmcHost::configure_bus() {
    const uint32_t hz = bus_clock_hz();
    if (hz == 0 || hz > kMaxBusClockHz) {
        end_run(
            Outcome::fault,
            1,
            "SDMMC1: bus clock of " + std::to_string(hz) + " Hz (kernel clock " +
                std::to_string(kernel_clock_hz_()) + " Hz, CLKDIV " +
                std::to_string(clkcr_ & SDMMC_CLKCR_CLKDIV_Msk) + "); the card takes 1 Hz to 50 MHz"
        );
    }
    // Any WIDBUS value above the 4-bit setting, or DDR set, is refused.
    if ((clkcr_ & SDMMC_CLKCR_WIDBUS_Msk) > SDMMC_CLKCR_WIDBUS_4 || (clkcr_ & SDMMC_CLKCR_DDR)) {
        end_run(Outcome::fault, 1, "SDMMC1: 8-bit bus or DDR: the card slot has 4 data lines");
    }
    bus_.set_clock(hz);
    // Every WIDBUS value other than the 4-bit one gives a 1-bit bus.
    bus_.set_width((clkcr_ & SDMMC_CLKCR_WIDBUS_Msk) == SDMMC_CLKCR_WIDBUS_4 ? 4 : 1);
}

uint32_t SdmmcHost::status() const {
    uint32_t status = flags_;
    if (command_active_) {
        status |= SDMMC_STA_CPSMACT;
    }
    if (data_active_) {
        status |= SDMMC_STA_DPSMACT;
    }
    // The FIFO serves both directions, so one fill level sets the receive and transmit bits
    // together. With 16 words, half full starts at 8.
    if (fifo_.empty()) {
        status |= SDMMC_STA_RXFIFOE | SDMMC_STA_TXFIFOE | SDMMC_STA_TXFIFOHE;
    }
    if (fifo_.size() >= kFifoWords / 2) {
        status |= SDMMC_STA_RXFIFOHF;
    }
    if (fifo_.size() >= kFifoWords) {
        status |= SDMMC_STA_RXFIFOF | SDMMC_STA_TXFIFOF;
    }
    return status;
}

void SdmmcHost::update_line() {
    irq_.set((status() & mask_) != 0);
}

uint32_t SdmmcHost::read32(size_t offset) {
    switch (offset) {
    case SDMMC_OFFSET(POWER):
        return power_;
    case SDMMC_OFFSET(CLKCR):
        return clkcr_;
    case SDMMC_OFFSET(ARGR):
        return argument_;
    case SDMMC_OFFSET(CMDR):
        return command_;
    case SDMMC_OFFSET(RESPCMDR):
        return response_command_;
    case SDMMC_OFFSET(RESP1R):
    case SDMMC_OFFSET(RESP2R):
    case SDMMC_OFFSET(RESP3R):
    case SDMMC_OFFSET(RESP4R):
        // RESP1R to RESP4R are consecutive words, so the offset from RESP1R divided by 4 gives
        // index 0 to 3.
        return response_[(offset - SDMMC_OFFSET(RESP1R)) / 4];
    case SDMMC_OFFSET(DTIMER):
        return data_timer_;
    case SDMMC_OFFSET(DLENR):
        return data_length_;
    case SDMMC_OFFSET(DCTRL):
        return data_control_;
    case SDMMC_OFFSET(DCNTR):
        return data_count_;
    case SDMMC_OFFSET(STAR):
        return status();
    case SDMMC_OFFSET(MASKR):
        return mask_;
    case SDMMC_OFFSET(IDMACTRLR):
        return idma_control_;
    case SDMMC_OFFSET(IDMABSIZER):
        return idma_buffer_size_;
    case SDMMC_OFFSET(FIFOR): {
        // Reading an empty FIFO gives 0 and changes nothing.
        if (fifo_.empty()) {
            return 0;
        }
        const uint32_t word = fifo_.front();
        fifo_.pop_front();
        // Popping a word may clear a FIFO level bit, so the line is recomputed.
        update_line();
        return word;
    }
    default:
        // ICR, IDMABASER and offsets not listed read 0 through this path.
        return 0;
    }
}

void SdmmcHost::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case SDMMC_OFFSET(POWER):
        power_ = value;
        // Powering off drops any command or transfer in progress without setting a flag.
        if (!powered()) {
            stop_all();
        }
        break;
    case SDMMC_OFFSET(CLKCR):
        clkcr_ = value;
        break;
    case SDMMC_OFFSET(ARGR):
        argument_ = value;
        break;
    case SDMMC_OFFSET(CMDR):
        command_ = value;
        if ((value & SDMMC_CMDR_CPSMEN) != 0) {
            start_command(value);
        }
        break;
    case SDMMC_OFFSET(DTIMER):
        data_timer_ = value;
        break;
    case SDMMC_OFFSET(DLENR):
        data_length_ = value & SDMMC_DLENR_DATALENGTH_Msk;
        break;
    case SDMMC_OFFSET(DCTRL):
        // FIFORST empties the FIFO and is not stored, so DCTRL never reads it back.
        if ((value & SDMMC_DCTRL_FIFORST) != 0) {
            fifo_.clear();
        }
        data_control_ = value & ~SDMMC_DCTRL_FIFORST;
        // DTEN starts a transfer at once only while none runs and the host is powered; otherwise
        // the value is only stored.
        if ((value & SDMMC_DCTRL_DTEN) != 0 && !data_active_ && powered()) {
            start_data();
        }
        break;
    case SDMMC_OFFSET(ICR):
        // Only static flags clear here; the activity and FIFO bits are derived in status() and
        // unaffected.
        flags_ &= ~(value & SDMMC_ICR_STATIC_FLAGS);
        break;
    case SDMMC_OFFSET(MASKR):
        mask_ = value;
        break;
    case SDMMC_OFFSET(IDMACTRLR):
        idma_control_ = value;
        break;
    case SDMMC_OFFSET(IDMABSIZER):
        idma_buffer_size_ = value;
        break;
    case SDMMC_OFFSET(FIFOR):
        // A store into a full FIFO is dropped.
        if (fifo_.size() < kFifoWords) {
            fifo_.push_back(value);
        }
        break;
    default:
        break;
    }
    // Any write may change the flags, the mask or the FIFO level, so the line is recomputed after
    // each one.
    update_line();
}

// IDMABASER is kept at full pointer width, so it bypasses the 32-bit read32 and write32 paths.
uintptr_t SdmmcHost::read_address(size_t offset) {
    return offset == SDMMC_OFFSET(IDMABASER) ? idma_base_ : read32(offset);
}

void SdmmcHost::write_address(size_t offset, uintptr_t value) {
    if (offset == SDMMC_OFFSET(IDMABASER)) {
        idma_base_ = value;
        return;
    }
    write32(offset, static_cast<uint32_t>(value));
}

void SdmmcHost::start_command(uint32_t command) {
    // A command path that is off or busy takes no new command.
    if (!powered() || command_active_) {
        return;
    }
    // CLKCR is applied again for each command, so a change takes effect at the next one.
    configure_bus();
    // CMDSTOP aborts the running transfer before the command goes out: its pending block event is
    // cancelled and DABORT is set.
    if ((command & SDMMC_CMDR_CMDSTOP) != 0 && data_active_) {
        cancel(data_event_);
        end_data(SDMMC_STA_DABORT);
    }
    command_active_ = true;
    // The bus carries out the exchange now; its result is captured by value and becomes visible
    // only when finish_command runs at the time the response and any busy period are over.
    const SdResponse response =
        bus_.command(static_cast<uint8_t>(command & SDMMC_CMDR_CMDINDEX_Msk), argument_);
    command_event_ = schedule_at_ps(bus_.idle_at(), [this, command, response] {
        finish_command(command, response);
    });
}

void SdmmcHost::finish_command(uint32_t command, const SdResponse& response) {
    command_active_ = false;
    const uint32_t wait = command & SDMMC_CMDR_WAITRESP_Msk;
    // Without an expected response, CMDSENT is set whatever the card answered.
    if (wait == SDMMC_CMDR_WAITRESP_NONE) {
        flags_ |= SDMMC_STA_CMDSENT;
        update_line();
        return;
    }
    if (response.kind == SdResponseKind::none) {
        flags_ |= SDMMC_STA_CTIMEOUT;
        update_line();
        return;
    }
    const bool long_response = response.kind == SdResponseKind::r2;
    // The response length must match WAITRESP: an R2 answer to a short wait, or a short answer to
    // a long wait, gives CCRCFAIL.
    bool crc_ok = long_response == (wait == SDMMC_CMDR_WAITRESP_LONG);
    if (long_response) {
        // R2 and R3 answers report 0x3F in RESPCMDR instead of the command index.
        response_command_ = 0x3F;
        response_ = response.register_bits;
        response_[3] &= ~1u; // bits 127..1 of the register, bit 0 reads 0
    } else {
        // An R3 token carries no CRC (its CRC field is all ones).
        if (response.kind == SdResponseKind::r3 && wait == SDMMC_CMDR_WAITRESP_SHORT) {
            crc_ok = false;
        }
        response_command_ =
            response.kind == SdResponseKind::r3 ? 0x3F : (command & SDMMC_CMDR_CMDINDEX_Msk);
        // A short response fills RESP1R; RESP2R to RESP4R read 0.
        response_ = {response.content, 0, 0, 0};
    }
    flags_ |= crc_ok ? SDMMC_STA_CMDREND : SDMMC_STA_CCRCFAIL;
    // BUSYD0END is set whenever the card held the line busy, even with CCRCFAIL.
    if (response.busy > 0) {
        flags_ |= SDMMC_STA_BUSYD0END;
    }
    // CMDTRANS starts the data path only after a good response; a failed one leaves it idle.
    if (crc_ok && (command & SDMMC_CMDR_CMDTRANS) != 0 && !data_active_) {
        start_data();
    }
    update_line();
}

void SdmmcHost::start_data() {
    configure_bus();
    transfer_ = {};
    transfer_.receive = (data_control_ & SDMMC_DCTRL_DTDIR) != 0;
    transfer_.dma = (idma_control_ & SDMMC_IDMACTRLR_IDMAEN) != 0;
    // DBLOCKSIZE is a power-of-two exponent: 9 gives 512-byte blocks.
    transfer_.block_size =
        1u << ((data_control_ & SDMMC_DCTRL_DBLOCKSIZE_Msk) >> SDMMC_DCTRL_DBLOCKSIZE_Pos);
    transfer_.remaining = data_length_;
    transfer_.address = idma_base_;
    data_count_ = data_length_;
    data_active_ = true;
    // The first block starts no earlier than now, or later if the bus is still busy.
    data_due_ = now_ps();
    // Reads may use blocks of up to 512 bytes, while writes must use exactly 512.
    if (transfer_.block_size > SdBus::kBlockSize ||
        (!transfer_.receive && transfer_.block_size != SdBus::kBlockSize)) {
        end_run(
            Outcome::fault,
            1,
            "SDMMC1: data blocks of " + std::to_string(transfer_.block_size) +
                " bytes (reads of 1 to 512, writes of 512)"
        );
    }
    next_block();
}

void SdmmcHost::next_block() {
    // A length of 0 ends at once with DATAEND.
    if (transfer_.remaining == 0) {
        end_data(SDMMC_STA_DATAEND);
        return;
    }
    // The last block may be shorter: DLENR 1000 with 512-byte blocks gives 512 and then 488 bytes.
    const uint32_t size = std::min(transfer_.block_size, transfer_.remaining);
    std::array<uint8_t, SdBus::kBlockSize> block{};
    const std::span<uint8_t> bytes(block.data(), size);
    if (transfer_.receive) {
        // A block starts when the previous block's event fell due or when the bus is free,
        // whichever is later.
        const Picoseconds started = std::max(data_due_, bus_.idle_at());
        const SdDataResult result = bus_.read_block(bytes, started);
        if (result == SdDataResult::timeout) {
            // The card sent nothing: the data timer runs out.
            data_event_ =
                schedule_at_ps(started + wire::periods(data_timer_, bus_clock_hz()), [this] {
                    end_data(SDMMC_STA_DTIMEOUT);
                });
            return;
        }
        const Picoseconds due = bus_.idle_at();
        // The block is copied into the event, so its bytes reach memory or the FIFO only at the
        // time it is over on the wires.
        data_event_ = schedule_at_ps(due, [this, block, size, result, due] {
            data_due_ = due;
            receive_block(std::span<const uint8_t>(block.data(), size), result);
        });
        return;
    }
    if (transfer_.dma) {
        // A refused memory read ends the transfer with IDMATE before anything goes onto the bus.
        if (memory_.read(transfer_.address, block.data(), size) != BusResponse::okay) {
            end_data(SDMMC_STA_IDMATE);
            return;
        }
    } else {
        // The whole block must already be in the FIFO, four bytes a word with the lowest byte
        // first; otherwise the transfer ends with TXUNDERR.
        if (fifo_.size() * 4 < size) {
            end_data(SDMMC_STA_TXUNDERR);
            return;
        }
        for (size_t at = 0; at < size; at += 4) {
            const uint32_t word = fifo_.front();
            fifo_.pop_front();
            for (size_t i = 0; i < 4; ++i) {
                block[at + i] = static_cast<uint8_t>(word >> (8 * i));
            }
        }
    }
    const Picoseconds started = std::max(data_due_, bus_.idle_at());
    const SdDataResult result =
        bus_.write_block(std::span<const uint8_t, SdBus::kBlockSize>(block.data(), size), started);
    // On a timeout the event falls DTIMER periods after the start; otherwise it falls when the bus
    // is idle.
    const Picoseconds done = result == SdDataResult::timeout
                                 ? started + wire::periods(data_timer_, bus_clock_hz())
                                 : bus_.idle_at();
    data_event_ = schedule_at_ps(done, [this, result, done] {
        data_due_ = done;
        after_sent_block(result);
    });
}

void SdmmcHost::receive_block(std::span<const uint8_t> block, SdDataResult result) {
    // A block with a CRC error is not stored.
    if (result == SdDataResult::crc_error) {
        end_data(SDMMC_STA_DCRCFAIL);
        return;
    }
    if (transfer_.dma) {
        if (memory_.write(transfer_.address, block.data(), block.size()) != BusResponse::okay) {
            end_data(SDMMC_STA_IDMATE);
            return;
        }
        transfer_.address += block.size();
    } else {
        for (size_t at = 0; at < block.size(); at += 4) {
            // Without flow control the bus runs on into a full FIFO.
            if (fifo_.size() >= kFifoWords && (clkcr_ & SDMMC_CLKCR_HWFC_EN) == 0) {
                end_data(SDMMC_STA_RXOVERR);
                return;
            }
            fifo_.push_back(word_of(block, at));
        }
    }
    // Remaining counts the block's actual size, so a short last block brings it to exactly 0.
    transfer_.remaining -= static_cast<uint32_t>(block.size());
    data_count_ = transfer_.remaining;
    flags_ |= SDMMC_STA_DBCKEND;
    // next_block may call end_data, which sets DATAEND, so the line is updated after it returns.
    next_block();
    update_line();
}

void SdmmcHost::after_sent_block(SdDataResult result) {
    if (result != SdDataResult::ok) {
        // A CRC error gives DCRCFAIL; any other failure gives DTIMEOUT.
        end_data(result == SdDataResult::crc_error ? SDMMC_STA_DCRCFAIL : SDMMC_STA_DTIMEOUT);
        return;
    }
    // start_data lets writes use only 512-byte blocks, so each sent block advances by that amount.
    transfer_.address += SdBus::kBlockSize;
    transfer_.remaining -= SdBus::kBlockSize;
    data_count_ = transfer_.remaining;
    flags_ |= SDMMC_STA_DBCKEND;
    next_block();
    update_line();
}

void SdmmcHost::end_data(uint32_t flags) {
    // end_data cancels no event; start_command cancels the pending block event before calling it
    // for CMDSTOP.
    data_active_ = false;
    flags_ |= flags;
    if ((flags & kDataErrorFlags) == 0) {
        data_count_ = 0;
    }
    update_line();
}

} // namespace sim
