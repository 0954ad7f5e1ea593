/*
 * Chooses the front display's brightness percentage from the override, or from the light level
 * when the override is automatic.
 */
#include "front_display_brightness.h"

#include <algorithm>

namespace {
constexpr uint32_t kTopSensorLevel = 10;
constexpr uint32_t kLowestBrightness = 25;
constexpr uint32_t kHighestBrightness = 100;
} // namespace

uint8_t front_display_light_sensor_level_to_brightness(uint8_t light_level) {
    const uint32_t level = std::min<uint32_t>(light_level, kTopSensorLevel);
    // Level 5 gives 25 + 75 × 25 / 100 = 25 + 18 = 43 percent; level 10 and above give 25 + 75 =
    // 100.
    const uint32_t brightness = kLowestBrightness + (75 * level * level) / 100;
    return static_cast<uint8_t>(std::clamp(brightness, kLowestBrightness, kHighestBrightness));
}

uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level) {
    if (brightness_override != FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC) {
        return brightness_override;
    }
    return front_display_light_sensor_level_to_brightness(sensor_level);
}
