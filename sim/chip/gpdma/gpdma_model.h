#pragma once
// Model of the general-purpose DMA controller GPDMA1: sixteen channels with their registers,
// status flags and interrupt lines (channels 0-7 on controller lines 29-36, 8-15 on 80-87).
//
// A channel moves BNDT bytes from its source to its destination address, one data item at a
// time, each item taking kItemCycles cycles of the AHB (core) clock. Addresses are host
// pointers: a memory the bus matrix knows (RAM, flash, backup SRAM) or a register of a mapped
// peripheral block, which its model answers as a bus master's access. A memory-to-memory
// channel (CTR2.SWREQ) runs as soon as it is enabled; any other waits for its peripheral's
// request line (CTR2.REQSEL) and moves one item each time it finds the request active.
//
// Flags (CSR, cleared through CFCR): HTF when half of the block has moved, TCF at the end of
// each block (TCEM 0-2) or only at the end of the last node of a linked list (TCEM 3); DTEF for
// a bus error on either side (the channel stops), ULEF for one while reading a linked-list node,
// USEF for settings the reference manual calls user setting errors (data width 3, a block size
// or address not a multiple of the data width, nothing to do), found when the channel is
// enabled or a node is loaded. The channel's interrupt line is asserted while a flag is set with
// its enable bit in CCR.
//
// Linked list: at the end of a block, a CLLR that is not zero names the next node at
// (CLBAR & ~0xFFFF) | CLLR.LA; the node holds, in this order, a word for each register its update
// bits select (CTR1, CTR2, CBR1, CSAR, CDAR, CLLR), each a KoviGpdmaLinkWord. A register the
// node does not update keeps its value, except BNDT, which starts again from the block size last
// programmed; with ULL clear CLLR itself stays, so a node may reload itself for ever. A channel
// enabled with BNDT 0 and a CLLR loads its first node before it starts.
//
// EN cannot be cleared by writing 0: a channel stops at the end of its last block, on an error,
// or through SUSP (suspended at once, SUSPF set) followed by RESET. Its transfer registers ignore
// writes while it is enabled.
//
// Triggers (CTR2 TRIGPOL rising edge, TRIGM 3: each programmed burst waits for a trigger hit):
// a rising edge on the selected trigger input (`trigger()`, CTR2.TRIGSEL) lets the channel move
// one burst (here one item) once its request is active too; a hit while the previous one is still
// unserved sets TOF and is lost, as on the chip.
//
// What this system does not use is refused with a fault naming the channel and the setting:
// data width conversion (SDW differing from DDW, PAM), byte and half-word exchange, block
// requests, triggers on the falling edge or at block, two-dimensional or link level, link step
// mode, repeated blocks and the two-dimensional registers.

#include <array>
#include <cstdint>
#include <memory>

#include "bus.h"
#include "bus_matrix.h"
#include "clock_tree.h"
#include "core.h"
#include "dma_request.h"
#include "gpdma.h"
#include "interrupt_line.h"

namespace sim {

class GpdmaController : public BlockModel<KoviGpdmaRegisters> {
  public:
    static constexpr uint32_t kChannelCount = KOVI_GPDMA_CHANNEL_COUNT;
    /// AHB clock cycles one data item takes from its read to its write.
    static constexpr uint32_t kItemCycles = 4;

    GpdmaController(ClockTree& clocks, BusMatrix& memory, DmaRequestLines& requests);
    ~GpdmaController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    uintptr_t read_address(size_t offset) override;
    void write_address(size_t offset, uintptr_t value) override;
    void reset(ResetKind kind);

    const InterruptLine& irq(uint32_t channel) const { return *irqs_.at(channel); }
    const KoviGpdmaChannelRegisters& channel(uint32_t channel) const { return block().C[channel]; }
    /// Data items moved by `channel` since reset.
    uint64_t items_moved(uint32_t channel) const { return state_.at(channel).items; }
    /// A rising edge on trigger input `input` (the chip's trigger table: 46 is TIM5_TRGO).
    void trigger(uint32_t input);

  private:
    struct ChannelState {
        bool running = false;     // enabled and not suspended
        uint32_t block_bytes = 0; // the block size last programmed, restored at each link
        bool half_reported = false;
        EventId service_event = 0;
        uint64_t items = 0;
        bool trigger_pending = false; // a trigger hit not yet served by a burst
    };

    /// The channel and the offset within its registers of a block offset, or false for the
    /// controller's own registers.
    static bool locate(size_t offset, uint32_t* channel, size_t* channel_offset);
    KoviGpdmaChannelRegisters& regs(uint32_t channel) { return block().C[channel]; }
    void write_channel(uint32_t channel, size_t offset, uint32_t value);
    void write_control(uint32_t channel, uint32_t value);
    void enable(uint32_t channel);
    /// Faults on what the model does not do; false (USEF set, channel stopped) on what the
    /// reference manual calls a user setting error.
    bool check_settings(uint32_t channel);
    void refuse(uint32_t channel, const char* setting) const;
    bool load_node(uint32_t channel);
    bool last_node(uint32_t channel) const;
    void request_changed(uint32_t request, bool active);
    bool may_move(uint32_t channel) const;
    bool triggered(uint32_t channel) const;
    void schedule_service(uint32_t channel);
    void service(uint32_t channel);
    bool move_item(uint32_t channel);
    void block_done(uint32_t channel);
    void stop(uint32_t channel, uint32_t flag);
    void raise(uint32_t channel, uint32_t flags);
    void update_irq(uint32_t channel);
    Picoseconds item_ps() const;

    ClockTree& clocks_;
    BusMatrix& memory_;
    DmaRequestLines& requests_;
    std::array<std::unique_ptr<InterruptLine>, kChannelCount> irqs_;
    std::array<ChannelState, kChannelCount> state_{};
};

} // namespace sim
