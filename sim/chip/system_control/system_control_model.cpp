/*
 * Implements the SCB and MPU register blocks. SCB accesses split between state kept here
 * (PRIGROUP, SCR, CCR, SHCSR, the fault status and address registers, CPACR) and calls into the
 * core for the vector table, PendSV, exception priorities and system reset. Registers that can
 * hold host pointers go through read_address and write_address, which keep their full width. Each
 * MPU write to RBAR or RLAR, or to their aliases, rebuilds a decoded Region, and allows() and
 * region_at() answer from those decoded regions only.
 */
#include "system_control_model.h"

#include <cstddef>

#include "cortex_core.h"
#include "cortex_nvic.h"

namespace sim {
namespace {

#define SCB_OFFSET(name) offsetof(KoviScbRegisters, name)
#define MPU_OFFSET(name) offsetof(KoviMpuRegisters, name)

// SHCSR keeps only these three enables; every other bit written to it is dropped and reads back as
// zero.
constexpr uint32_t kFaultEnables =
    SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
constexpr uint32_t kVectKeyRead = 0xFA05u << 16;
constexpr uint32_t kCcrReset = 0x00000201u; // 8-byte stack alignment, unaligned-trap off
constexpr uint32_t kIcsrVectActiveMsk = 0x1FFu;

} // namespace

SystemControlBlock::SystemControlBlock() : BlockModel(KOVI_SCB_BASE) {
    reset(ResetKind::power_on);
}

void SystemControlBlock::reset(ResetKind) {
    aircr_ = 0;
    set_priority_grouping(0);
    scr_ = 0;
    ccr_ = kCcrReset;
    shcsr_ = 0;
    cfsr_ = 0;
    hfsr_ = 0;
    dfsr_ = 0;
    mmfar_ = 0;
    bfar_ = 0;
    cpacr_ = 0;
}

uint32_t SystemControlBlock::read_priorities(size_t index) const {
    uint32_t value = 0;
    for (uint32_t byte = 0; byte < 4; ++byte) {
        // SHPR index 0..2 covers exceptions 4..15, one byte each, and the core's 4-bit priority
        // sits in the top nibble of its byte: for index 2, byte 3 is exception 15, and a core
        // priority of 3 reads as 0x30000000.
        const uint32_t exception = 4 + index * 4 + byte;
        value |= (kovi_core_get_exception_priority(exception) << 4) << (8 * byte);
    }
    return value;
}

void SystemControlBlock::write_priorities(size_t index, uint32_t value) {
    for (uint32_t byte = 0; byte < 4; ++byte) {
        // Only bits 7:4 of each byte survive: writing 0xF5 gives priority 15, and the low nibble
        // reads back as zero.
        const uint32_t exception = 4 + index * 4 + byte;
        // Reserved slots (8..10, 13) read as zero; the core ignores them.
        kovi_core_set_exception_priority(exception, ((value >> (8 * byte)) & 0xFFu) >> 4);
    }
}

uint32_t SystemControlBlock::read32(size_t offset) {
    switch (offset) {
    case SCB_OFFSET(CPUID):
        return kCpuId;
    case SCB_OFFSET(ICSR):
        // Only VECTACTIVE is reported, taken from the core's IPSR; every other ICSR bit reads as
        // zero.
        return kovi_core_get_ipsr() & kIcsrVectActiveMsk;
    case SCB_OFFSET(VTOR):
        return static_cast<uint32_t>(read_address(offset));
    case SCB_OFFSET(AIRCR):
        // Reads always carry the fixed key in the upper half-word and only PRIGROUP below it.
        return kVectKeyRead | (aircr_ & SCB_AIRCR_PRIGROUP_Msk);
    case SCB_OFFSET(SCR):
        return scr_;
    case SCB_OFFSET(CCR):
        return ccr_;
    case SCB_OFFSET(SHPR[0]):
    case SCB_OFFSET(SHPR[1]):
    case SCB_OFFSET(SHPR[2]):
        return read_priorities((offset - SCB_OFFSET(SHPR[0])) / 4);
    case SCB_OFFSET(SHCSR):
        return shcsr_;
    case SCB_OFFSET(CFSR):
        return cfsr_;
    case SCB_OFFSET(HFSR):
        return hfsr_;
    case SCB_OFFSET(DFSR):
        return dfsr_;
    case SCB_OFFSET(CPACR):
        return cpacr_;
    case SCB_OFFSET(MMFAR):
    case SCB_OFFSET(BFAR):
        return static_cast<uint32_t>(read_address(offset));
    default:
        return 0;
    }
}

void SystemControlBlock::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case SCB_OFFSET(ICSR):
        // PENDSVSET wins when the set and clear bits are written in one store.
        if ((value & SCB_ICSR_PENDSVSET) != 0) {
            kovi_core_pend_sv();
        } else if ((value & SCB_ICSR_PENDSVCLR) != 0) {
            kovi_core_clear_pend_sv();
        }
        return;
    // VTOR, MMFAR and BFAR can hold host addresses, so their 32-bit writes go through
    // write_address, which stores the full value.
    case SCB_OFFSET(VTOR):
    case SCB_OFFSET(MMFAR):
    case SCB_OFFSET(BFAR):
        write_address(offset, value);
        return;
    case SCB_OFFSET(AIRCR):
        if ((value & SCB_AIRCR_VECTKEY_Msk) != SCB_AIRCR_VECTKEY) {
            return; // without the key the write is ignored
        }
        aircr_ = value & SCB_AIRCR_PRIGROUP_Msk;
        set_priority_grouping(priority_grouping());
        if ((value & SCB_AIRCR_SYSRESETREQ) != 0) {
            kovi_core_system_reset();
        }
        return;
    case SCB_OFFSET(SCR):
        scr_ = value;
        return;
    case SCB_OFFSET(CCR):
        ccr_ = value;
        return;
    case SCB_OFFSET(SHPR[0]):
    case SCB_OFFSET(SHPR[1]):
    case SCB_OFFSET(SHPR[2]):
        write_priorities((offset - SCB_OFFSET(SHPR[0])) / 4, value);
        return;
    case SCB_OFFSET(SHCSR):
        shcsr_ = value & kFaultEnables;
        return;
    case SCB_OFFSET(CFSR):
        // Writing SCB_CFSR_DACCVIOL alone clears that bit and keeps every other recorded cause.
        cfsr_ &= ~value; // write one to clear
        return;
    case SCB_OFFSET(HFSR):
        hfsr_ &= ~value;
        return;
    case SCB_OFFSET(DFSR):
        dfsr_ &= ~value;
        return;
    case SCB_OFFSET(CPACR):
        cpacr_ = value & SCB_CPACR_CP10_CP11_Msk; // the core has no other coprocessor
        return;
    default:
        return;
    }
}

