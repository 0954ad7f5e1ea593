#include "device_info_model.h"

namespace sim {

DeviceInfo::DeviceInfo(uint16_t flash_kib)
    : BlockModel(KOVI_DEVICE_INFO_FLASH_SIZE_BASE), flash_kib_(flash_kib) {}

uint32_t DeviceInfo::read32(size_t offset) {
    // The halfword above the register is unprogrammed (all ones).
    return offset == 0 ? (0xFFFF0000u | flash_kib_) : 0xFFFFFFFFu;
}

void DeviceInfo::write32(size_t, uint32_t) {}

} // namespace sim
