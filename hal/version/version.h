#pragma once
// Which build this is and which hardware it was built for.

#include <core/version.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

const Version* kovi_hal_version_get_firmware_version(void);

/// The hardware target number this image was built for.
uint8_t kovi_hal_version_get_hw_target(void);

/// Whether this image was built for this device's hardware target.
bool kovi_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
