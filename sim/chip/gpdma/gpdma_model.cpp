/*
 * Keeps each channel's registers in the mapped block and its run state in state_, and moves data
 * on scheduled events rather than at once. Setting EN through CCR checks the settings, or loads
 * the first linked-list node, then calls schedule_service, which keeps at most one pending event
 * per channel. Each event moves one item through move_item, and at BNDT 0 block_done either stops
 * the channel with TCF or loads the next node. Request lines and trigger hits only schedule a
 * service; may_move decides, when the event fires, whether an item may move. Flags go through
 * raise or stop, both ending in update_irq.
 */
#include "gpdma_model.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace sim {
namespace {

// Channel register sets follow the controller's own registers back to back, kChannelSize bytes
// each; locate divides by this size.
constexpr size_t kChannelsOffset = offsetof(KoviGpdmaRegisters, C);
constexpr size_t kChannelSize = sizeof(KoviGpdmaChannelRegisters);
constexpr size_t kMisr = offsetof(KoviGpdmaRegisters, MISR);

#define CHANNEL_OFFSET(name) offsetof(KoviGpdmaChannelRegisters, name)
constexpr size_t kCfcr = CHANNEL_OFFSET(CFCR);
constexpr size_t kCsr = CHANNEL_OFFSET(CSR);
constexpr size_t kCcr = CHANNEL_OFFSET(CCR);
constexpr size_t kCtr1 = CHANNEL_OFFSET(CTR1);
constexpr size_t kCtr2 = CHANNEL_OFFSET(CTR2);
constexpr size_t kCbr1 = CHANNEL_OFFSET(CBR1);
constexpr size_t kCsar = CHANNEL_OFFSET(CSAR);
constexpr size_t kCdar = CHANNEL_OFFSET(CDAR);
constexpr size_t kCtr3 = CHANNEL_OFFSET(CTR3);
constexpr size_t kCbr2 = CHANNEL_OFFSET(CBR2);
constexpr size_t kCllr = CHANNEL_OFFSET(CLLR);
#undef CHANNEL_OFFSET

constexpr uint32_t kFirstTwoDimensionalChannel = 12;
constexpr uint32_t kCllrUpdateBits = GPDMA_CLLR_UT1 | GPDMA_CLLR_UT2 | GPDMA_CLLR_UB1 |
                                     GPDMA_CLLR_USA | GPDMA_CLLR_UDA | GPDMA_CLLR_ULL;
/// The two-dimensional channels' update bits for CTR3 and CBR2.
constexpr uint32_t kCllrTwoDimensionalBits = (1u << 26) | (1u << 25);
constexpr uint32_t kCbr1RepeatBits =
    GPDMA_CBR1_BRC_Msk | GPDMA_CBR1_SDEC | GPDMA_CBR1_DDEC | GPDMA_CBR1_BRSDEC | GPDMA_CBR1_BRDDEC;
// TCEM value for which TCF and HTF are reported only on the last linked-list node.
constexpr uint32_t kTcemLastNode = 3;
constexpr uint32_t kTrigPolRising = 1;
constexpr uint32_t kTrigModeBurst = 3;

/// The controller lines of the channels: 0-7 then 8-15 in a second group.
constexpr uint32_t irq_line(uint32_t channel) {
    return channel < 8 ? 29 + channel : 80 + (channel - 8);
}

uint32_t field(uint32_t value, uint32_t mask, uint32_t position) {
    return (value & mask) >> position;
}

uint32_t item_bytes(uint32_t ctr1) {
    // Item size in bytes from the source width's log2 field: 0 gives 1, 2 gives 4, and 3 gives 8,
    // which check_settings rejects.
    return 1u << field(ctr1, GPDMA_CTR1_SDW_LOG2_Msk, GPDMA_CTR1_SDW_LOG2_Pos);
}

uint32_t bndt(uint32_t cbr1) {
    return cbr1 & GPDMA_CBR1_BNDT_Msk;
}

} // namespace

GpdmaController::GpdmaController(ClockTree& clocks, BusMatrix& memory, DmaRequestLines& requests)
    : BlockModel(KOVI_GPDMA1_BASE), clocks_(clocks), memory_(memory), requests_(requests) {
    for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
        irqs_[channel] = std::make_unique<InterruptLine>(irq_line(channel));
    }
    // Every request line change reaches request_changed; the destructor disconnects it before the
    // object goes away.
    requests_.connect([this](uint32_t request, bool active) { request_changed(request, active); });
    reset(ResetKind::power_on);
}

