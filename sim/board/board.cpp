#include "board.h"

namespace sim {

Board::Board(const BoardOptions& options)
    : flash_controller_(clock_tree_, [this] { return pwr_.voltage_range(); }),
      pwr_(clock_tree_, flash_controller_),
      rcc_(clock_tree_, pwr_, flash_controller_, options.clocks), device_info_(options.flash_kib),
      tim6_(KOVI_TIM6_BASE, KOVI_TIM6_IRQ_LINE, clock_tree_),
      tim7_(KOVI_TIM7_BASE, KOVI_TIM7_IRQ_LINE, clock_tree_) {}

Board::~Board() = default;

void Board::reset(ResetKind kind) {
    // The clock controller's reset puts the core back on its reset oscillator; the peripherals
    // then come out of reset on it.
    clock_tree_.reset();
    dma_requests_.reset();
    scb_.reset(kind);
    mpu_.reset(kind);
    debug_unit_.reset(kind);
    flash_controller_.reset(kind);
    pwr_.reset(kind);
    rcc_.reset(kind);
    icache_.reset(kind);
    syscfg_.reset(kind);
    device_info_.reset(kind);
    tim6_.reset(kind);
    tim7_.reset(kind);
}

} // namespace sim
