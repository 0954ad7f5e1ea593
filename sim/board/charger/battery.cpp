/*
 * Tracks a one-cell battery's state of charge by integrating current over virtual time, and
 * converts between that charge and open-circuit voltage by linear interpolation over an
 * eleven-point table spaced every 10 % of charge. The constructor turns a voltage into a charge
 * once; open_circuit_mv and terminal_mv turn the charge back into voltages.
 */
#include "battery.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

// Open-circuit voltage of a lithium-ion cell at 0 %, 10 %, ... 100 % charge, in mV.
constexpr std::array<double, 11> kOpenCircuitMv = {
    3000, 3450, 3600, 3670, 3720, 3780, 3850, 3930, 4020, 4110, 4200};
constexpr double kStep = 0.1;

// Voltages at or below the first entry give 0 and above the last give 1. For example, 3700 mV lies
// between 3670 (i = 3) and 3720 (i = 4), giving 0.1 × (3 + 30/50) = 0.36.
double charge_at(double mv) {
    if (mv <= kOpenCircuitMv.front()) {
        return 0.0;
    }
    for (size_t i = 1; i < kOpenCircuitMv.size(); ++i) {
        if (mv <= kOpenCircuitMv[i]) {
            const double low = kOpenCircuitMv[i - 1];
            return kStep * (static_cast<double>(i - 1) + (mv - low) / (kOpenCircuitMv[i] - low));
        }
    }
    return 1.0;
}

} // namespace

Battery::Battery(uint32_t open_circuit_mv, uint32_t capacity_mah, uint32_t resistance_mohm)
    : charge_(charge_at(open_circuit_mv)), capacity_mah_(capacity_mah),
      resistance_mohm_(resistance_mohm) {}

void Battery::run(int32_t current_ma, Nanoseconds duration) {
    constexpr double kNsPerHour = 3600e9;
    // mA times hours is mAh: 1000 mA for 36 s (36e9 ns) is 10 mAh, which adds 0.005 to the charge
    // of a 2000 mAh cell.
    const double mah = current_ma * (static_cast<double>(duration) / kNsPerHour);
    charge_ = std::clamp(charge_ + mah / capacity_mah_, 0.0, 1.0);
}

double Battery::open_circuit_mv() const {
    const double position = charge_ / kStep;
    // The index is capped at the last segment, so a full charge (position 10) takes index 9 with
    // fraction 1 and answers 4200 mV without reading past the table.
    const size_t index = std::min(static_cast<size_t>(position), kOpenCircuitMv.size() - 2);
    const double fraction = position - static_cast<double>(index);
    return kOpenCircuitMv[index] + fraction * (kOpenCircuitMv[index + 1] - kOpenCircuitMv[index]);
}

double Battery::terminal_mv(int32_t current_ma) const {
    // mA times ohms is mV: charging at 500 mA through 100 mΩ raises the terminal 50 mV above open
    // circuit, and a discharge (negative current) lowers it.
    return open_circuit_mv() + current_ma * (resistance_mohm_ / 1000.0);
}

} // namespace sim
