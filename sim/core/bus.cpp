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

// One block registered with the bus: device base, host block, size in bytes and owning model.
struct Mapping {
    uint32_t base;
    uint8_t* block;
    size_t size;
    RegisterModel* model;
};

// A function-local static, so the list exists from the first call whatever the order in which
// static models are constructed.
std::vector<Mapping>& mappings() {
    static std::vector<Mapping> all;
    return all;
}

struct Resolved {
    RegisterModel* model;
    size_t offset;
    uint32_t address; // the register's device address
};

// Linear search by host pointer. Example: a register 12 bytes into a block mapped at 0x40004400
// resolves to offset 12 and device address 0x4000440C.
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

// Always eight upper-case hex digits, for example 0x40004400.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Read-modify-write of the containing word. Example: one byte 0xAB at offset 0x29 gives word 0x28,
// shift 8 and mask 0xFF00. Because read32 runs first, any read side effect of that register
// happens too.
void RegisterModel::write_narrow(size_t offset, uint32_t value, size_t bytes) {
    const size_t word = offset & ~size_t{3};
    const uint32_t shift = static_cast<uint32_t>(offset - word) * 8;
    const uint32_t mask = (bytes >= 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1) << shift;
    write32(word, (read32(word) & ~mask) | ((value << shift) & mask));
}

namespace {

/// The mapping and offset of a bus master's access, when one block holds all of it.
const Mapping* master_target(uintptr_t address, size_t bytes, size_t* offset) {
    // Only 1, 2 or 4 bytes are accepted, and they must fit both the block and one word. Example: 2
    // bytes at offset 0x2B gives 3 + 2 = 5 and is refused.
    if (bytes != 1 && bytes != 2 && bytes != 4) {
        return nullptr;
    }
    for (const Mapping& mapping : mappings()) {
        const auto block = reinterpret_cast<uintptr_t>(mapping.block);
        if (address >= block && address + bytes <= block + mapping.size) {
            *offset = address - block;
            return (*offset & 3) + bytes <= 4 ? &mapping : nullptr;
        }
    }
    return nullptr;
}

} // namespace

bool bus_master_read(uintptr_t address, size_t bytes, uint32_t* value) {
    size_t offset = 0;
    const Mapping* target = master_target(address, bytes, &offset);
    if (target == nullptr) {
        return false;
    }
    // Example: 2 bytes at offset 0x26 read word 0x24, shift it right by 16 and keep the low 16
    // bits.
    const uint32_t shift = static_cast<uint32_t>(offset & 3) * 8;
    const uint32_t word = target->model->read32(offset & ~size_t{3}) >> shift;
    *value = bytes == 4 ? word : word & ((1u << (bytes * 8)) - 1);
    return true;
}

bool bus_master_write(uintptr_t address, size_t bytes, uint32_t value) {
    size_t offset = 0;
    const Mapping* target = master_target(address, bytes, &offset);
    if (target == nullptr) {
        return false;
    }
    // A 4-byte access that passed master_target is word aligned, so it goes straight to write32.
    if (bytes == 4) {
        target->model->write32(offset, value);
    } else {
        target->model->write_narrow(offset, value, bytes);
    }
    return true;
}

// Unmapping the base first makes a second map of the same base replace the entry instead of adding
// a duplicate.
void bus_map(uint32_t base, void* block, size_t size, RegisterModel& model) {
    bus_unmap(base);
    mappings().push_back({base, static_cast<uint8_t*>(block), size, &model});
}

// Removes at most one entry; an unknown base does nothing.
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

// Gives firmware the host storage of the block at a device base, and faults when none is mapped.
void* kovi_register_block(uint32_t base) {
    for (const auto& mapping : sim::mappings()) {
        if (mapping.base == base) {
            return mapping.block;
        }
    }
    sim::end_run(sim::Outcome::fault, 1, "no model owns the register block at " + sim::hex(base));
}

// The access is reported before the model runs. The value and follows_time then feed the polling
// detection, and the cycle charge comes last, so events due are delivered after the read has its
// value.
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

// A byte store goes through write_narrow, so the model decides what the other three bytes do.
void kovi_register_write8(volatile void* reg, uint8_t value) {
    const auto target = sim::resolve(const_cast<const void*>(reg));
    sim_thread_note_register_access(target.address, true);
    sim::detail::note_activity();
    target.model->write_narrow(target.offset, value, 1);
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
