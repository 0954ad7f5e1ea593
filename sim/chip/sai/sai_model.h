#pragma once
// Model of the serial audio interface SAI1, block A as a master transmitter.
//
// - Clocks: the master clock is the kernel clock over MCKDIV (0 counts as 1) and the frame rate
//   is a 256th of it (OSR 0), so a frame lasts 256 x MCKDIV kernel clock cycles.
// - The block's FIFO holds eight words. Stores to DR fill it; while SAIEN is set the block takes
//   one word a frame (mono: the same sample in both slots) into `samples()`. The DMA request is
//   active while DMAEN is set and the FIFO has room, so a channel can fill it before the block
//   starts.
// - Clearing SAIEN stops the block at the end of the frame in progress: SAIEN reads back set
//   until then. A block that never stops (`hold_enable`) is a fault a test injects.
// - Pins: while the bit clock (PA8), frame sync (PA9) and data (PA10) pins are in the block's
//   alternate function and the group "sai1" is recorded, each frame goes out on "sai1_sck",
//   "sai1_fs" and "sai1_sd" as I2S: 32 bit clocks, the frame sync low for the left slot and
//   changing one bit clock before its slot's first bit, data most significant bit first,
//   changing on the falling edge and sampled on the rising one; an underrun frame sends zeros.
// - Settings take effect when the block is enabled; what this system does not use (slave or
//   receiver mode, block B, PDM, a protocol other than free, NODIV, OSR, a framing other than
//   the I2S one above) ends the run with a fault naming it when the block is enabled or its DMA
//   is switched on.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bus.h"
#include "core.h"
#include "dma_request.h"
#include "sai_controller.h"
#include "waveform_recorder.h"

namespace sim {

class SaiController : public BlockModel<KoviSaiRegisters> {
  public:
    using KernelClock = std::function<uint32_t()>;
    /// Whether the bit clock, frame sync and data pins are in the block's alternate function.
    using LinesRouted = std::function<bool()>;
    static constexpr size_t kFifoWords = 8;

    SaiController(KernelClock kernel_hz, LinesRouted lines_routed, DmaRequestLines& dma);
    ~SaiController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void write_narrow(size_t offset, uint32_t value, size_t bytes) override;

    void reset(ResetKind kind);
    /// Offers the block's lines to `recorder` as the group "sai1" (sck, fs, sd).
    void record(WaveformRecorder& recorder);

    /// The frame (sample) rate block A's settings give, in Hz; 0 while the kernel clock is off.
    double frame_rate_hz() const;
    /// Samples block A sent, oldest first.
    const std::vector<uint32_t>& samples() const { return samples_; }
    /// Frames block A had no data for (underrun).
    uint64_t underruns() const { return underruns_; }
    /// Injected fault: block A ignores the request to stop and reads back enabled.
    void hold_enable(bool hold) { hold_enable_ = hold; }

  private:
    uint32_t cr1() const { return block().A.CR1.stored; }
    void write_cr1(uint32_t value);
    void check_settings() const;
    void refuse(const std::string& setting) const;
    Picoseconds frame_ps() const;
    void push_word(uint32_t value);
    void on_frame();
    /// The frame from `start` to `end` carrying `sample` on the recorded lines.
    void draw_frame(Picoseconds start, Picoseconds end, uint16_t sample);
    void update_request();

    KernelClock kernel_hz_;
    LinesRouted lines_routed_;
    DmaRequest dma_a_;
    WaveSignal sck_wave_;
    WaveSignal fs_wave_;
    WaveSignal sd_wave_;
    Picoseconds frame_start_ = 0;
    /// The right slot's last bit, which goes out in the next frame's first bit clock.
    bool carried_bit_ = false;
    std::deque<uint32_t> fifo_;
    std::vector<uint32_t> samples_;
    uint64_t underruns_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    bool hold_enable_ = false;
    EventId frame_event_ = 0;
};

} // namespace sim