GpdmaController::~GpdmaController() {
    // Pending service events capture this, so they are cancelled together with the request
    // callback.
    requests_.disconnect();
    for (ChannelState& state : state_) {
        cancel(state.service_event);
    }
}

void GpdmaController::reset(ResetKind) {
    // Scheduled services are cancelled before the state is wiped, while their ids are still known.
    for (ChannelState& state : state_) {
        cancel(state.service_event);
        state = ChannelState{};
    }
    clear_registers();
    for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
        // Every channel starts idle, and update_irq deasserts its line now that CSR and CCR are
        // cleared.
        regs(channel).CSR.stored = GPDMA_CSR_IDLEF;
        update_irq(channel);
    }
}

bool GpdmaController::locate(size_t offset, uint32_t* channel, size_t* channel_offset) {
    // Offsets below the first channel belong to the controller; otherwise, for example,
    // kChannelsOffset + 2 * kChannelSize + kCcr gives channel 2 at offset kCcr.
    if (offset < kChannelsOffset) {
        return false;
    }
    *channel = static_cast<uint32_t>((offset - kChannelsOffset) / kChannelSize);
    *channel_offset = (offset - kChannelsOffset) % kChannelSize;
    return true;
}

uint32_t GpdmaController::read32(size_t offset) {
    // MISR is built from the lines rather than stored: with channels 0 and 3 asserted it reads
    // 0x9.
    if (offset == kMisr) {
        uint32_t pending = 0;
        for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
            pending |= irqs_[channel]->asserted() ? 1u << channel : 0;
        }
        return pending;
    }
    uint32_t channel = 0;
    size_t channel_offset = 0;
    // CFCR is write-only and always reads as 0.
    if (locate(offset, &channel, &channel_offset) && channel_offset == kCfcr) {
        return 0; // write-only
    }
    return *word(offset);
}

void GpdmaController::write32(size_t offset, uint32_t value) {
    uint32_t channel = 0;
    size_t channel_offset = 0;
    if (!locate(offset, &channel, &channel_offset)) {
        // MISR is computed on read, so writes to it are dropped; other controller registers store
        // the value.
        if (offset != kMisr) {
            *word(offset) = value;
        }
        return;
    }
    write_channel(channel, channel_offset, value);
}

uintptr_t GpdmaController::read_address(size_t offset) {
    uintptr_t value = 0;
    // Address registers hold host pointers as wide as uintptr_t, so they are copied bytewise
    // rather than read as one 32-bit word.
    std::memcpy(&value, reinterpret_cast<uint8_t*>(&block()) + offset, sizeof value);
    return value;
}

void GpdmaController::write_address(size_t offset, uintptr_t value) {
    uint32_t channel = 0;
    size_t channel_offset = 0;
    // A channel's address registers, like its other transfer registers, ignore writes while EN is
    // set; controller offsets are always written.
    if (locate(offset, &channel, &channel_offset) &&
        (regs(channel).CCR.stored & GPDMA_CCR_EN) != 0) {
        return; // locked while the channel is enabled
    }
    std::memcpy(reinterpret_cast<uint8_t*>(&block()) + offset, &value, sizeof value);
}

void GpdmaController::write_channel(uint32_t channel, size_t offset, uint32_t value) {
    KoviGpdmaChannelRegisters& r = regs(channel);
    switch (offset) {
    case kCsr:
        return; // read-only
    case kCfcr:
        // Write 1 to clear: only the flags set in value are cleared, and the line is recomputed
        // since its last pending flag may have gone.
        r.CSR.stored &= ~(value & GPDMA_FLAG_ALL);
        update_irq(channel);
        return;
    case kCcr:
        write_control(channel, value);
        return;
    case kCtr1:
    case kCtr2:
    case kCbr1:
    case kCtr3:
    case kCbr2:
    case kCllr:
        // Transfer settings change only while the channel is disabled; a CBR1 write also records
        // the block size that linked nodes without UB1 restart from.
        if ((r.CCR.stored & GPDMA_CCR_EN) == 0) {
            *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&r) + offset) = value;
            if (offset == kCbr1) {
                state_[channel].block_bytes = bndt(value);
            }
        }
        return;
    default:
        *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&r) + offset) = value;
        return;
    }
}

