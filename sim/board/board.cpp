#include "board.h"

namespace sim {

Board::Board(const BoardOptions& options)
    : device_info_(options.flash_kib), tim6_(KOVI_TIM6_BASE, KOVI_TIM6_IRQ_LINE, clock_tree_),
      tim7_(KOVI_TIM7_BASE, KOVI_TIM7_IRQ_LINE, clock_tree_) {}

Board::~Board() = default;

void Board::reset(ResetKind kind) {
    // The clock controller's reset puts the core back on its reset oscillator; the peripherals
    // then come out of reset on it.
    clock_tree_.reset();
    dma_requests_.reset();
    device_info_.reset(kind);
    tim6_.reset(kind);
    tim7_.reset(kind);
}

} // namespace sim
