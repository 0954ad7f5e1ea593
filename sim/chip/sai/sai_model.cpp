/*
 * Models SAI1 block A as an I2S master transmitter driven by one timed event per frame. Enabling
 * SAIEN schedules on_frame one frame period later. Each on_frame pops one FIFO word, or counts an
 * underrun and sends zeros, draws the frame's waveforms when recording, and reschedules itself
 * unless a stop is pending. update_request runs after each register write and frame, keeping the
 * DMA request in step with the FIFO's room.
 */
#include "sai_model.h"

#include <algorithm>
#include <cstddef>

namespace sim {
namespace {

constexpr size_t kBlockA = offsetof(KoviSaiRegisters, A);
constexpr size_t kPdmcr = offsetof(KoviSaiRegisters, PDMCR);
constexpr size_t kCr1 = kBlockA + offsetof(KoviSaiBlockRegisters, CR1);
constexpr size_t kSr = kBlockA + offsetof(KoviSaiBlockRegisters, SR);
constexpr size_t kDr = kBlockA + offsetof(KoviSaiBlockRegisters, DR);

/// Master clock cycles a frame takes with OSR 0.
constexpr uint64_t kMasterClocksPerFrame = 256;

// The I2S framing: two 16-bit slots (mono: both carry the sample) in 32 bit clocks, the frame
// sync active (low) for the 16 of the left slot and one bit clock early.
constexpr uint32_t kBitClocksPerFrame = 32;
constexpr uint32_t kSampleBits = 16;
// Lengths are stored minus one: FRL 31 for 32 bit clocks, FSALL 15 for 16.
constexpr uint32_t kI2sFrame = ((kBitClocksPerFrame - 1) << SAI_FRCR_FRL_Pos) |
                               ((kSampleBits - 1) << SAI_FRCR_FSALL_Pos) | SAI_FRCR_FSDEF |
                               SAI_FRCR_FSOFF;
constexpr uint32_t kSlotOffsetMask = 0x1Fu; // SLOTR FBOFF
constexpr uint32_t kSlotSizeMask = 0x3u << SAI_SLOTR_SLOTSZ_Pos;
constexpr uint32_t kSlotCountMask = 0xFu << SAI_SLOTR_NBSLOT_Pos;
constexpr uint32_t kTwoSlots = 1u << SAI_SLOTR_NBSLOT_Pos;
constexpr uint32_t kBothSlotsEnabled = 0x3u << SAI_SLOTR_SLOTEN_Pos;
constexpr uint32_t kCr1Framing = SAI_CR1_DS_Msk | SAI_CR1_CKSTR | SAI_CR1_LSBFIRST | SAI_CR1_MONO;
constexpr uint32_t kCr1I2s = SAI_CR1_DS_16BIT | SAI_CR1_CKSTR | SAI_CR1_MONO;

uint32_t mckdiv(uint32_t cr1) {
    // A zero MCKDIV field counts as 1, so the frame period never divides by zero.
    return std::max(1u, (cr1 & SAI_CR1_MCKDIV_Msk) >> SAI_CR1_MCKDIV_Pos);
}

} // namespace

SaiController::SaiController(KernelClock kernel_hz, LinesRouted lines_routed, DmaRequestLines& dma)
    : BlockModel(KOVI_SAI1_BASE), kernel_hz_(std::move(kernel_hz)),
      lines_routed_(std::move(lines_routed)), dma_a_(dma, KOVI_SAI1_A_DMA) {
    reset(ResetKind::power_on);
}

SaiController::~SaiController() {
    cancel(frame_event_);
}

void SaiController::reset(ResetKind) {
    cancel(frame_event_);
    frame_event_ = 0;
    clear_registers();
    block().A.CR1.stored = SAI_CR1_DS_Msk & (0x2u << SAI_CR1_DS_Pos); // 8-bit data at reset
    fifo_.clear();
    samples_.clear();
    underruns_ = 0;
    running_ = stopping_ = hold_enable_ = false;
    carried_bit_ = false;
    update_request();
}

void SaiController::record(WaveformRecorder& recorder) {
    sck_wave_ = recorder.signal("sai1", "sck", true);
    fs_wave_ = recorder.signal("sai1", "fs", true);
    sd_wave_ = recorder.signal("sai1", "sd", false);
}

double SaiController::frame_rate_hz() const {
    return static_cast<double>(kernel_hz_()) /
           static_cast<double>(kMasterClocksPerFrame * mckdiv(cr1()));
}

Picoseconds SaiController::frame_ps() const {
    // Example: a 12.288 MHz kernel clock with MCKDIV 1 gives 256 * 10^12 / 12'288'000 = 20'833'333
    // ps, a 48 kHz frame rate. The integer division drops the fraction each frame.
    return kMasterClocksPerFrame * mckdiv(cr1()) * 1'000'000'000'000ull / kernel_hz_();
}

uint32_t SaiController::read32(size_t offset) {
    if (offset == kDr) {
        return 0; // a transmitter's data register reads nothing
    }
    return *word(offset);
}

void SaiController::write32(size_t offset, uint32_t value) {
    if (offset == kCr1) {
        write_cr1(value);
    } else if (offset == kDr) {
        push_word(value);
    } else if (offset != kSr) { // status flags are not modelled: SR stays 0
        *word(offset) = value;
    }
    update_request();
}

void SaiController::write_narrow(size_t offset, uint32_t value, size_t bytes) {
    // Any byte or halfword store within DR pushes the value as one whole FIFO word.
    if ((offset & ~size_t{3}) == kDr) {
        push_word(value);
        update_request();
        return;
    }
    RegisterModel::write_narrow(offset, value, bytes);
}

void SaiController::refuse(const std::string& setting) const {
    end_run(
        Outcome::fault, 1, "SAI1: " + setting + " is not modelled (this system does not use it)"
    );
}

void SaiController::check_settings() const {
    const uint32_t value = cr1();
    if ((value & SAI_CR1_MODE_Msk) != SAI_CR1_MODE_MASTER_TX) {
        refuse("a block other than a master transmitter (CR1 MODE)");
    }
    if ((value & SAI_CR1_PRTCFG_Msk) != 0) {
        refuse("a protocol other than free (CR1 PRTCFG)");
    }
    if ((value & (SAI_CR1_NODIV | SAI_CR1_OSR)) != 0) {
        refuse("NODIV or OSR (CR1)");
    }
    if ((block().B.CR1.stored & (SAI_CR1_SAIEN | SAI_CR1_DMAEN)) != 0) {
        refuse("block B");
    }
    if (block().PDMCR.stored != 0) {
        refuse("PDM (PDMCR)");
    }
    const uint32_t slotr = block().A.SLOTR.stored;
    const uint32_t slot_size = slotr & kSlotSizeMask;
    // Slot size code 0 or the explicit 16-bit code passes, with no first-bit offset, NBSLOT for
    // two slots, and slots 0 and 1 both enabled.
    const bool i2s_slots =
        (slotr & kSlotOffsetMask) == 0 && (slot_size == 0 || slot_size == SAI_SLOTR_SLOTSZ_16BIT) &&
        (slotr & kSlotCountMask) == kTwoSlots && (slotr & kBothSlotsEnabled) == kBothSlotsEnabled;
    if ((value & kCr1Framing) != kCr1I2s || block().A.FRCR.stored != kI2sFrame || !i2s_slots) {
        refuse("a framing other than I2S with two 16-bit mono slots, data changing on the falling "
               "edge (CR1 DS, CKSTR, LSBFIRST, MONO; FRCR; SLOTR)");
    }
}

void SaiController::write_cr1(uint32_t value) {
    const uint32_t before = cr1();
    const bool enable = (value & SAI_CR1_SAIEN) != 0;
    if (running_ && !enable) {
        // Stops at the end of the frame in progress; SAIEN reads back set until then.
        stopping_ = !hold_enable_;
        // The rest of the written value is stored at once while SAIEN stays set, and no settings
        // check runs on this path.
        block().A.CR1.stored = value | SAI_CR1_SAIEN;
        return;
    }
    block().A.CR1.stored = value;
    // Settings are checked only when SAIEN or DMAEN goes from clear to set in this write, so
    // enabling DMA before SAIEN already checks them.
    if ((value & ~before & (SAI_CR1_SAIEN | SAI_CR1_DMAEN)) != 0) {
        check_settings();
    }
    if (enable && !running_) {
        running_ = true;
        stopping_ = false;
        frame_start_ = now_ps();
        carried_bit_ = false;
        // The first word leaves at the end of the first frame, one frame period after enable; the
        // FIFO must hold a word by then or that frame underruns.
        frame_event_ = schedule_at_ps(now_ps() + frame_ps(), [this] {
            frame_event_ = 0;
            on_frame();
        });
    }
}

void SaiController::push_word(uint32_t value) {
    if (fifo_.size() < kFifoWords) {
        fifo_.push_back(value); // a store into a full FIFO is lost, as on the chip
    }
}

void SaiController::on_frame() {
    uint32_t word = 0; // an underrun sends zeros
    if (fifo_.empty()) {
        ++underruns_;
    } else {
        word = fifo_.front();
        samples_.push_back(word);
        fifo_.pop_front();
    }
    draw_frame(frame_start_, now_ps(), static_cast<uint16_t>(word));
    frame_start_ = now_ps();
    // A stop takes effect only here, after the frame in progress is sent. SAIEN then reads clear
    // and no further frame is scheduled.
    if (stopping_) {
        running_ = stopping_ = false;
        block().A.CR1.stored &= ~SAI_CR1_SAIEN;
    } else {
        frame_event_ = schedule_at_ps(now_ps() + frame_ps(), [this] {
            frame_event_ = 0;
            on_frame();
        });
    }
    update_request();
}

void SaiController::draw_frame(Picoseconds start, Picoseconds end, uint16_t sample) {
    const bool carried = carried_bit_;
    // The carried LSB is updated before the recording check, so it is right for the next frame
    // even when this one was not drawn.
    carried_bit_ = (sample & 1u) != 0;
    if (!sck_wave_.recording() || !lines_routed_()) {
        return;
    }
    // Times are in half bit clocks with 64 per frame. E.g. halves 32 lands mid-frame, where the
    // sync rises after the left slot.
    const auto half_bit = [start, length = end - start](uint64_t halves) {
        return start + length * halves / (2 * kBitClocksPerFrame);
    };
    fs_wave_.set(start, false);
    fs_wave_.set(half_bit(2 * kSampleBits), true);
    for (uint32_t clock = 0; clock < kBitClocksPerFrame; ++clock) {
        // Bit clock 0 ends the previous frame's right slot; each slot's first bit follows the
        // frame sync's change by one bit clock.
        const uint32_t bit = (clock - 1) % kSampleBits;
        // At clock 0 the unsigned wrap gives bit 15, but the carried LSB is sent instead. Clock 1
        // sends bit 0 (the MSB), clock 16 the LSB, and clock 17 the MSB again for the right slot.
        const bool level = clock == 0 ? carried : ((sample >> (kSampleBits - 1 - bit)) & 1u) != 0;
        sd_wave_.set(half_bit(2 * clock), level);
        sck_wave_.set(half_bit(2 * clock), false);
        sck_wave_.set(half_bit(2 * clock + 1), true);
    }
}

void SaiController::update_request() {
    // The request holds while DMAEN is set and the FIFO has room, so it drops once kFifoWords
    // words are queued.
    dma_a_.set((cr1() & SAI_CR1_DMAEN) != 0 && fifo_.size() < kFifoWords);
}

} // namespace sim
