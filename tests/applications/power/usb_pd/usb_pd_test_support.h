#pragma once
// The sink on UCPD1 against the USB-PD source on the board's Type-C cable: the sink runs in an
// event loop of its own thread as in the power service, and the record "power" is a test double
// that keeps every report and, like the power service, asks for 9 V after a 5 V contract when
// the source offers more than one capability.

#include "pd_protocol.h"
#include "power_usb_pd.h"
#include "power_usb_pd_i.h"
#include "power_usb_pd_report.h"

#include <core/event_loop.h>

#include <event_loop_test_support.h>
#include <hal_board.h>
#include <runtime_fixture.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct Report {
    uint32_t voltage_mv;
    uint32_t current_ma;
    bool operator==(const Report&) const = default;
};

void PrintTo(const Report& report, std::ostream* out);

/// The power service as the sink sees it.
struct Power {
    PowerUsbPd* pd = nullptr;
    std::vector<Report> reports;
};

namespace usb_pd_test {

// Power data objects of the sources in the tests.
constexpr uint32_t kFixed5V3A = 0x0001912Cu;
constexpr uint32_t kFixed9V2A = 0x0002D0C8u;
constexpr uint32_t kFixed9V3A = 0x0002D12Cu;
constexpr uint32_t kFixed9V1A5 = 0x0002D096u;
constexpr uint32_t kFixed5V5A = 0x000191F4u;
constexpr uint32_t kVariable5To12V = 0x8F019064u;
constexpr uint32_t kPps3V3To11V3A = 0xC0DC213Cu;

sim::UsbPdSourceOptions source_with(std::vector<uint32_t> pdos, uint8_t revision = 2);

/// The board with a source on the cable and the sink running in its own loop, started.
class SinkBench {
  public:
    explicit SinkBench(
        const sim::UsbPdSourceOptions& source, std::vector<std::string> waveform_groups = {}
    );
    ~SinkBench();
    SinkBench(const SinkBench&) = delete;
    SinkBench& operator=(const SinkBench&) = delete;

    void run_for_ms(uint32_t ms);

    sim::Board& board() { return hal_.board(); }
    sim::UsbPdSource& source() { return *board().usb_pd_source(); }
    PowerUsbPd* pd();
    const std::vector<Report>& reports() const;
    std::string log() const { return log_.text(); }
    PowerUsbPdCapability caps();
    /// Objects of every Request the source heard, in order.
    std::vector<uint32_t> requests();
    /// Types of the control messages the source heard, in order.
    std::vector<unsigned> controls();

  private:
    void run_sink();

    core_test::Reaper reaper_;
    core_test::LogCapture log_;
    hal_test::HalBoard hal_;
    KoviEventLoop* loop_ = nullptr;
    std::optional<event_loop_test::RuntimeThread> sink_thread_;
};

} // namespace usb_pd_test
