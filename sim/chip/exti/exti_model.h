#pragma once
// Model of the extended interrupt and event controller's sixteen pin lines.
//
// Line n listens to pin n of the port EXTICR routes to it (port A out of reset). An edge of that
// pin sets the line's rising pending bit (RPR1) when its rising trigger (RTSR1) is selected and
// the falling pending bit (FPR1) for a falling edge with FTSR1; writing 1 to a pending bit
// clears it, and writing 1 to SWIER1 sets the rising pending bit as an edge would. Line n's
// interrupt (controller line 11 + n) is asserted while one of its pending bits is set and its
// interrupt mask bit (IMR1) lets it through. An edge on a line whose event mask bit (EMR1) is
// set also sends an event to the core, which is counted.

#include <array>
#include <cstdint>
#include <memory>

#include "bus.h"
#include "core.h"
#include "exti.h"
#include "interrupt_line.h"

namespace sim {

class ExtiController : public BlockModel<KoviExtiRegisters> {
  public:
    static constexpr uint32_t kLineCount = KOVI_EXTI_LINE_COUNT;
    /// Lines 16 and up are the chip's peripheral lines, unmasked out of reset.
    static constexpr uint32_t kImrReset = 0xFFFE0000u;

    ExtiController();

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    /// Pin `pin` of port `port` (0 = A) changed to `high`.
    void pin_edge(uint32_t port, uint32_t pin, bool high);

    /// The port routed to `line` (0 = A).
    uint32_t routed_port(uint32_t line) const;
    const InterruptLine& irq(uint32_t line) const { return *irqs_.at(line); }
    /// Events sent to the core by `line` so far.
    uint64_t events(uint32_t line) const { return events_.at(line); }

  private:
    void update_lines();

    std::array<std::unique_ptr<InterruptLine>, kLineCount> irqs_;
    std::array<uint64_t, kLineCount> events_{};
};

} // namespace sim
