#pragma once
// Model of one general-purpose I/O port (A to J). Each of its sixteen pins is a sim::Pin the
// board puts on its nets, so what the firmware configures is what board devices see:
//
// - input: the pin drives nothing and keeps its pull; IDR reads the net's level;
// - output: push-pull or open-drain (OTYPER) at the ODR level, with its pull; IDR reads the
//   net, so an open-drain pin released high reads low while something else pulls the net low;
// - alternate function: the pin is handed to a peripheral; the peripherals of this system
//   move their data on byte-level buses, so the pin itself drives nothing and keeps its pull;
// - analog: the digital input is off (IDR reads 0), no pull, no edges reach the EXTI.
//
// ODR is written directly or atomically through BSRR (set wins over reset) and BRR. Every edge
// a pin's digital input sees goes to the edge listener (the board wires the EXTI to it).
//
// The port answers only while its bus clock (RCC AHB2ENR1 GPIOxEN) is on: an access with the
// clock off ends the run as a fault naming the port, where the chip would silently read zero and
// drop the write.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "bus.h"
#include "core.h"
#include "gpio.h"
#include "pin.h"

namespace sim {

class ClockController;

class GpioPort : public BlockModel<KoviGpioRegisters> {
  public:
    static constexpr uint32_t kPinCount = 16;
    using EdgeListener = std::function<void(uint32_t pin, bool high)>;

    /// Port `index` (0 = A ... 9 = J); its pins are named "PA0" ... "PA15".
    GpioPort(uint32_t index, const ClockController& rcc);
    ~GpioPort() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    uint32_t index() const { return index_; }
    char letter() const { return static_cast<char>('A' + index_); }
    /// Pin `number` (0..15); another number throws std::out_of_range.
    Pin& pin(uint32_t number);
    const Pin& pin(uint32_t number) const;
    /// Hears every edge of the pins' digital inputs.
    void on_edge(EdgeListener listener) { edge_listener_ = std::move(listener); }

    /// The configuration of pin `number` as the registers hold it.
    uint32_t mode(uint32_t number) const;
    uint32_t pull(uint32_t number) const;
    uint32_t speed(uint32_t number) const;
    bool open_drain(uint32_t number) const;
    uint32_t alternate_function(uint32_t number) const;

  private:
    void check_clock(size_t offset, bool write) const;
    void write_output(uint32_t odr);
    /// Puts pin `number` into the state its registers describe.
    void apply(uint32_t number);
    void apply_all();
    uint32_t input_levels() const;

    uint32_t index_;
    const ClockController& rcc_;
    std::array<std::unique_ptr<Pin>, kPinCount> pins_;
    EdgeListener edge_listener_;
};

} // namespace sim
