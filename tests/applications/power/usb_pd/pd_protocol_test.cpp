// The sink's message layer as tables: how each kind of power data object is stored, the request
// objects, which frames are acknowledged and which capability a request takes.

#include "pd_protocol.h"

#include <gtest/gtest.h>

#include <vector>

// Comparison and printing for the tables; the type is the sink's plain C record.
bool operator==(const PowerUsbPdCap& a, const PowerUsbPdCap& b) {
    // Compares all five fields. Both this and PrintTo are declared at global scope beside the C
    // type, so gtest finds them when comparing and printing vectors.
    return a.voltage_min == b.voltage_min && a.voltage_max == b.voltage_max &&
           a.current_max == b.current_max && a.pdo_id == b.pdo_id && a.is_fixed == b.is_fixed;
}

void PrintTo(const PowerUsbPdCap& cap, std::ostream* out) {
    *out << (cap.is_fixed ? "fixed " : "pps ") << cap.voltage_min << "-" << cap.voltage_max
         << " mV " << cap.current_max << " mA @" << int(cap.pdo_id);
}

namespace {

// Power data objects as a source sends them.
constexpr uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    // Kind bits 31–30 are 0; the voltage in 50 mV steps starts at bit 10, and the current in 10 mA
    // steps fills the low bits. 5 V 3 A gives 100 << 10 | 300.
    return (mv / 50) << 10 | (ma / 10);
}
constexpr uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    // Kind 3, with the maximum and minimum in 100 mV steps at bits 17 and 8, and the current in 50
    // mA steps in the low bits: 3000 mA is 60.
    return 3u << 30 | (max_mv / 100) << 17 | (min_mv / 100) << 8 | (ma / 50);
}
// Objects of kind 2 and kind 1, and a kind-3 object with bit 28 set; the parse table expects all
// three to be skipped while still taking up a position.
constexpr uint32_t variable_pdo = 2u << 30 | (12000 / 50) << 20 | (5000 / 50) << 10 | 200;
constexpr uint32_t battery_pdo = 1u << 30 | (12000 / 50) << 20 | (5000 / 50) << 10 | 100;
constexpr uint32_t other_augmented_pdo = 3u << 30 | 1u << 28 | 0x00ABCDEFu;

PowerUsbPdCap fixed(uint32_t mv, uint32_t ma, uint8_t position) {
    return PowerUsbPdCap{mv, mv, ma, position, true};
}
PowerUsbPdCap pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma, uint8_t position) {
    return PowerUsbPdCap{min_mv, max_mv, ma, position, false};
}

// The count starts at 99, so a result shorter than that shows the parse wrote the count itself;
// with no objects it must become 0.
std::vector<PowerUsbPdCap> parse(const std::vector<uint32_t>& pdos) {
    PowerUsbPdCapability caps = {};
    caps.cap_number = 99;
    pd_msg_parse_capabilities(&caps, pdos.data(), pdos.size());
    return {caps.cap, caps.cap + caps.cap_number};
}

struct ParseCase {
    const char* name;
    std::vector<uint32_t> pdos;
    std::vector<PowerUsbPdCap> stored;
};

// Positions count every object, skipped ones included: after a variable object at 2, the 9 V
// object is stored as 3. Currents above 3000 mA are stored as 3000; a PPS field of 61 steps (3050
// mA) is cut to 3000. Of nine objects only seven are kept.
TEST(PdProtocolTest, CapabilitiesAreStoredByKind) {
    const ParseCase cases[] = {
        {"5V 3A and 9V 2A",
         {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)},
         {fixed(5000, 3000, 1), fixed(9000, 2000, 2)}},
        {"variable object keeps its position",
         {fixed_pdo(5000, 3000), variable_pdo, fixed_pdo(9000, 2000)},
         {fixed(5000, 3000, 1), fixed(9000, 2000, 3)}},
        {"battery and other augmented objects skipped",
         {battery_pdo, other_augmented_pdo, fixed_pdo(5000, 900)},
         {fixed(5000, 900, 3)}},
        {"fixed 5 A stored as 3 A", {fixed_pdo(5000, 5000)}, {fixed(5000, 3000, 1)}},
        {"fixed 3 A is the largest kept as is", {fixed_pdo(20000, 3000)}, {fixed(20000, 3000, 1)}},
        {"programmable 3.3-11 V 3 A",
         {fixed_pdo(5000, 3000), pps_pdo(3300, 11000, 3000)},
         {fixed(5000, 3000, 1), pps(3300, 11000, 3000, 2)}},
        {"programmable 5 A stored as 3 A",
         {pps_pdo(3300, 21000, 5000)},
         {pps(3300, 21000, 3000, 1)}},
        {"programmable 3.05 A field is above the limit",
         {pps_pdo(3300, 5900, 3050)},
         {pps(3300, 5900, 3000, 1)}},
        {"no objects", {}, {}},
        {"only the first seven entries",
         std::vector<uint32_t>(9, fixed_pdo(5000, 1000)),
         std::vector<PowerUsbPdCap>{
             fixed(5000, 1000, 1),
             fixed(5000, 1000, 2),
             fixed(5000, 1000, 3),
             fixed(5000, 1000, 4),
             fixed(5000, 1000, 5),
             fixed(5000, 1000, 6),
             fixed(5000, 1000, 7)}},
    };
    for (const ParseCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(parse(test.pdos), test.stored);
    }
}

