// The power service's start-up recorded on the board's I2C bus and read back by sigrok's I2C
// decoder: the register writes of the charger's configuration and limits reach it in order.

#include "power_bench.h"
#include "sigrok_decode.h"

#include <string>
#include <vector>

namespace {

struct RegisterWrite {
    std::string reg;
    std::vector<std::string> values;
    bool operator==(const RegisterWrite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RegisterWrite& write) {
    out << write.reg << ":";
    for (const std::string& value : write.values) {
        out << " " << value;
    }
    return out;
}

/// The register writes to the charger among the decoded transactions: a START, the address
/// for writing, the register and its values, then a STOP (a repeated START makes it a read).
std::vector<RegisterWrite> charger_writes(const std::vector<std::string>& lines) {
    const std::string data = "Data write: ";
    std::vector<RegisterWrite> writes;
    std::vector<std::string> bytes;
    bool to_charger = false;
    for (const std::string& line : lines) {
        if (line == "Start" || line == "Start repeat") {
            to_charger = false;
            bytes.clear();
        } else if (line == "Address write: 6B") {
            to_charger = true;
        } else if (to_charger && line.rfind(data, 0) == 0) {
            bytes.push_back(line.substr(data.size()));
        } else if (line == "Stop" && to_charger && !bytes.empty()) {
            writes.push_back({bytes.front(), {bytes.begin() + 1, bytes.end()}});
            to_charger = false;
        }
    }
    return writes;
}

TEST(PowerPeer, TheStartUpDecodesAsTheChargerWritesInOrder) {
    sim::BoardOptions options;
    options.waveform_groups = {"i2c1"};
    power_test::PowerBench bench(options);
    const std::vector<std::string> lines = sigrok_test::record_and_decode(
        *bench.board().waveform(),
        kovi_test::now_ns() * 1000,
        "power_start_up",
        "-P i2c:scl=i2c1_scl:sda=i2c1_sda -A i2c=addr-data:warnings"
    );
    const std::vector<RegisterWrite> expected = {
        {"09", {"40"}}, // REG_RST
        {"10", {"88"}}, // WD_RST, watchdog off
        {"28", {"FE"}}, // only VBUS-present changes interrupt
        {"29", {"FF"}},
        {"2A", {"FF"}},
        {"2B", {"FF"}},
        {"2E", {"80"}}, // ADC on, continuous
        {"11", {"00"}},
        {"12", {"10"}},       // PFM_FWD_DIS
        {"14", {"A0"}},       // SFET_PRESENT, EN_IBAT
        {"17", {"72"}},       // JEITA
        {"18", {"34"}},       // thermistor thresholds
        {"06", {"00", "32"}}, // input current limit 500 mA
        {"03", {"00", "96"}}, // charge current limit 1500 mA
        {"01", {"01", "A4"}}, // charge voltage limit 4200 mV
    };
    EXPECT_EQ(charger_writes(lines), expected);
}

} // namespace