void GpdmaController::write_control(uint32_t channel, uint32_t value) {
    KoviGpdmaChannelRegisters& r = regs(channel);
    ChannelState& state = state_[channel];
    const uint32_t before = r.CCR.stored;
    const bool enabled = (before & GPDMA_CCR_EN) != 0;
    // RESET during a transfer is a fault; after it EN, SUSP and RESET are clear and the channel
    // reads idle without SUSPF.
    if ((value & GPDMA_CCR_RESET) != 0) {
        if (state.running) {
            end_run(
                Outcome::fault,
                1,
                "GPDMA1 channel " + std::to_string(channel) +
                    ": RESET while it transfers; suspend it first (SUSP, then wait for SUSPF)"
            );
        }
        r.CCR.stored = value & ~(GPDMA_CCR_RESET | GPDMA_CCR_EN | GPDMA_CCR_SUSP);
        r.CSR.stored = (r.CSR.stored & ~GPDMA_FLAG_SUSPF) | GPDMA_CSR_IDLEF;
        update_irq(channel);
        return;
    }
    // Writing 0 to EN is ignored: the hardware clears it.
    r.CCR.stored = (value & ~GPDMA_CCR_RESET) | (before & GPDMA_CCR_EN);
    const bool suspend = (value & GPDMA_CCR_SUSP) != 0;
    // Suspending a running channel takes effect at once: its pending service is cancelled and it
    // reports IDLEF and SUSPF.
    if (enabled && suspend && state.running) {
        state.running = false;
        cancel(state.service_event);
        state.service_event = 0;
        r.CSR.stored |= GPDMA_CSR_IDLEF;
        raise(channel, GPDMA_FLAG_SUSPF);
        return;
    }
    // An enabled channel that is not running was suspended, so clearing SUSP resumes it where it
    // stopped.
    if (enabled && !suspend && !state.running) {
        state.running = true; // resumed
        r.CSR.stored &= ~GPDMA_CSR_IDLEF;
        schedule_service(channel);
    }
    // Setting EN on a disabled channel starts it, unless SUSP is written in the same word.
    if (!enabled && (value & GPDMA_CCR_EN) != 0 && !suspend) {
        enable(channel);
    }
    update_irq(channel);
}

void GpdmaController::refuse(uint32_t channel, const char* setting) const {
    end_run(
        Outcome::fault,
        1,
        "GPDMA1 channel " + std::to_string(channel) + ": " + setting +
            " is not modelled (this system does not use it)"
    );
}

