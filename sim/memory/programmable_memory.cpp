// The host side of the register layer's programming store.

#include "programmable_memory.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "register.h"

namespace sim {
namespace {

// The memory is not owned and must unmap its range before it is destroyed, as FlashMemory's
// destructor does.
struct Region {
    uint32_t base;
    size_t size;
    ProgrammableMemory* memory;
};

// A function-local static, so the registry exists on first use whatever order static objects start
// in.
std::vector<Region>& regions() {
    static std::vector<Region> all;
    return all;
}

} // namespace

void programmable_map(uint32_t base, size_t size, ProgrammableMemory& memory) {
    // Unmapping first keeps one region per base, so mapping a base again replaces the old region.
    programmable_unmap(base);
    regions().push_back({base, size, &memory});
}

void programmable_unmap(uint32_t base) {
    auto& all = regions();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->base == base) {
            all.erase(it);
            return;
        }
    }
}

} // namespace sim

extern "C" void kovi_register_store64(volatile uint64_t* address, uint64_t value) {
    const auto target = reinterpret_cast<uintptr_t>(address);
    for (const sim::Region& region : sim::regions()) {
        // target - base < size avoids overflowing base + size; the first region that matches takes
        // the store.
        if (target >= region.base && target - region.base < region.size) {
            region.memory->store64(static_cast<uint32_t>(target), value);
            sim::charge_cycles(sim::kAccessCycles);
            return;
        }
    }
    char text[96];
    std::snprintf(
        text,
        sizeof text,
        "64-bit store to 0x%08llX outside every programmable memory",
        static_cast<unsigned long long>(target)
    );
    // A store that matches no region ends the run as a fault and writes nothing.
    sim::end_run(sim::Outcome::fault, 1, text);
}
