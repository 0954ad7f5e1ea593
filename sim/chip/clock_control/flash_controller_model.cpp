#include "flash_controller_model.h"

#include <utility>

#include "clock_limits.h"

namespace sim {
namespace {
constexpr uint32_t kAcrWritable = FLASH_ACR_LATENCY_Msk | FLASH_ACR_PRFTEN;
}

FlashController::FlashController(ClockTree& clocks, std::function<uint32_t()> voltage_range)
    : BlockModel(KOVI_FLASH_BASE), clocks_(clocks), voltage_range_(std::move(voltage_range)) {}

uint32_t FlashController::read32(size_t offset) {
    return offset == 0 ? acr_ : 0;
}

void FlashController::write32(size_t offset, uint32_t value) {
    if (offset != 0) {
        return;
    }
    acr_ = value & kAcrWritable;
    check_clock_limits(clocks_.core_hz(), voltage_range_(), latency(), "flash latency lowered");
}

void FlashController::reset(ResetKind) {
    acr_ = 0;
}

} // namespace sim
