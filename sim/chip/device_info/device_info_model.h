#pragma once
// Model of the device information block's flash size register.

#include <cstdint>

#include "bus.h"
#include "core.h"
#include "device_info.h"

namespace sim {

class DeviceInfo : public BlockModel<KoviDeviceInfoFlashSizeRegisters> {
  public:
    /// `flash_kib` is what the factory programmed (0 and 0xFFFF mean unknown).
    explicit DeviceInfo(uint16_t flash_kib = 4096);

    uint32_t read32(size_t offset) override;
    /// Factory words are read-only: writes are ignored, as the bus ignores them on the chip.
    void write32(size_t offset, uint32_t value) override;
    /// Factory words survive every reset.
    void reset(ResetKind) {}

  private:
    uint16_t flash_kib_;
};

} // namespace sim