struct RequestCase {
    const char* name;
    uint32_t object;
    uint32_t expected;
};

// For a fixed request, both currents go in 10 mA steps: 3000 mA is 300 in bits 9–0 and bits 19–10,
// with the position in the top four bits and bits 25 and 24 set. 1505 mA becomes 150.
TEST(PdProtocolTest, RequestObjects) {
    const RequestCase cases[] = {
        {"fixed 5 V object 1 at 3 A", pd_request_fixed(1, 3000), 0x1304B12Cu},
        {"fixed object 2 at 2 A", pd_request_fixed(2, 2000), 0x230320C8u},
        {"fixed rounds down to 10 mA", pd_request_fixed(3, 1505), 0x33025896u},
        {"programmable 9 V 3 A object 2", pd_request_pps(2, 9000, 3000), 0x2303843Cu},
        {"programmable 3.3 V 1 A object 7", pd_request_pps(7, 3300, 1000), 0x73014A14u},
    };
    for (const RequestCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.object, test.expected) << std::hex << test.object;
    }
}

// A programmable request holds the voltage in 20 mV steps from bit 9 (9000 / 20 = 450), the
// current in 50 mA steps in bits 6–0 (3000 / 50 = 60), and the position from bit 28.
TEST(PdProtocolTest, ProgrammableRequestFields) {
    const uint32_t object = pd_request_pps(2, 9000, 3000);
    EXPECT_EQ((object >> 9) & 0xFFFu, 450u);
    EXPECT_EQ(object & 0x7Fu, 60u);
    EXPECT_EQ(object >> 28, 2u);
}

// Headers as a source sends them.
uint16_t source_header(uint8_t type, uint8_t objects, uint8_t revision = PD_REVISION_30) {
    // Fields in order: type, data role 1, revision, power role 1, id 5, object count, not
    // extended; so each header comes from a source in the DFP role.
    const PdHeaderSop0 header = {type, 1, revision, 1, 5, objects, false};
    return pd_header_encode(&header);
}

struct AckCase {
    const char* name;
    PdHeaderSop0 header;
    bool acknowledged;
};

// Data types 1, 12 and 15 are acknowledged while 13 is not; Accept and control type 24 are, while
// 25 and GoodCRC are not. Nothing from a sink power role or a UFP data role is acknowledged.
TEST(PdProtocolTest, AcknowledgedFrames) {
    const AckCase cases[] = {
        {"Source_Capabilities", pd_header_decode(source_header(1, 2)), true},
        {"data type 12", pd_header_decode(source_header(12, 1)), true},
        {"data type 13", pd_header_decode(source_header(13, 1)), false},
        {"data type 15", pd_header_decode(source_header(15, 1)), true},
        {"GoodCRC", pd_header_decode(source_header(PD_CTRL_GOOD_CRC, 0)), false},
        {"Accept", pd_header_decode(source_header(PD_CTRL_ACCEPT, 0)), true},
        {"control type 24", pd_header_decode(source_header(24, 0)), true},
        {"control type 25", pd_header_decode(source_header(25, 0)), false},
        {"from a sink", {PD_CTRL_ACCEPT, 1, 2, 0, 0, 0, false}, false},
        {"from a UFP", {PD_CTRL_ACCEPT, 0, 2, 1, 0, 0, false}, false},
    };
    for (const AckCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(pd_is_ack_required(&test.header), test.acknowledged);
    }
}