uintptr_t SystemControlBlock::read_address(size_t offset) {
    switch (offset) {
    case SCB_OFFSET(VTOR):
        return reinterpret_cast<uintptr_t>(kovi_core_get_vector_table());
    case SCB_OFFSET(MMFAR):
        return mmfar_;
    case SCB_OFFSET(BFAR):
        return bfar_;
    default:
        // Any other offset holds a 32-bit value that read32 answers; it never comes back here,
        // because the three address offsets are handled above.
        return read32(offset);
    }
}

void SystemControlBlock::write_address(size_t offset, uintptr_t value) {
    switch (offset) {
    case SCB_OFFSET(VTOR):
        kovi_core_set_vector_table(reinterpret_cast<const KoviCoreVector*>(value));
        return;
    case SCB_OFFSET(MMFAR):
        mmfar_ = value;
        return;
    case SCB_OFFSET(BFAR):
        bfar_ = value;
        return;
    default:
        write32(offset, static_cast<uint32_t>(value));
        return;
    }
}

uint32_t SystemControlBlock::priority_grouping() const {
    return (aircr_ & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

bool SystemControlBlock::fault_enabled(uint32_t exception) const {
    switch (exception) {
    case KoviCoreExceptionMemManage:
        return (shcsr_ & SCB_SHCSR_MEMFAULTENA) != 0;
    case KoviCoreExceptionBusFault:
        return (shcsr_ & SCB_SHCSR_BUSFAULTENA) != 0;
    case KoviCoreExceptionUsageFault:
        return (shcsr_ & SCB_SHCSR_USGFAULTENA) != 0;
    default:
        // HardFault and the other exceptions have no enable bit, so they count as enabled.
        return true;
    }
}

void SystemControlBlock::raise_fault(
    uint32_t exception, uint32_t status, std::optional<uintptr_t> address
) {
    // The cause is recorded before the choice below, so CFSR keeps it even when the fault
    // escalates to HardFault.
    cfsr_ |= status;
    // An address fills MMFAR or BFAR, with its VALID bit, only for MemManage or BusFault; for a
    // UsageFault it is dropped.
    if (address.has_value() && exception == KoviCoreExceptionMemManage) {
        mmfar_ = *address;
        cfsr_ |= SCB_CFSR_MMARVALID;
    } else if (address.has_value() && exception == KoviCoreExceptionBusFault) {
        bfar_ = *address;
        cfsr_ |= SCB_CFSR_BFARVALID;
    }
    if (fault_enabled(exception) && exception_can_preempt(exception)) {
        take_exception_now(exception);
        return;
    }
    // When fault_enabled or exception_can_preempt says no, HardFault is taken instead, with FORCED
    // set in HFSR.
    hfsr_ |= SCB_HFSR_FORCED;
    take_exception_now(KoviCoreExceptionHardFault);
}

// ---- MPU ----

MemoryProtectionUnit::MemoryProtectionUnit() : BlockModel(KOVI_MPU_BASE) {}

void MemoryProtectionUnit::reset(ResetKind) {
    ctrl_ = 0;
    rnr_ = 0;
    mair_[0] = mair_[1] = 0;
    rbar_.fill(0);
    rlar_.fill(0);
    regions_.fill(Region{});
}

uint32_t MemoryProtectionUnit::selected_region(size_t offset) const {
    // RBAR/RLAR reach the selected region; the alias pairs the next three of its group of four.
    const uint32_t alias = static_cast<uint32_t>((offset - MPU_OFFSET(RBAR)) / 8);
    // The alias registers step by 8 bytes from RBAR. Alias 0 is the region RNR selects, and alias
    // k is member k of RNR's group of four: RNR 5 with RBAR_A2 reaches (5 & ~3) + 2 = 6.
    return alias == 0 ? rnr_ : (rnr_ & ~3u) + alias;
}

uint32_t MemoryProtectionUnit::read32(size_t offset) {
    switch (offset) {
    case MPU_OFFSET(TYPE):
        return KOVI_MPU_REGION_COUNT << MPU_TYPE_DREGION_Pos;
    case MPU_OFFSET(CTRL):
        return ctrl_;
    case MPU_OFFSET(RNR):
        return rnr_;
    case MPU_OFFSET(MAIR0):
        return mair_[0];
    case MPU_OFFSET(MAIR1):
        return mair_[1];
    default:
        break;
    }
    if (offset >= MPU_OFFSET(RBAR) && offset <= MPU_OFFSET(RLAR_A3)) {
        const uint32_t index = selected_region(offset);
        // RNR keeps eight bits, so it can name a region past the unit's count; such regions read
        // as zero.
        if (index >= KOVI_MPU_REGION_COUNT) {
            return 0;
        }
        return ((offset - MPU_OFFSET(RBAR)) % 8 == 0) ? rbar_[index] : rlar_[index];
    }
    return 0;
}

void MemoryProtectionUnit::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case MPU_OFFSET(CTRL):
        ctrl_ = value & (MPU_CTRL_ENABLE | MPU_CTRL_HFNMIENA | MPU_CTRL_PRIVDEFENA);
        return;
    case MPU_OFFSET(RNR):
        rnr_ = value & 0xFFu;
        return;
    case MPU_OFFSET(MAIR0):
        mair_[0] = value;
        return;
    case MPU_OFFSET(MAIR1):
        mair_[1] = value;
        return;
    default:
        break;
    }
    if (offset < MPU_OFFSET(RBAR) || offset > MPU_OFFSET(RLAR_A3)) {
        return;
    }
    const uint32_t index = selected_region(offset);
    if (index >= KOVI_MPU_REGION_COUNT) {
        return; // a region the unit does not have: the write is ignored
    }
    if ((offset - MPU_OFFSET(RBAR)) % 8 == 0) {
        rbar_[index] = value;
    } else {
        rlar_[index] = value & (MPU_RLAR_LIMIT_Msk | MPU_RLAR_ATTRINDX_Msk | MPU_RLAR_EN);
    }
    // Both registers are decoded again on every write to either, so regions_ always matches rbar_
    // and rlar_.
    Region& region = regions_[index];
    region.base = rbar_[index] & MPU_RBAR_BASE_Msk;
    // The limit field names a 32-byte granule, and its last byte is the region's end: a limit of
    // 0x20000FE0 gives 0x20000FFF.
    region.limit = (rlar_[index] & MPU_RLAR_LIMIT_Msk) | 0x1Fu;
    region.access_permissions = (rbar_[index] & MPU_RBAR_AP_Msk) >> MPU_RBAR_AP_Pos;
    region.execute_never = (rbar_[index] & MPU_RBAR_XN) != 0;
    region.attribute_index = (rlar_[index] & MPU_RLAR_ATTRINDX_Msk) >> MPU_RLAR_ATTRINDX_Pos;
    region.enabled = (rlar_[index] & MPU_RLAR_EN) != 0;
}