// Each feature the model does not do is refused by its own test; only the user setting errors at
// the end stop the channel with USEF and return false.
bool GpdmaController::check_settings(uint32_t channel) {
    const KoviGpdmaChannelRegisters& r = regs(channel);
    const uint32_t ctr1 = r.CTR1.stored;
    const uint32_t ctr2 = r.CTR2.stored;
    if ((ctr1 & (GPDMA_CTR1_SBX | GPDMA_CTR1_DBX | GPDMA_CTR1_DHX)) != 0) {
        refuse(channel, "byte or half-word exchange (CTR1 SBX, DBX, DHX)");
    }
    if ((ctr1 & GPDMA_CTR1_PAM_Msk) != 0 ||
        field(ctr1, GPDMA_CTR1_SDW_LOG2_Msk, GPDMA_CTR1_SDW_LOG2_Pos) !=
            field(ctr1, GPDMA_CTR1_DDW_LOG2_Msk, GPDMA_CTR1_DDW_LOG2_Pos)) {
        refuse(channel, "data width conversion (CTR1 SDW differing from DDW, PAM)");
    }
    if ((ctr2 & GPDMA_CTR2_BREQ) != 0) {
        refuse(channel, "a block-level request (CTR2 BREQ)");
    }
    const uint32_t polarity = field(ctr2, GPDMA_CTR2_TRIGPOL_Msk, GPDMA_CTR2_TRIGPOL_Pos);
    if (polarity != 0 && polarity != kTrigPolRising) {
        refuse(channel, "a trigger on the falling edge (CTR2 TRIGPOL)");
    }
    if (polarity != 0 &&
        field(ctr2, GPDMA_CTR2_TRIGM_Msk, GPDMA_CTR2_TRIGM_Pos) != kTrigModeBurst) {
        refuse(channel, "a trigger at block, two-dimensional or link level (CTR2 TRIGM)");
    }
    if (polarity != 0 && field(r.CTR1.stored, GPDMA_CTR1_SBL_1_Msk, GPDMA_CTR1_SBL_1_Pos) != 0) {
        refuse(channel, "a triggered burst of more than one item (CTR1 SBL_1)");
    }
    if ((r.CCR.stored & GPDMA_CCR_LSM) != 0) {
        refuse(channel, "link step mode (CCR LSM)");
    }
    if ((r.CBR1.stored & kCbr1RepeatBits) != 0 || r.CTR3.stored != 0 || r.CBR2.stored != 0 ||
        (r.CLLR.stored & kCllrTwoDimensionalBits) != 0) {
        refuse(channel, "a repeated or two-dimensional block (CBR1 BRC, CTR3, CBR2)");
    }
    const uint32_t bytes = item_bytes(ctr1);
    const uintptr_t source = r.CSAR.stored;
    const uintptr_t destination = r.CDAR.stored;
    const uint32_t size = bndt(r.CBR1.stored);
    // For example, 4-byte items (SDW_LOG2 2) with BNDT 10 fail because 10 % 4 is 2; a channel
    // served by a peripheral also needs a REQSEL below kDmaRequestCount.
    const bool user_error =
        bytes > 4 || size == 0 || size % bytes != 0 || source % bytes != 0 ||
        destination % bytes != 0 ||
        ((ctr2 & GPDMA_CTR2_SWREQ) == 0 &&
         field(ctr2, GPDMA_CTR2_REQSEL_Msk, GPDMA_CTR2_REQSEL_Pos) >= kDmaRequestCount);
    if (user_error) {
        stop(channel, GPDMA_FLAG_USEF);
        return false;
    }
    return true;
}

void GpdmaController::enable(uint32_t channel) {
    KoviGpdmaChannelRegisters& r = regs(channel);
    ChannelState& state = state_[channel];
    r.CCR.stored |= GPDMA_CCR_EN;
    r.CSR.stored &= ~GPDMA_CSR_IDLEF;
    state.running = true;
    state.half_reported = false;
    if (bndt(r.CBR1.stored) == 0 && r.CLLR.stored != 0) {
        // Started on a linked list: the first node is loaded before anything moves.
        if (!load_node(channel)) {
            return;
        }
    } else if (!check_settings(channel)) {
        return;
    }
    // Taken after any node load, so the half-transfer point and later link restarts use this
    // block's size.
    state.block_bytes = bndt(r.CBR1.stored);
    schedule_service(channel);
}

void GpdmaController::request_changed(uint32_t request, bool active) {
    // Only activation schedules a service; a request that drops is noticed by may_move when the
    // next event fires.
    if (!active) {
        return;
    }
    for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
        const uint32_t ctr2 = regs(channel).CTR2.stored;
        if (state_[channel].running && (ctr2 & GPDMA_CTR2_SWREQ) == 0 &&
            field(ctr2, GPDMA_CTR2_REQSEL_Msk, GPDMA_CTR2_REQSEL_Pos) == request) {
            schedule_service(channel);
        }
    }
}

bool GpdmaController::triggered(uint32_t channel) const {
    return (block().C[channel].CTR2.stored & GPDMA_CTR2_TRIGPOL_Msk) != 0;
}

bool GpdmaController::may_move(uint32_t channel) const {
    const uint32_t ctr2 = block().C[channel].CTR2.stored;
    // A channel moves only while running, with a trigger hit pending if it uses triggers, and with
    // SWREQ set or its selected request line active.
    return state_[channel].running && (!triggered(channel) || state_[channel].trigger_pending) &&
           ((ctr2 & GPDMA_CTR2_SWREQ) != 0 ||
            requests_.active(field(ctr2, GPDMA_CTR2_REQSEL_Msk, GPDMA_CTR2_REQSEL_Pos)));
}

