/*
 * Keeps the sixteen pin lines' pending bits in the register block and drives one interrupt line
 * for each pin line from them. Pin edges come in through pin_edge and firmware writes through
 * write32. Both end in update_lines, which recomputes every interrupt line from RPR1, FPR1 and
 * IMR1.
 */
#include "exti_model.h"

#include <cstddef>

namespace sim {
namespace {

#define EXTI_OFFSET(name) offsetof(KoviExtiRegisters, name)
constexpr size_t kSwier1 = EXTI_OFFSET(SWIER1);
constexpr size_t kRpr1 = EXTI_OFFSET(RPR1);
constexpr size_t kFpr1 = EXTI_OFFSET(FPR1);
#undef EXTI_OFFSET

// Mask of the pin lines' bits, 0xFFFF for sixteen lines; clear and software-trigger writes keep
// only these bits, so the peripheral lines above are untouched.
constexpr uint32_t kPinLines = (1u << KOVI_EXTI_LINE_COUNT) - 1;

} // namespace

ExtiController::ExtiController() : BlockModel(KOVI_EXTI_BASE) {
    for (uint32_t line = 0; line < kLineCount; ++line) {
        irqs_[line] = std::make_unique<InterruptLine>(KOVI_EXTI0_IRQ_LINE + line);
    }
    reset(ResetKind::power_on);
}

void ExtiController::reset(ResetKind) {
    clear_registers();
    // Registers are cleared first, so IMR1 then gets its reset value with every pin line masked.
    block().IMR1.stored = kImrReset;
    events_.fill(0);
    update_lines();
}

uint32_t ExtiController::routed_port(uint32_t line) const {
    // Each EXTICR word holds EXTI_EXTICR_LINES_PER_REGISTER port fields; line n sits in word n
    // divided by that count, at field n modulo that count.
    const uint32_t reg = block().EXTICR[line / EXTI_EXTICR_LINES_PER_REGISTER].stored;
    return (reg >> (EXTI_EXTICR_FIELD_BITS * (line % EXTI_EXTICR_LINES_PER_REGISTER))) &
           EXTI_EXTICR_FIELD_Msk;
}

uint32_t ExtiController::read32(size_t offset) {
    // SWIER1 only sets pending bits when written, so it always reads as 0.
    return offset == kSwier1 ? 0 : *word(offset);
}

void ExtiController::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kRpr1:
    case kFpr1:
        *word(offset) &= ~(value & kPinLines);
        break;
    case kSwier1:
        block().RPR1.stored |= value & kPinLines;
        break;
    default:
        *word(offset) = value;
        break;
    }
    // Any write may change a pending or mask bit, so every interrupt line is recomputed.
    update_lines();
}

void ExtiController::pin_edge(uint32_t port, uint32_t pin, bool high) {
    // Edges on pins past the pin lines, or on pins whose line is routed to another port, are
    // dropped.
    if (pin >= kLineCount || routed_port(pin) != port) {
        return;
    }
    const uint32_t bit = 1u << pin;
    const uint32_t triggers = (high ? block().RTSR1 : block().FTSR1).stored;
    if ((triggers & bit) == 0) {
        return;
    }
    (high ? block().RPR1 : block().FPR1).stored |= bit;
    if ((block().EMR1.stored & bit) != 0) {
        ++events_[pin];
    }
    update_lines();
}

void ExtiController::update_lines() {
    const uint32_t pending = (block().RPR1.stored | block().FPR1.stored) & block().IMR1.stored;
    for (uint32_t line = 0; line < kLineCount; ++line) {
        irqs_[line]->set(((pending >> line) & 1u) != 0);
    }
}

} // namespace sim
