#pragma once
// The chip's clock tree as the models see it: the core clock (SYSCLK, which is also the AHB
// clock HCLK) and the three peripheral bus clocks PCLK1..3 derived from it by their prescalers.
//
// The clock controller model is the only writer: it calls the setters when the firmware switches
// the system clock or changes a prescaler. Every other model reads its clock here and, if it
// counts on that clock, listens for changes so that its counter stays continuous across one.
// The firmware's SystemCoreClock is computed from the core clock (SystemCoreClockUpdate).

#include <cstdint>
#include <vector>

namespace sim {

enum class PeripheralBus { apb1, apb2, apb3 };

class ClockTree {
  public:
    /// Told before and after any clock of the tree changes.
    class Listener {
      public:
        virtual ~Listener() = default;
        /// The old frequencies still hold: bring counts up to now.
        virtual void clock_changing() = 0;
        /// The new frequencies hold: reschedule what depends on them.
        virtual void clock_changed() = 0;
    };

    static constexpr uint32_t kResetCoreHz = 4000000; // the internal oscillator at reset

    ClockTree();
    /// The core goes back to the reset oscillator: the next board of the process starts there.
    ~ClockTree();
    ClockTree(const ClockTree&) = delete;
    ClockTree& operator=(const ClockTree&) = delete;

    uint32_t core_hz() const { return core_hz_; }
    /// PCLKx: the core clock divided by the bus prescaler.
    uint32_t bus_hz(PeripheralBus bus) const;
    /// The timers on a bus count at PCLKx when its prescaler is 1, else at twice PCLKx.
    uint32_t timer_hz(PeripheralBus bus) const;
    uint32_t bus_divider(PeripheralBus bus) const;

    /// Clock controller only. Throws std::invalid_argument for 0 Hz.
    void set_core_hz(uint32_t hz);
    /// Clock controller only. `divider` is 1, 2, 4, 8 or 16; anything else throws
    /// std::invalid_argument.
    void set_bus_divider(PeripheralBus bus, uint32_t divider);
    /// Back to the reset state: the core on the reset oscillator, every prescaler 1.
    void reset();

    void subscribe(Listener& listener);
    void unsubscribe(Listener& listener);

  private:
    template <typename Change> void change(Change&& apply);

    uint32_t core_hz_ = kResetCoreHz;
    uint32_t dividers_[3] = {1, 1, 1};
    std::vector<Listener*> listeners_;
};

} // namespace sim
