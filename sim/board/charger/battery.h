#pragma once
// A one-cell lithium battery: its state of charge moves with the current through it in virtual
// time, its open-circuit voltage follows the charge along a discharge curve, and the voltage at
// its terminals is that plus the current through its internal resistance.

#include <cstdint>

#include "core.h"

namespace sim {

class Battery {
  public:
    /// A battery whose open-circuit voltage is `open_circuit_mv` now.
    Battery(uint32_t open_circuit_mv, uint32_t capacity_mah, uint32_t resistance_mohm);

    /// Runs `current_ma` (positive: charging) through the battery for `duration`.
    void run(int32_t current_ma, Nanoseconds duration);

    double state_of_charge() const { return charge_; }
    /// The open-circuit voltage at the present charge, in mV.
    double open_circuit_mv() const;
    /// The voltage at the terminals with `current_ma` flowing (positive: charging).
    double terminal_mv(int32_t current_ma) const;
    uint32_t resistance_mohm() const { return resistance_mohm_; }

  private:
    double charge_; // 0 .. 1
    uint32_t capacity_mah_;
    uint32_t resistance_mohm_;
};

} // namespace sim
