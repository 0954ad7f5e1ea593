#include "gpdma_model.h"

#include <cstddef>
#include <string>

namespace sim {
namespace {

constexpr size_t kChannelsOffset = offsetof(KoviGpdmaRegisters, C);
constexpr size_t kChannelSize = sizeof(KoviGpdmaChannelRegisters);

#define CHANNEL_OFFSET(name) offsetof(KoviGpdmaChannelRegisters, name)
constexpr size_t kCfcr = CHANNEL_OFFSET(CFCR);
constexpr size_t kCsr = CHANNEL_OFFSET(CSR);
constexpr size_t kCcr = CHANNEL_OFFSET(CCR);
#undef CHANNEL_OFFSET

constexpr uint32_t kMisr = offsetof(KoviGpdmaRegisters, MISR);

/// The controller lines of the channels: 0-7 then 8-15 in a second group.
constexpr uint32_t irq_line(uint32_t channel) {
    return channel < 8 ? 29 + channel : 80 + (channel - 8);
}

constexpr uint32_t kInterruptEnables = GPDMA_FLAG_ALL;

} // namespace

GpdmaController::GpdmaController() : BlockModel(KOVI_GPDMA1_BASE) {
    for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
        irqs_[channel] = std::make_unique<InterruptLine>(irq_line(channel));
    }
    reset(ResetKind::power_on);
}

GpdmaController::~GpdmaController() = default;

void GpdmaController::reset(ResetKind) {
    clear_registers();
    for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
        block().C[channel].CSR.stored = GPDMA_CSR_IDLEF;
        update_irq(channel);
    }
}

bool GpdmaController::locate(size_t offset, uint32_t* channel, size_t* channel_offset) {
    if (offset < kChannelsOffset) {
        return false;
    }
    *channel = static_cast<uint32_t>((offset - kChannelsOffset) / kChannelSize);
    *channel_offset = (offset - kChannelsOffset) % kChannelSize;
    return true;
}

uint32_t GpdmaController::read32(size_t offset) {
    if (offset == kMisr) {
        uint32_t pending = 0;
        for (uint32_t channel = 0; channel < kChannelCount; ++channel) {
            pending |= irqs_[channel]->asserted() ? 1u << channel : 0;
        }
        return pending;
    }
    uint32_t channel = 0;
    size_t channel_offset = 0;
    if (locate(offset, &channel, &channel_offset) && channel_offset == kCfcr) {
        return 0; // write-only
    }
    return *word(offset);
}

void GpdmaController::write32(size_t offset, uint32_t value) {
    uint32_t channel = 0;
    size_t channel_offset = 0;
    if (!locate(offset, &channel, &channel_offset)) {
        if (offset != kMisr) {
            *word(offset) = value;
        }
        return;
    }
    write_channel(channel, channel_offset, value);
}

uintptr_t GpdmaController::read_address(size_t offset) {
    return *reinterpret_cast<uintptr_t*>(reinterpret_cast<uint8_t*>(&block()) + offset);
}

void GpdmaController::write_address(size_t offset, uintptr_t value) {
    *reinterpret_cast<uintptr_t*>(reinterpret_cast<uint8_t*>(&block()) + offset) = value;
}

void GpdmaController::write_channel(uint32_t channel, size_t offset, uint32_t value) {
    KoviGpdmaChannelRegisters& regs = block().C[channel];
    switch (offset) {
    case kCsr:
        return; // read-only
    case kCfcr:
        regs.CSR.stored &= ~(value & GPDMA_FLAG_ALL);
        break;
    case kCcr:
        if ((value & GPDMA_CCR_RESET) != 0) {
            regs.CCR.stored = value & ~(GPDMA_CCR_RESET | GPDMA_CCR_EN | GPDMA_CCR_SUSP);
            regs.CSR.stored = (regs.CSR.stored & ~GPDMA_FLAG_SUSPF) | GPDMA_CSR_IDLEF;
            break;
        }
        if ((value & GPDMA_CCR_EN) != 0) {
            end_run(
                Outcome::fault,
                1,
                "GPDMA1 channel " + std::to_string(channel) +
                    ": enabled, but this model moves no data"
            );
        }
        regs.CCR.stored = value;
        break;
    default:
        *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&regs) + offset) = value;
        break;
    }
    update_irq(channel);
}

void GpdmaController::update_irq(uint32_t channel) {
    const KoviGpdmaChannelRegisters& regs = block().C[channel];
    irqs_[channel]->set((regs.CSR.stored & regs.CCR.stored & kInterruptEnables) != 0);
}

} // namespace sim