TEST(PdProtocolTest, HeaderFields) {
    // 0xB5A1 splits as type bits 4–0 = 1, data role bit 5 = 1, revision bits 7–6 = 2, power role
    // bit 8 = 1, id bits 11–9 = 2, count bits 14–12 = 3 and extended bit 15; encoding it again
    // gives the same word.
    const PdHeaderSop0 decoded = pd_header_decode(0xB5A1u);
    EXPECT_EQ(decoded.msg_type, 1u);
    EXPECT_EQ(decoded.data_role, 1u);
    EXPECT_EQ(decoded.revision, 2u);
    EXPECT_EQ(decoded.power_role, 1u);
    EXPECT_EQ(decoded.msg_id, 2u);
    EXPECT_EQ(decoded.nb_objects, 3u);
    EXPECT_TRUE(decoded.extended);
    EXPECT_EQ(pd_header_encode(&decoded), 0xB5A1u);
    // A sink's Request, revision 3.0, id 3, one object: roles Sink and UFP.
    EXPECT_EQ(pd_header_sink(PD_DATA_REQUEST, 3, 1, PD_REVISION_30), 0x1682u);
    // 0x0E44: type 4, revision bits 7–6 = 1, both role bits 0, id 7 in bits 11–9, no objects.
    EXPECT_EQ(pd_header_sink(PD_CTRL_REJECT, 7, 0, PD_REVISION_20), 0x0E44u);
}

// The position of the capability expected to be chosen, taken from its pdo_id.
struct SelectCase {
    const char* name;
    std::vector<PowerUsbPdCap> caps;
    uint32_t voltage_mv;
    uint32_t current_ma;
    int position; // 0: none
};

// A fixed capability matches on equal voltage and a PPS one when the voltage lies in its range,
// ends included. A current of 0 accepts any capability; otherwise the maximum must reach it. Of
// two matching 9 V objects the later is taken, but at 5 V the fixed object wins over the range
// that also covers it.
TEST(PdProtocolTest, CapabilitySelection) {
    const std::vector<PowerUsbPdCap> two_fixed = {fixed(5000, 3000, 1), fixed(9000, 2000, 2)};
    const std::vector<PowerUsbPdCap> fixed_and_pps = {
        fixed(5000, 3000, 1), pps(3300, 11000, 3000, 2)};
    const SelectCase cases[] = {
        {"5 V any current", two_fixed, 5000, 0, 1},
        {"9 V any current", two_fixed, 9000, 0, 2},
        {"9 V at its maximum", two_fixed, 9000, 2000, 2},
        {"9 V above its maximum", two_fixed, 9000, 2001, 0},
        {"12 V not offered", two_fixed, 12000, 0, 0},
        {"two 9 V objects: the later",
         {fixed(5000, 3000, 1), fixed(9000, 3000, 2), fixed(9000, 1500, 3)},
         9000,
         0,
         3},
        {"two 9 V objects: the later that has the current",
         {fixed(5000, 3000, 1), fixed(9000, 3000, 2), fixed(9000, 1500, 3)},
         9000,
         2000,
         2},
        {"9 V from the programmable range", fixed_and_pps, 9000, 0, 2},
        {"fixed before programmable", fixed_and_pps, 5000, 0, 1},
        {"range ends included", fixed_and_pps, 11000, 0, 2},
        {"above the range", fixed_and_pps, 11020, 0, 0},
        {"nothing stored", {}, 5000, 0, 0},
    };
    for (const SelectCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Builds a zeroed record holding just the row's capabilities and their count; a null
        // result maps to position 0.
        PowerUsbPdCapability caps = {};
        std::copy(test.caps.begin(), test.caps.end(), caps.cap);
        caps.cap_number = static_cast<uint8_t>(test.caps.size());
        const PowerUsbPdCap* chosen = pd_select_capability(&caps, test.voltage_mv, test.current_ma);
        EXPECT_EQ(chosen == nullptr ? 0 : chosen->pdo_id, test.position);
    }
}

} // namespace
