#pragma once
// Memories firmware programs with 64-bit stores through the register layer's seam
// (kovi_register_store64): a model maps itself over a device address range and receives each
// store there. Reads never come here: firmware reads such memory directly at its address.

#include <cstddef>
#include <cstdint>

namespace sim {

class ProgrammableMemory {
  public:
    virtual ~ProgrammableMemory() = default;
    /// A 64-bit store at device address `address`.
    virtual void store64(uint32_t address, uint64_t value) = 0;
};

/// Makes `memory` receive the stores to [base, base + size).
void programmable_map(uint32_t base, size_t size, ProgrammableMemory& memory);
void programmable_unmap(uint32_t base);

} // namespace sim
