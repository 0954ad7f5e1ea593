/*
 * Looks up the fastest AHB clock allowed for a regulator voltage range and for a flash wait-state
 * count in one fixed table, and ends the run with a fault when a clock exceeds either ceiling.
 * Both lookups go through limits() for the range-to-row mapping, and check_clock_limits tests the
 * range ceiling before the latency ceiling.
 */
#include "clock_limits.h"

#include <array>

#include "core.h"

namespace sim {
namespace {

constexpr uint32_t kMHz = 1000000;

// Per range: the AHB clock ceiling, and the ceiling of each wait-state count from 0 up.
struct RangeLimits {
    uint32_t max_hclk;
    std::array<uint32_t, 5> per_latency;
};

constexpr std::array<RangeLimits, 4> kRanges = {{
    {160 * kMHz, {32 * kMHz, 64 * kMHz, 96 * kMHz, 128 * kMHz, 160 * kMHz}},
    {110 * kMHz, {30 * kMHz, 60 * kMHz, 90 * kMHz, 110 * kMHz, 110 * kMHz}},
    {55 * kMHz, {24 * kMHz, 48 * kMHz, 55 * kMHz, 55 * kMHz, 55 * kMHz}},
    {25 * kMHz, {12 * kMHz, 25 * kMHz, 25 * kMHz, 25 * kMHz, 25 * kMHz}},
}};

const RangeLimits& limits(uint32_t range) {
    // Range 1 maps to row 0 and range 4 to row 3; at() throws std::out_of_range for anything above
    // 4, and for range 0, whose index wraps to a huge value.
    return kRanges.at(range - 1);
}

} // namespace

uint32_t max_hclk_for_range(uint32_t range) {
    return limits(range).max_hclk;
}

uint32_t max_hclk_for_latency(uint32_t range, uint32_t latency) {
    const auto& table = limits(range).per_latency;
    // Wait-state counts past the five entries reuse the last ceiling: range 2 with 7 wait states
    // allows 110 MHz.
    return latency < table.size() ? table[latency] : table.back();
}

void check_clock_limits(uint32_t hclk, uint32_t range, uint32_t latency, const std::string& cause) {
    const std::string at = std::to_string(hclk) + " Hz (" + cause + ")";
    if (hclk > max_hclk_for_range(range)) {
        end_run(Outcome::fault, 1, "voltage range " + std::to_string(range) + " too low for " + at);
    }
    if (hclk > max_hclk_for_latency(range, latency)) {
        end_run(
            Outcome::fault, 1, std::to_string(latency) + " flash wait states too few for " + at
        );
    }
}

} // namespace sim
