/*
 * Converts between USB PD wire words and the sink's structures. Headers are split into their bit
 * fields and built back from them. Source_Capabilities objects become PowerUsbPdCap entries in
 * millivolts and milliamps, and requests are packed back into data objects. pd_select_capability
 * picks the stored entry a voltage and current ask for, and that entry's pdo_id goes into
 * pd_request_fixed or pd_request_pps. No state is kept between calls.
 */
#include "pd_protocol.h"

namespace {

// count must stay below 32, or shifting 1u by it is undefined; e.g. bits(w, 10, 10) shifts w right
// by 10 and masks with 0x3FF.
constexpr uint32_t bits(uint32_t word, unsigned low, unsigned count) {
    return (word >> low) & ((1u << count) - 1u);
}

constexpr uint32_t pdo_type_fixed = 0;
constexpr uint32_t pdo_type_augmented = 3;
constexpr uint32_t apdo_type_pps = 0;
/// Above this any stored current is taken as 3 A: the cable and the sink allow no more.
constexpr uint32_t current_limit_ma = 3000;
constexpr uint32_t fixed_current_field_max = 300; // 10 mA units
constexpr uint32_t pps_current_field_max = 60;    // 50 mA units
constexpr uint32_t request_no_usb_suspend = 1u << 24;
constexpr uint32_t request_usb_data_support = 1u << 25;

PowerUsbPdCap fixed_capability(uint32_t pdo, uint8_t position) {
    // Voltage in 50 mV steps, current in 10 mA steps: field 180 gives 9000 mV and field 300 gives
    // 3000 mA, while a field of 400 is stored as the 3000 mA limit.
    const uint32_t voltage = bits(pdo, 10, 10) * 50;
    const uint32_t current_field = bits(pdo, 0, 10);
    return PowerUsbPdCap{
        .voltage_min = voltage,
        .voltage_max = voltage,
        .current_max =
            current_field <= fixed_current_field_max ? current_field * 10 : current_limit_ma,
        .pdo_id = position,
        .is_fixed = true,
    };
}

PowerUsbPdCap pps_capability(uint32_t pdo, uint8_t position) {
    const uint32_t current_field = bits(pdo, 0, 7);
    // Minimum and maximum voltage in 100 mV steps, current in 50 mA steps: a maximum field of 110
    // gives 11000 mV, and a current field of 60 gives 3000 mA, as does anything above 60.
    return PowerUsbPdCap{
        .voltage_min = bits(pdo, 8, 8) * 100,
        .voltage_max = bits(pdo, 17, 8) * 100,
        .current_max =
            current_field <= pps_current_field_max ? current_field * 50 : current_limit_ma,
        .pdo_id = position,
        .is_fixed = false,
    };
}

} // namespace

PdHeaderSop0 pd_header_decode(uint16_t raw) {
    return PdHeaderSop0{
        .msg_type = static_cast<uint8_t>(bits(raw, 0, 5)),
        .data_role = static_cast<uint8_t>(bits(raw, 5, 1)),
        .revision = static_cast<uint8_t>(bits(raw, 6, 2)),
        .power_role = static_cast<uint8_t>(bits(raw, 8, 1)),
        .msg_id = static_cast<uint8_t>(bits(raw, 9, 3)),
        .nb_objects = static_cast<uint8_t>(bits(raw, 12, 3)),
        .extended = bits(raw, 15, 1) != 0,
    };
}

uint16_t pd_header_encode(const PdHeaderSop0* header) {
    // Each field is masked before shifting, so an out-of-range value cannot spill into its
    // neighbour; e.g. msg_id 9 is encoded as 1.
    return static_cast<uint16_t>(
        (header->msg_type & 0x1Fu) | (header->data_role & 1u) << 5 | (header->revision & 3u) << 6 |
        (header->power_role & 1u) << 8 | (header->msg_id & 7u) << 9 |
        (header->nb_objects & 7u) << 12 | (header->extended ? 1u : 0u) << 15
    );
}

uint16_t pd_header_sink(uint8_t msg_type, uint8_t msg_id, uint8_t nb_objects, uint8_t revision) {
    const PdHeaderSop0 header = {
        .msg_type = msg_type,
        .data_role = 0,
        .revision = revision,
        .power_role = 0,
        .msg_id = msg_id,
        .nb_objects = nb_objects,
        .extended = false,
    };
    return pd_header_encode(&header);
}

void pd_msg_parse_capabilities(PowerUsbPdCapability* caps, const uint32_t* pdos, size_t count) {
    uint8_t stored = 0;
    // position counts every object while stored counts only kept ones. For a fixed object, then
    // one of another type, then a fixed one, two entries are kept, with pdo_id 1 and 3. Objects
    // past POWER_USB_PD_CAP_MAX kept entries are ignored.
    for (size_t index = 0; index < count && stored < POWER_USB_PD_CAP_MAX; index++) {
        const uint32_t pdo = pdos[index];
        const auto position = static_cast<uint8_t>(index + 1);
        const uint32_t type = bits(pdo, 30, 2);
        if (type == pdo_type_fixed) {
            caps->cap[stored++] = fixed_capability(pdo, position);
        } else if (type == pdo_type_augmented && bits(pdo, 28, 2) == apdo_type_pps) {
            caps->cap[stored++] = pps_capability(pdo, position);
        }
    }
    caps->cap_number = stored;
}

uint32_t pd_request_fixed(uint8_t pdo_id, uint32_t current_ma) {
    // The same value fills both the operating and the maximum current fields; e.g. 3000 mA gives
    // 300 in bits 0-9 and 10-19.
    const uint32_t current = (current_ma / 10) & 0x3FFu;
    return current | current << 10 | request_no_usb_suspend | request_usb_data_support |
           static_cast<uint32_t>(pdo_id & 0xFu) << 28;
}

uint32_t pd_request_pps(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma) {
    // Current in 50 mA steps and voltage in 20 mV steps: 2000 mA and 9000 mV give 40 and 450.
    return ((current_ma / 50) & 0x7Fu) | ((voltage_mv / 20) & 0xFFFu) << 9 |
           request_no_usb_suspend | request_usb_data_support |
           static_cast<uint32_t>(pdo_id & 0xFu) << 28;
}

bool pd_is_ack_required(const PdHeaderSop0* header) {
    // A frame counts only when its role bits say Source and DFP; no object count means a control
    // message, checked by the first range.
    if (header->power_role != 1 || header->data_role != 1) {
        return false;
    }
    if (header->nb_objects == 0) {
        return header->msg_type >= 2 && header->msg_type <= 24;
    }
    return (header->msg_type >= 1 && header->msg_type <= 12) || header->msg_type == 15;
}

const PowerUsbPdCap*
pd_select_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma) {
    const PowerUsbPdCap* fixed = nullptr;
    const PowerUsbPdCap* programmable = nullptr;
    // A later match overwrites an earlier one, so the last fixed match wins, and any fixed match
    // beats every programmable one.
    for (uint32_t index = 0; index < caps->cap_number; index++) {
        const PowerUsbPdCap& cap = caps->cap[index];
        if (cap.current_max < current_ma) {
            continue;
        }
        if (cap.is_fixed && cap.voltage_max == voltage_mv) {
            fixed = &cap;
        } else if (!cap.is_fixed && cap.voltage_min <= voltage_mv && voltage_mv <= cap.voltage_max) {
            programmable = &cap;
        }
    }
    return fixed != nullptr ? fixed : programmable;
}
