/*
 * Holds the core frequency and the three bus prescalers, derives the bus and timer clocks from
 * them, and passes the core frequency to the virtual clock when constructed, on every change and
 * when destroyed. Each setter goes through change(): listeners hear clock_changing while the old
 * values still hold, the new value is stored, the virtual clock is re-anchored, then listeners
 * hear clock_changed. Listeners are held by pointer, so one must unsubscribe before it is
 * destroyed.
 */
#include "clock_tree.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core.h"

namespace sim {
namespace {
size_t index_of(PeripheralBus bus) {
    return static_cast<size_t>(bus);
}
} // namespace

ClockTree::ClockTree() {
    set_core_frequency(core_hz_);
}

ClockTree::~ClockTree() {
    set_core_frequency(kResetCoreHz);
}

uint32_t ClockTree::bus_hz(PeripheralBus bus) const {
    return core_hz_ / dividers_[index_of(bus)];
}

uint32_t ClockTree::timer_hz(PeripheralBus bus) const {
    const uint32_t divider = dividers_[index_of(bus)];
    // Divides before doubling, so the remainder is lost: 80 MHz with divider 4 gives a 20 MHz bus
    // and 40 MHz timers.
    return divider == 1 ? core_hz_ : core_hz_ / divider * 2;
}

uint32_t ClockTree::bus_divider(PeripheralBus bus) const {
    return dividers_[index_of(bus)];
}

template <typename Change> void ClockTree::change(Change&& apply) {
    for (Listener* listener : listeners_) {
        listener->clock_changing();
    }
    apply();
    // Runs even when only a divider changed; the virtual clock is re-anchored at the same
    // frequency, so its cycle count stays continuous.
    set_core_frequency(core_hz_);
    for (Listener* listener : listeners_) {
        listener->clock_changed();
    }
}

void ClockTree::set_core_hz(uint32_t hz) {
    if (hz == 0) {
        throw std::invalid_argument("core clock of 0 Hz");
    }
    change([&] { core_hz_ = hz; });
}

void ClockTree::set_bus_divider(PeripheralBus bus, uint32_t divider) {
    // divider & (divider - 1) is zero only for powers of two, so with 1..16 this admits exactly 1,
    // 2, 4, 8 and 16.
    if (divider == 0 || divider > 16 || (divider & (divider - 1)) != 0) {
        throw std::invalid_argument("bus prescaler " + std::to_string(divider));
    }
    change([&] { dividers_[index_of(bus)] = divider; });
}

void ClockTree::reset() {
    change([&] {
        core_hz_ = kResetCoreHz;
        std::fill(std::begin(dividers_), std::end(dividers_), 1u);
    });
}

void ClockTree::subscribe(Listener& listener) {
    // No duplicate check: a listener subscribed twice is told twice, and unsubscribe removes every
    // copy.
    listeners_.push_back(&listener);
}

void ClockTree::unsubscribe(Listener& listener) {
    listeners_.erase(
        std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end()
    );
}

} // namespace sim
