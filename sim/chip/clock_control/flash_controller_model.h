#pragma once
// Model of the flash controller's access control register: the read latency (wait states) and
// the prefetch enable. Lowering the latency below what the running AHB clock needs in the
// current voltage range is a fault (the chip would misread its flash).

#include <cstdint>
#include <functional>

#include "bus.h"
#include "clock_tree.h"
#include "core.h"
#include "flash_controller.h"

namespace sim {

class FlashController : public BlockModel<KoviFlashRegisters> {
  public:
    /// `voltage_range` tells the regulator's range in effect (1..4).
    FlashController(ClockTree& clocks, std::function<uint32_t()> voltage_range);

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    uint32_t latency() const { return acr_ & FLASH_ACR_LATENCY_Msk; }
    bool prefetch_enabled() const { return (acr_ & FLASH_ACR_PRFTEN) != 0; }

  private:
    ClockTree& clocks_;
    std::function<uint32_t()> voltage_range_;
    uint32_t acr_ = 0;
};

} // namespace sim
