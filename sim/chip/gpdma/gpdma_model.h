#pragma once
// Model of the general-purpose DMA controller GPDMA1: sixteen channels with their registers,
// status flags and interrupt lines (channels 0-7 on controller lines 29-36, 8-15 on 80-87).
//
// A channel is idle (CSR.IDLEF) until enabled. CFCR clears the flags written 1; CCR.RESET
// disables the channel, drops its suspension and returns it to idle. A channel's interrupt line
// is asserted while one of its flags is set together with its enable bit in CCR.

#include <array>
#include <cstdint>
#include <memory>

#include "bus.h"
#include "core.h"
#include "gpdma.h"
#include "interrupt_line.h"

namespace sim {

class GpdmaController : public BlockModel<KoviGpdmaRegisters> {
  public:
    static constexpr uint32_t kChannelCount = KOVI_GPDMA_CHANNEL_COUNT;

    GpdmaController();
    ~GpdmaController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    uintptr_t read_address(size_t offset) override;
    void write_address(size_t offset, uintptr_t value) override;
    void reset(ResetKind kind);

    const InterruptLine& irq(uint32_t channel) const { return *irqs_.at(channel); }
    const KoviGpdmaChannelRegisters& channel(uint32_t channel) const { return block().C[channel]; }

  private:
    /// The channel and the offset within its registers of a block offset, or false for the
    /// controller's own registers.
    static bool locate(size_t offset, uint32_t* channel, size_t* channel_offset);
    void write_channel(uint32_t channel, size_t offset, uint32_t value);
    void update_irq(uint32_t channel);

    std::array<std::unique_ptr<InterruptLine>, kChannelCount> irqs_;
};

} // namespace sim
