#pragma once
// The bus matrix as a bus master (the DMA controller) sees it: the memories a master may reach,
// and a bus error for every other address.
//
// On the host, firmware memory is host memory and a DMA address register holds a host pointer
// (see register.h). The matrix knows which host ranges are the device's memories: RAM (the
// firmware's static data, its heap, and the stacks its tasks run on), internal flash and backup
// SRAM (added by their models at the addresses they map them). A transfer that touches anything
// else, even one byte of it, is refused whole with a bus error and moves nothing, as the AHB
// answers an access to an unmapped address with an error response.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class MemoryKind { ram, flash, backup_sram };

struct MemoryRegion {
    std::string name;
    MemoryKind kind;
    uintptr_t base;
    size_t size;
    /// Internal flash is read-only to bus masters: it is programmed through its controller.
    bool writable;
};

enum class BusResponse { okay, error };

class BusMatrix {
  public:
    /// Knows the RAM of this process: its static data (firmware statics and the system heap)
    /// and the stack of every simulated task.
    BusMatrix();
    BusMatrix(const BusMatrix&) = delete;
    BusMatrix& operator=(const BusMatrix&) = delete;

    /// Adds a memory (flash, backup SRAM). A region that overlaps one already there is a wiring
    /// error and throws std::invalid_argument.
    void add_region(MemoryRegion region);

    /// A bus master's read of `size` bytes at `address` into `data`.
    BusResponse read(uintptr_t address, void* data, size_t size) const;
    /// A bus master's write of `size` bytes from `data` to `address`.
    BusResponse write(uintptr_t address, const void* data, size_t size);

    /// The memory holding all of [address, address + size), or null (also for a range that
    /// runs past the end of a region or wraps).
    const MemoryRegion* region_of(uintptr_t address, size_t size) const;

    /// Bus errors answered so far.
    uint64_t bus_errors() const { return bus_errors_; }

    /// Also serves the rest of the process's read-write memory (its host heap and mappings) as
    /// RAM. For test programs whose host code stands in for the firmware's callers and hands
    /// their own buffers to it, as every caller's buffer is device RAM on the device; an
    /// address nothing maps still answers a bus error.
    void admit_host_memory() { host_memory_ = true; }

  private:
    /// Whether [address, address + size) lies within one read-write mapping of the process.
    bool host_memory_holds(uintptr_t address, size_t size) const;

    std::vector<MemoryRegion> regions_;
    mutable uint64_t bus_errors_ = 0;
    bool host_memory_ = false;
};

} // namespace sim