uint8_t MemoryProtectionUnit::attribute(uint32_t index) const {
    // Slots 0..3 are the bytes of MAIR0 and slots 4..7 those of MAIR1, lowest first: slot 5 is
    // MAIR1 bits 15:8.
    return static_cast<uint8_t>(mair_[index / 4] >> (8 * (index % 4)));
}

std::optional<uint32_t> MemoryProtectionUnit::region_at(uintptr_t address) const {
    std::optional<uint32_t> found;
    for (uint32_t index = 0; index < KOVI_MPU_REGION_COUNT; ++index) {
        const Region& region = regions_[index];
        if (region.enabled && address >= region.base && address <= region.limit) {
            // Both no region and two overlapping regions give nullopt; the loop stops at the
            // second hit.
            if (found.has_value()) {
                return std::nullopt; // two regions: the access faults
            }
            found = index;
        }
    }
    return found;
}

bool MemoryProtectionUnit::allows(uintptr_t address, MpuAccess access) const {
    if (!enabled()) {
        return true;
    }
    unsigned hits = 0;
    // Only enabled regions are counted, so none, one and overlap can be told apart before
    // region_at is used.
    for (const Region& region : regions_) {
        hits += region.enabled && address >= region.base && address <= region.limit ? 1 : 0;
    }
    if (hits == 0) {
        // Outside every region the default map applies only with PRIVDEFENA; otherwise the access
        // is refused.
        return (ctrl_ & MPU_CTRL_PRIVDEFENA) != 0;
    }
    if (hits > 1) {
        return false;
    }
    const Region& region = regions_[*region_at(address)];
    switch (access) {
    case MpuAccess::write:
        return (region.access_permissions & 0x2u) == 0; // AP bit 2: read-only
    case MpuAccess::execute:
        return !region.execute_never;
    default:
        return true;
    }
}

} // namespace sim
