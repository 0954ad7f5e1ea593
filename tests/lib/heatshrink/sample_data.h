#pragma once

// Deterministic sample inputs for the compression tests, the benchmark and the figures.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sample_data {

enum class Kind { Text, Random, Firmware };

// `size` bytes of the given kind; the same (kind, size, seed) always gives the same bytes.
std::vector<uint8_t> make(Kind kind, size_t size, uint64_t seed = 1);

std::string_view kind_name(Kind kind);

} // namespace sample_data
