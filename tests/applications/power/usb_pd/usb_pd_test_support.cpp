/*
 * Builds the bench the USB-PD tests share: a simulated board with a source on the cable, the sink
 * on a thread of its own running an event loop, and a Power double that collects reports. The
 * constructor brings up bus, resources and DMA, then starts that thread. run_sink allocates the
 * loop and the sink, subscribes the sink's queue to its message handler, posts start and runs
 * until the destructor stops the loop. Queries read what the source heard or copy the sink's
 * capabilities.
 */
#include "usb_pd_test_support.h"

#include <core/record.h>
#include <core/timer.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>

#include <FreeRTOS.h>
#include <task.h>

void PrintTo(const Report& report, std::ostream* out) {
    *out << report.voltage_mv << " mV " << report.current_ma << " mA";
}

namespace {

// One global double, because the record "power" points at it. Each bench resets it, so two benches
// must not run at once.
Power power_double;

void ensure_power_record() {
    // Record setup runs once per process; later benches reuse the same record and double.
    static bool created = false;
    if (!created) {
        created = true;
        kovi_record_init();
        kovi_record_create("power", &power_double);
    }
}

sim::BoardOptions
board_options(const sim::UsbPdSourceOptions& source, std::vector<std::string> waveform_groups) {
    sim::BoardOptions options;
    options.usb_pd_source = source;
    options.waveform_groups = std::move(waveform_groups);
    return options;
}

} // namespace

extern "C" void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    power->reports.push_back({voltage_mv, current_ma});
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->pd, &caps);
    // Only a 5 V report with more than one stored capability asks for 9 V. The 9 V report that
    // follows therefore asks nothing, and a single-capability source never gets a second request.
    if (voltage_mv == 5000 && caps.cap_number > 1) {
        power_usb_pd_request_power(power->pd, 9000, 0);
    }
}

namespace usb_pd_test {

sim::UsbPdSourceOptions source_with(std::vector<uint32_t> pdos, uint8_t revision) {
    sim::UsbPdSourceOptions options;
    options.pdos = std::move(pdos);
    options.revision = revision;
    return options;
}

SinkBench::SinkBench(
    const sim::UsbPdSourceOptions& source, std::vector<std::string> waveform_groups
)
    : hal_(board_options(source, std::move(waveform_groups))) {
    ensure_power_record();
    kovi_log_set_level(KoviLogLevelDebug);
    kovi_hal_bus_init_early();
    kovi_hal_resources_init_early();
    kovi_hal_dma_init_early();
    // Cleared before the sink thread starts, so reports from an earlier bench do not carry over.
    power_double = Power{};
    sink_thread_.emplace("PowerSrv", [this] { run_sink(); });
}

SinkBench::~SinkBench() {
    // Stopping the loop lets run_sink return and release timers and DMA channels before the thread
    // object is destroyed.
    kovi_event_loop_stop(loop_);
    sink_thread_.reset();
    kovi_hal_dma_deinit_early();
    kovi_log_set_level(KoviLogLevelDefault);
}

void SinkBench::run_for_ms(uint32_t ms) {
    // In steps of at most 100 ms, as a bench watches a negotiation.
    constexpr uint32_t step_ms = 100;
    for (uint32_t waited = 0; waited < ms; waited += step_ms) {
        // The last step takes the remainder: 250 ms runs as 100, 100 and 50.
        vTaskDelay(pdMS_TO_TICKS(ms - waited < step_ms ? ms - waited : step_ms));
    }
}

PowerUsbPd* SinkBench::pd() {
    return power_double.pd;
}

const std::vector<Report>& SinkBench::reports() const {
    return power_double.reports;
}

PowerUsbPdCapability SinkBench::caps() {
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(pd(), &caps);
    return caps;
}

std::vector<uint32_t> SinkBench::requests() {
    std::vector<uint32_t> objects;
    for (const sim::UsbPdHeard& message : source().heard()) {
        // A Request with exactly one object counts; any other message is skipped.
        if (message.object_count() == 1 && message.type() == PD_DATA_REQUEST) {
            objects.push_back(message.objects[0]);
        }
    }
    return objects;
}

std::vector<unsigned> SinkBench::controls() {
    std::vector<unsigned> types;
    for (const sim::UsbPdHeard& message : source().heard()) {
        // Any message without objects counts as a control message.
        if (message.object_count() == 0) {
            types.push_back(message.type());
        }
    }
    return types;
}

void SinkBench::run_sink() {
    loop_ = kovi_event_loop_alloc();
    KoviMessageQueue* queue = nullptr;
    power_double.pd = power_usb_pd_alloc(&queue);
    kovi_event_loop_subscribe_message_queue(
        loop_, queue, KoviEventLoopEventIn, power_usb_pd_msg_handler, power_double.pd
    );
    power_usb_pd_start(power_double.pd);
    kovi_event_loop_run(loop_);
    // The sink lives for ever in the system; here its timers, loop and channels go with the test.
    PowerUsbPd* pd = power_double.pd;
    kovi_timer_stop(pd->cc_poll_timer);
    kovi_timer_stop(pd->pps_keep_alive_timer);
    kovi_event_loop_unsubscribe(loop_, queue);
    kovi_event_loop_free(loop_);
    kovi_hal_dma_free_gpdma_channel(pd->rx_dma_ch);
    kovi_hal_dma_free_gpdma_channel(pd->tx_dma_ch);
}

} // namespace usb_pd_test