void GpdmaController::trigger(uint32_t input) {
    for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
        const uint32_t ctr2 = regs(channel).CTR2.stored;
        ChannelState& state = state_[channel];
        if (!state.running || !triggered(channel) ||
            field(ctr2, GPDMA_CTR2_TRIGSEL_Msk, GPDMA_CTR2_TRIGSEL_Pos) != input) {
            continue;
        }
        if (state.trigger_pending) {
            raise(channel, GPDMA_FLAG_TOF); // the earlier hit is still unserved: this one is lost
            continue;
        }
        state.trigger_pending = true;
        schedule_service(channel);
    }
}

Picoseconds GpdmaController::item_ps() const {
    // Four cycles at 100 MHz give 4 * 10^12 / 10^8 = 40000 ps; the division truncates.
    return static_cast<Picoseconds>(kItemCycles) * 1'000'000'000'000ull / clocks_.core_hz();
}

void GpdmaController::schedule_service(uint32_t channel) {
    ChannelState& state = state_[channel];
    // At most one service event is pending per channel, and none is queued while the channel may
    // not move; a later request or trigger hit schedules it again.
    if (state.service_event != 0 || !may_move(channel)) {
        return;
    }
    state.service_event = schedule_at_ps(now_ps() + item_ps(), [this, channel] {
        // The id is cleared before service runs so that service's own schedule_service call can
        // queue the next item.
        state_[channel].service_event = 0;
        service(channel);
    });
}

void GpdmaController::service(uint32_t channel) {
    // Conditions may have changed since scheduling, such as a request dropping, so may_move is
    // checked again.
    if (!may_move(channel) || !move_item(channel)) {
        return;
    }
    if (bndt(regs(channel).CBR1.stored) == 0) {
        block_done(channel);
    }
    // After stop, running is false and this does nothing; after a node load the next block
    // continues.
    schedule_service(channel);
}

bool GpdmaController::move_item(uint32_t channel) {
    KoviGpdmaChannelRegisters& r = regs(channel);
    ChannelState& state = state_[channel];
    const uint32_t ctr1 = r.CTR1.stored;
    const uint32_t bytes = item_bytes(ctr1);
    uintptr_t source = r.CSAR.stored;
    uintptr_t destination = r.CDAR.stored;
    uint32_t item = 0;
    // A peripheral's register block is looked up first: on the host a model may own a block
    // that lives inside a memory the matrix knows (a task's stack, the static data).
    const bool read = bus_master_read(source, bytes, &item) ||
                      memory_.read(source, &item, bytes) == BusResponse::okay;
    const bool written = read && (bus_master_write(destination, bytes, item) ||
                                  memory_.write(destination, &item, bytes) == BusResponse::okay);
    if (!written) {
        stop(channel, GPDMA_FLAG_DTEF);
        return false;
    }
    // This count is what items_moved reports.
    ++state.items;
    state.trigger_pending = false; // the burst the hit allowed is done
    if ((ctr1 & GPDMA_CTR1_SINC) != 0) {
        source += bytes;
        r.CSAR.stored = source;
    }
    if ((ctr1 & GPDMA_CTR1_DINC) != 0) {
        destination += bytes;
        r.CDAR.stored = destination;
    }
    // BNDT counts down by the item size; check_settings made it a multiple of that size, so it
    // reaches exactly 0.
    const uint32_t left = bndt(r.CBR1.stored) - bytes;
    r.CBR1.stored = (r.CBR1.stored & ~GPDMA_CBR1_BNDT_Msk) | left;
    const bool reports_every_block =
        field(r.CTR2.stored, GPDMA_CTR2_TCEM_Msk, GPDMA_CTR2_TCEM_Pos) != kTcemLastNode;
    // HTF is raised once per block when half or less remains: a 16-byte block of 4-byte items
    // reports it after the second item, with 8 bytes left.
    if (!state.half_reported && left <= state.block_bytes / 2 &&
        (reports_every_block || last_node(channel))) {
        state.half_reported = true;
        raise(channel, GPDMA_FLAG_HTF);
    }
    return true;
}

bool GpdmaController::last_node(uint32_t channel) const {
    return block().C[channel].CLLR.stored == 0;
}

