#pragma once
// Models of the debug blocks firmware touches: the debug control block (DEMCR's trace enable
// and debug monitor enable; DHCSR tells whether a debugger is attached), the DWT cycle counter,
// and the microcontroller's debug support register (DBGMCU, which keeps the debug connection
// in stop and standby and survives everything but a power-on reset).
//
// The cycle counter counts core cycles while both the trace enable (DEMCR.TRCENA) and its own
// enable (DWT_CTRL.CYCCNTENA) are set and holds its value otherwise; firmware may write it.

#include <cstdint>

#include "bus.h"
#include "core.h"
#include "debug_unit.h"

namespace sim {

class DebugUnit {
  public:
    static constexpr uint32_t kDbgmcuIdCode = 0x20016482u;

    DebugUnit();

    void reset(ResetKind kind);
    bool trace_enabled() const { return (demcr_ & DCB_DEMCR_TRCENA) != 0; }
    bool monitor_enabled() const { return (demcr_ & DCB_DEMCR_MON_EN) != 0; }
    bool cycle_counter_running() const;
    uint32_t cycle_count() const;
    /// DBGMCU_CR: the debug connection kept in stop / standby.
    bool debug_in_stop() const { return (dbgmcu_cr_ & DBGMCU_CR_DBG_STOP) != 0; }
    bool debug_in_standby() const { return (dbgmcu_cr_ & DBGMCU_CR_DBG_STANDBY) != 0; }

  private:
    class Dcb : public BlockModel<KoviDcbRegisters> {
      public:
        explicit Dcb(DebugUnit& unit) : BlockModel(KOVI_DCB_BASE), unit_(unit) {}
        uint32_t read32(size_t offset) override;
        void write32(size_t offset, uint32_t value) override;

      private:
        DebugUnit& unit_;
    };
    class Dwt : public BlockModel<KoviDwtRegisters> {
      public:
        explicit Dwt(DebugUnit& unit) : BlockModel(KOVI_DWT_BASE), unit_(unit) {}
        uint32_t read32(size_t offset) override;
        void write32(size_t offset, uint32_t value) override;
        bool follows_time(size_t offset) const override;

      private:
        DebugUnit& unit_;
    };
    class Dbgmcu : public BlockModel<KoviDbgmcuRegisters> {
      public:
        explicit Dbgmcu(DebugUnit& unit) : BlockModel(KOVI_DBGMCU_BASE), unit_(unit) {}
        uint32_t read32(size_t offset) override;
        void write32(size_t offset, uint32_t value) override;

      private:
        DebugUnit& unit_;
    };

    /// Changes what makes the counter run, keeping its count continuous.
    template <typename Change> void change_counting(Change&& change);

    uint32_t demcr_ = 0;
    uint32_t dwt_ctrl_ = 0;
    uint32_t dbgmcu_cr_ = 0;
    uint32_t count_at_anchor_ = 0;
    uint64_t anchor_cycles_ = 0;
    Dcb dcb_;
    Dwt dwt_;
    Dbgmcu dbgmcu_;
};

} // namespace sim
