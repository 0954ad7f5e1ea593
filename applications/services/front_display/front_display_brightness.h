#pragma once
// The front display's brightness rules: the user's setting from the configuration, or, when it is
// 255 (automatic), the light sensor's level mapped to a percentage.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The configuration's brightness value that means "follow the light sensor".
#define FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC 255

/// 25 + 75 x L^2 / 100 percent for L = min(level, 10): 25 at level 0, 100 from level 10 on.
uint8_t front_display_light_sensor_level_to_brightness(uint8_t light_level);
/// The override unless it is automatic; then the sensor's mapping.
uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level);

#ifdef __cplusplus
}
#endif