void GpdmaController::block_done(uint32_t channel) {
    KoviGpdmaChannelRegisters& r = regs(channel);
    const bool reports_every_block =
        field(r.CTR2.stored, GPDMA_CTR2_TCEM_Msk, GPDMA_CTR2_TCEM_Pos) != kTcemLastNode;
    // On the last node TCF is raised by stop, which also clears EN, whatever TCEM says.
    if (last_node(channel)) {
        stop(channel, GPDMA_FLAG_TCF);
        return;
    }
    if (reports_every_block) {
        raise(channel, GPDMA_FLAG_TCF);
    }
    // half_reported is reset only when the next node loads; a failed load has already stopped the
    // channel.
    if (load_node(channel)) {
        state_[channel].half_reported = false;
    }
}

bool GpdmaController::load_node(uint32_t channel) {
    KoviGpdmaChannelRegisters& r = regs(channel);
    ChannelState& state = state_[channel];
    const uint32_t cllr = r.CLLR.stored;
    const uintptr_t base = r.CLBAR.stored;
    // The node address takes its high bits from CLBAR and its low bits from CLLR.LA.
    uintptr_t address = (base & GPDMA_CLBAR_LBA_Msk) | (cllr & GPDMA_CLLR_LA_Msk);
    if ((cllr & kCllrTwoDimensionalBits) != 0) {
        refuse(channel, "a two-dimensional node (CLLR UT3, UB2)");
    }
    struct Update {
        uint32_t bit;
        size_t offset;
        bool address;
    };
    constexpr Update updates[] = {
        {GPDMA_CLLR_UT1, kCtr1, false},
        {GPDMA_CLLR_UT2, kCtr2, false},
        {GPDMA_CLLR_UB1, kCbr1, false},
        {GPDMA_CLLR_USA, kCsar, true},
        {GPDMA_CLLR_UDA, kCdar, true},
        {GPDMA_CLLR_ULL, kCllr, false},
    };
    // The update bits must lie outside LA, or the node address would also select updates.
    static_assert((kCllrUpdateBits & GPDMA_CLLR_LA_Msk) == 0);
    // Words are read in the table's order, one for each set bit: with only UT1 and USA set, the
    // first word goes to CTR1 and the second to CSAR.
    for (const Update& update : updates) {
        if ((cllr & update.bit) == 0) {
            continue;
        }
        KoviGpdmaLinkWord value = 0;
        if (memory_.read(address, &value, sizeof value) != BusResponse::okay) {
            stop(channel, GPDMA_FLAG_ULEF);
            return false;
        }
        address += sizeof value;
        uint8_t* target = reinterpret_cast<uint8_t*>(&r) + update.offset;
        // CSAR and CDAR hold host pointers, so the link word is widened to uintptr_t; other
        // registers keep its low 32 bits.
        if (update.address) {
            const uintptr_t pointer = value;
            std::memcpy(target, &pointer, sizeof pointer);
        } else {
            const uint32_t word32 = static_cast<uint32_t>(value);
            std::memcpy(target, &word32, sizeof word32);
        }
    }
    // Without a new CBR1, BNDT, which counted down to 0, restarts from the block size last
    // programmed.
    if ((cllr & GPDMA_CLLR_UB1) != 0) {
        state.block_bytes = bndt(r.CBR1.stored);
    } else {
        r.CBR1.stored = (r.CBR1.stored & ~GPDMA_CBR1_BNDT_Msk) | state.block_bytes;
    }
    // The loaded settings are checked like those of a newly enabled channel.
    return check_settings(channel);
}

void GpdmaController::stop(uint32_t channel, uint32_t flag) {
    KoviGpdmaChannelRegisters& r = regs(channel);
    ChannelState& state = state_[channel];
    state.running = false;
    // Any queued service is cancelled so nothing moves after the stop.
    cancel(state.service_event);
    state.service_event = 0;
    r.CCR.stored &= ~(GPDMA_CCR_EN | GPDMA_CCR_SUSP);
    r.CSR.stored |= GPDMA_CSR_IDLEF;
    raise(channel, flag);
}

void GpdmaController::raise(uint32_t channel, uint32_t flags) {
    regs(channel).CSR.stored |= flags;
    update_irq(channel);
}

void GpdmaController::update_irq(uint32_t channel) {
    const KoviGpdmaChannelRegisters& r = block().C[channel];
    // A line is asserted while a CSR flag is set together with the CCR enable at the same bit
    // position.
    irqs_[channel]->set((r.CSR.stored & r.CCR.stored & GPDMA_FLAG_ALL) != 0);
}

} // namespace sim
