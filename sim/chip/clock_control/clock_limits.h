#pragma once
// How fast the core may run: the regulator's voltage range caps the AHB clock, and each flash
// wait state covers a slice of it. Running faster than either allows makes the chip misread
// flash or brown out, so the models stop the run with a fault instead.

#include <cstdint>
#include <string>

namespace sim {

/// Voltage ranges of the core regulator: 1 (fastest) to 4 (slowest, the reset range).
uint32_t max_hclk_for_range(uint32_t range);
/// The fastest AHB clock `latency` flash wait states allow in voltage range `range`.
uint32_t max_hclk_for_latency(uint32_t range, uint32_t latency);
/// Ends the run with a fault naming what is too slow when `hclk` exceeds either limit.
void check_clock_limits(uint32_t hclk, uint32_t range, uint32_t latency, const std::string& cause);

} // namespace sim
