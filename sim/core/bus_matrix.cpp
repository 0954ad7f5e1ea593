/*
 * Decides which host memory a bus transfer may touch, and performs checked copies there. The
 * accepted regions are the program's writable load segments, found at construction, and the
 * regions added later, which must not overlap. Task stacks and, when host_memory_ is set, any
 * read-write host mapping are accepted after them. read and write copy only when one accepted
 * region holds the whole range; write also needs that region writable, and each refusal adds to
 * bus_errors_.
 */
#include "bus_matrix.h"

#include <link.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "threads.h"

namespace sim {
namespace {

// Written without address + size, so it cannot overflow. Example: base 0x1000, size 0x100: 8 bytes
// at 0x10F8 give 0xF8 <= 0xF8 and fit, while 16 bytes do not.
bool contains(const MemoryRegion& region, uintptr_t address, size_t size) {
    return address >= region.base && size <= region.size &&
           address - region.base <= region.size - size;
}

// Half-open ranges: a region ending exactly where another begins does not overlap it.
bool overlaps(const MemoryRegion& a, const MemoryRegion& b) {
    return a.base < b.base + b.size && b.base < a.base + a.size;
}

/// The writable load segments of the program itself (the first object the loader lists):
/// .data and .bss, where firmware statics and the system heap's storage live.
int add_static_data(dl_phdr_info* info, size_t, void* raw) {
    auto* regions = static_cast<std::vector<MemoryRegion>*>(raw);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // The address is the load bias plus the segment address, and p_memsz covers .bss beyond
        // the file-backed part.
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) != 0) {
            regions->push_back(MemoryRegion{
                "RAM (static data)",
                MemoryKind::ram,
                info->dlpi_addr + segment.p_vaddr,
                segment.p_memsz,
                true});
        }
    }
    return 1; // the program is listed first; shared libraries are not firmware memory
}

} // namespace

BusMatrix::BusMatrix() {
    dl_iterate_phdr(add_static_data, &regions_);
}

// On overlap it throws std::invalid_argument naming both regions, and nothing is added.
void BusMatrix::add_region(MemoryRegion region) {
    for (const MemoryRegion& existing : regions_) {
        if (overlaps(existing, region)) {
            throw std::invalid_argument(region.name + " overlaps " + existing.name);
        }
    }
    regions_.push_back(std::move(region));
}

// Checks the regions in insertion order first. The fallbacks return shared zero-sized region
// records marked writable, so only their name and kind mean anything.
const MemoryRegion* BusMatrix::region_of(uintptr_t address, size_t size) const {
    for (const MemoryRegion& region : regions_) {
        if (contains(region, address, size)) {
            return &region;
        }
    }
    static const MemoryRegion task_stacks{"RAM (task stacks)", MemoryKind::ram, 0, 0, true};
    // address + size > address rejects a zero size and any range that wraps around.
    if (size != 0 && address + size > address &&
        sim_thread_stack_contains(reinterpret_cast<const void*>(address), size)) {
        return &task_stacks;
    }
    static const MemoryRegion host_memory{"RAM (host memory)", MemoryKind::ram, 0, 0, true};
    if (host_memory_ && size != 0 && address + size > address && host_memory_holds(address, size)) {
        return &host_memory;
    }
    return nullptr;
}

// The range must fit inside a single mapping line with read and write permissions; two adjacent
// mappings are not joined.
bool BusMatrix::host_memory_holds(uintptr_t address, size_t size) const {
    // The mappings are read afresh each time: the host heap grows and shrinks between transfers.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // "start-end perms offset device inode [path]"
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        const size_t dash = range.find('-');
        if (dash == std::string::npos || permissions.size() < 2 || permissions[0] != 'r' ||
            permissions[1] != 'w') {
            continue;
        }
        const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (address >= start && address + size <= end) {
            return true;
        }
    }
    return false;
}

// The copy happens only after the whole range has been accepted.
BusResponse BusMatrix::read(uintptr_t address, void* data, size_t size) const {
    if (region_of(address, size) == nullptr) {
        ++bus_errors_;
        return BusResponse::error;
    }
    std::memcpy(data, reinterpret_cast<const void*>(address), size);
    return BusResponse::okay;
}

BusResponse BusMatrix::write(uintptr_t address, const void* data, size_t size) {
    const MemoryRegion* region = region_of(address, size);
    if (region == nullptr || !region->writable) {
        ++bus_errors_;
        return BusResponse::error;
    }
    std::memcpy(reinterpret_cast<void*>(address), data, size);
    return BusResponse::okay;
}

} // namespace sim
