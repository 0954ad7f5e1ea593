#include "mpu.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/registers/mpu.h>

namespace {

constexpr const char* tag = "MPU";

constexpr uint32_t granule = 32;
constexpr uint32_t null_region_size = 0x100000;
constexpr uint32_t stack_guard_alignment = 64;
constexpr uint32_t stack_guard_size = 32;

// Memory attributes, one slot per region: no-access as device memory, read-only as normal
// memory.
constexpr uint8_t attribute_no_access = 0x00;
constexpr uint8_t attribute_read_only = 0x02;

// The stack guard is rewritten on every thread switch; until the unit is set up there is
// nothing to rewrite.
bool stack_guard_active = false;

void barrier() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void protect(
    KoviHalMpuRegion region,
    uint32_t address,
    uint32_t size,
    uint8_t attribute,
    uint32_t access,
    bool execute_never
) {
    kovi_check(address % granule == 0 && size % granule == 0 && size != 0);
    const uint32_t index = static_cast<uint32_t>(region);
    kovi_check(index < KOVI_MPU_REGION_COUNT);
    kovi_hal_mpu_disable();
    KoviReg32& mair = index < 4 ? MPU->MAIR0 : MPU->MAIR1;
    const uint32_t shift = 8 * (index % 4);
    mair = (mair & ~(0xFFu << shift)) | (uint32_t{attribute} << shift);
    MPU->RNR = index;
    MPU->RBAR = address | (access << MPU_RBAR_AP_Pos) | (execute_never ? MPU_RBAR_XN : 0u);
    // The limit names the last 32-byte granule inside the region.
    MPU->RLAR = (address + size - granule) | (index << MPU_RLAR_ATTRINDX_Pos) | MPU_RLAR_EN;
    kovi_hal_mpu_enable();
}

} // namespace

void kovi_hal_mpu_enable(void) {
    barrier();
    MPU->CTRL = MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA;
    barrier();
}

void kovi_hal_mpu_disable(void) {
    barrier();
    MPU->CTRL = 0;
    barrier();
}

void kovi_hal_mpu_protect_no_access(KoviHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, attribute_no_access, MPU_AP_RO_PRIVILEGED, true);
}

void kovi_hal_mpu_protect_read_only(KoviHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, attribute_read_only, MPU_AP_RO_ANY, false);
}

void kovi_hal_mpu_init(void) {
    kovi_hal_mpu_enable();
    kovi_hal_mpu_protect_no_access(KoviHalMpuRegionNULL, 0, null_region_size);
    stack_guard_active = true;
    KOVI_LOG_I(tag, "Init OK");
}

void kovi_hal_mpu_set_stack_protection(uint32_t* stack) {
    if (!stack_guard_active) {
        return;
    }
    const uintptr_t guard = (reinterpret_cast<uintptr_t>(stack) + stack_guard_alignment - 1) &
                            ~uintptr_t{stack_guard_alignment - 1};
    // The MPU sees 32-bit addresses; a stack beyond them (task stacks in host memory under the
    // simulation) keeps the platform's own guard page instead.
    if (guard > UINT32_MAX - stack_guard_size) {
        return;
    }
    kovi_hal_mpu_protect_read_only(
        KoviHalMpuRegionStack, static_cast<uint32_t>(guard), stack_guard_size
    );
}
