// Register bus: finds the block (and its model) a register belongs to.

#include "bus.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "core_state.h"
#include "register.h"
#include "threads.h"

namespace sim {
namespace {

struct Mapping {
    uint32_t base;
    uint8_t* block;
    size_t size;
    RegisterModel* model;
};

std::vector<Mapping>& mappings() {
    static std::vector<Mapping> all;
    return all;
}

struct Resolved {
    RegisterModel* model;
    size_t offset;
    uint32_t address; // the register's device address
};

Resolved resolve(const void* reg) {
    const auto* address = static_cast<const uint8_t*>(reg);
    for (const Mapping& mapping : mappings()) {
        if (address >= mapping.block && address < mapping.block + mapping.size) {
            const auto offset = static_cast<size_t>(address - mapping.block);
            return {mapping.model, offset, mapping.base + static_cast<uint32_t>(offset)};
        }
    }
    end_run(Outcome::fault, 1, "register access outside every mapped block");
}

} // namespace

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void bus_map(uint32_t base, void* block, size_t size, RegisterModel& model) {
    bus_unmap(base);
    mappings().push_back({base, static_cast<uint8_t*>(block), size, &model});
}

void bus_unmap(uint32_t base) {
    auto& all = mappings();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->base == base) {
            all.erase(it);
            return;
        }
    }
}

} // namespace sim

extern "C" {

void* kovi_register_block(uint32_t base) {
    for (const auto& mapping : sim::mappings()) {
        if (mapping.base == base) {
            return mapping.block;
        }
    }
    sim::end_run(sim::Outcome::fault, 1, "no model owns the register block at " + sim::hex(base));
}

uint32_t kovi_register_read32(const void* reg) {
    const auto target = sim::resolve(reg);
    sim_thread_note_register_access(target.address, false);
    const uint32_t value = target.model->read32(target.offset);
    sim::detail::note_register_read(reg, value, target.model->follows_time(target.offset));
    sim::charge_cycles(sim::kAccessCycles);
    return value;
}

void kovi_register_write32(void* reg, uint32_t value) {
    const auto target = sim::resolve(reg);
    sim_thread_note_register_access(target.address, true);
    sim::detail::note_activity();
    target.model->write32(target.offset, value);
    sim::charge_cycles(sim::kAccessCycles);
}

uintptr_t kovi_register_read_address(const void* reg) {
    const auto target = sim::resolve(reg);
    sim_thread_note_register_access(target.address, false);
    const uintptr_t value = target.model->read_address(target.offset);
    sim::charge_cycles(sim::kAccessCycles);
    return value;
}

void kovi_register_write_address(void* reg, uintptr_t value) {
    const auto target = sim::resolve(reg);
    sim_thread_note_register_access(target.address, true);
    sim::detail::note_activity();
    target.model->write_address(target.offset, value);
    sim::charge_cycles(sim::kAccessCycles);
}

} // extern "C"
