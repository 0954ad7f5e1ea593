#pragma once
// An interrupt request line from a peripheral to the interrupt controller.
//
// Lines are level-sensitive, as the chip's peripherals drive them: a peripheral holds its line
// asserted for as long as its cause is set (a status flag with its enable bit). While the line is
// asserted the interrupt stays pending: clearing the pending bit does not stick, and returning
// from the handler pends it again, until the firmware clears the cause and the peripheral lowers
// the line. A peripheral whose request is a single event pulses its line.
//
// Models raise interrupts only through their lines. A line never runs a handler itself: the
// interrupt is taken at the next delivery point, never inside the delivery of an event.

#include <cstdint>

namespace sim {

class InterruptLine {
  public:
    /// Line `number` of the interrupt controller (exception 16 + number); a number the
    /// controller does not have is a wiring error and throws std::out_of_range.
    explicit InterruptLine(uint32_t number);
    /// A peripheral that goes away lowers its line.
    ~InterruptLine();
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    /// Drives the line: asserting it pends the interrupt, and a line held asserted pends it
    /// again when its handler returns; lowered stops that.
    void set(bool asserted);
    /// Asserts and lowers the line at once: the interrupt is pending once.
    void pulse();
    bool asserted() const { return asserted_; }
    uint32_t number() const { return number_; }

  private:
    uint32_t number_;
    bool asserted_ = false;
};

} // namespace sim
