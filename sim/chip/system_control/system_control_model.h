#pragma once
// Models of the core's system control space: the system control block (SCB) and the memory
// protection unit (MPU).
//
// The SCB is the register face of the simulated core: the vector table offset, the pend
// supervisor bits and the system handler priorities go to the core; the system reset request
// ends the run with "reset". It keeps the priority grouping, the fault enables (SHCSR) and the
// fault status and address registers, and it is where a fault the running code causes enters:
// raise_fault records the cause and takes the fault at once, escalated to a hard fault (HFSR
// FORCED) when that fault is disabled or cannot pre-empt.
//
// The MPU records its eight regions and answers whether an access is allowed, as the hardware
// decides it for privileged code (the only kind this system runs): outside every region the
// default memory map applies when PRIVDEFENA is set; an address in two regions is refused; a
// read-only region refuses writes and an execute-never region execution.

#include <array>
#include <cstdint>
#include <optional>

#include "bus.h"
#include "core.h"
#include "mpu.h"
#include "scb.h"

namespace sim {

class SystemControlBlock : public BlockModel<KoviScbRegisters> {
  public:
    static constexpr uint32_t kCpuId = 0x411FD210u; // Cortex-M33 r1p0

    SystemControlBlock();

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    uintptr_t read_address(size_t offset) override;
    void write_address(size_t offset, uintptr_t value) override;
    void reset(ResetKind kind);

    uint32_t priority_grouping() const;
    /// Whether the memory-management, bus or usage fault is enabled in SHCSR (the others are
    /// always enabled).
    bool fault_enabled(uint32_t exception) const;
    /// The running instruction caused `exception` (MemManage, BusFault or UsageFault) with the
    /// CFSR bits `status`; `address` is the faulting address when it is known. Returns once a
    /// handler returns, which the fault handlers of this system never do.
    void raise_fault(uint32_t exception, uint32_t status, std::optional<uintptr_t> address);

  private:
    uint32_t read_priorities(size_t index) const;
    void write_priorities(size_t index, uint32_t value);

    uint32_t aircr_ = 0;
    uint32_t scr_ = 0;
    uint32_t ccr_ = 0;
    uint32_t shcsr_ = 0;
    uint32_t cfsr_ = 0;
    uint32_t hfsr_ = 0;
    uint32_t cpacr_ = 0;
    uint32_t dfsr_ = 0;
    uintptr_t mmfar_ = 0;
    uintptr_t bfar_ = 0;
};

enum class MpuAccess { read, write, execute };

class MemoryProtectionUnit : public BlockModel<KoviMpuRegisters> {
  public:
    struct Region {
        uint32_t base = 0;  // first byte, a multiple of 32
        uint32_t limit = 0; // last byte (the limit field's 32-byte granule included)
        uint32_t access_permissions = 0;
        bool execute_never = false;
        uint32_t attribute_index = 0;
        bool enabled = false;
    };

    MemoryProtectionUnit();

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    bool enabled() const { return (ctrl_ & MPU_CTRL_ENABLE) != 0; }
    const Region& region(uint32_t index) const { return regions_.at(index); }
    /// The attribute byte of MAIR0/MAIR1 slot `index` (0..7).
    uint8_t attribute(uint32_t index) const;
    /// The one enabled region holding `address`, if exactly one does.
    std::optional<uint32_t> region_at(uintptr_t address) const;
    /// Whether privileged code may make `access` at `address`.
    bool allows(uintptr_t address, MpuAccess access) const;

  private:
    uint32_t selected_region(size_t offset) const;

    uint32_t ctrl_ = 0;
    uint32_t rnr_ = 0;
    uint32_t mair_[2] = {};
    std::array<uint32_t, KOVI_MPU_REGION_COUNT> rbar_{};
    std::array<uint32_t, KOVI_MPU_REGION_COUNT> rlar_{};
    std::array<Region, KOVI_MPU_REGION_COUNT> regions_{};
};

} // namespace sim
