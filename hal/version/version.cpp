/*
 * Reads the firmware version and tells whether its hardware target equals 21, the target this
 * image is compiled for.
 */
#include "version.h"

namespace {

constexpr uint8_t version_this_hardware_target = 21;

} // namespace

const Version* kovi_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t kovi_hal_version_get_hw_target(void) {
    return version_get_target(kovi_hal_version_get_firmware_version());
}

bool kovi_hal_version_do_i_belong_here(void) {
    return kovi_hal_version_get_hw_target() == version_this_hardware_target;
}
