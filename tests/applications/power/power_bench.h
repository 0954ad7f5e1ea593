#pragma once
// The power service on the board: the charger model with its battery and input on I2C1, its
// interrupt line on PC6, and the service's start-up and event loop on a thread of its own, as
// the start-up table runs them. The events the service publishes are recorded from its first.
// The USB PD sink's queue is held back from the loop, so a test sees what the service asked of
// the sink as it was posted (the sink's own work is tested with its peripheral).

#include <applications/services/power/power_i.h>
#include <applications/services/power/usb_pd/power_usb_pd_i.h>

#include <core/record.h>
#include <hal/interrupt/interrupt.h>

#include <gtest/gtest.h>

#include <vector>

#include "i2c_bench.h"
#include "kernel_test.h"
#include "scb.h"

namespace power_test {

inline sim::BoardOptions with_charger(const sim::ChargerScenario& scenario) {
    sim::BoardOptions options;
    options.charger = scenario;
    return options;
}

class PowerBench {
  public:
    explicit PowerBench(const sim::ChargerScenario& scenario = {})
        : PowerBench(with_charger(scenario)) {}

    explicit PowerBench(const sim::BoardOptions& options)
        : bench_(options), previous_vectors_(kovi_core_get_vector_table()) {
        // The charger's interrupt reaches the service through the HAL's pin-line entries.
        SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
        static bool records = false;
        if (!records) {
            records = true;
            kovi_record_init();
        }
        service_ = kovi_thread_alloc_ex("PowerSrv", 2048, run_service, this);
        kovi_thread_set_priority(service_, KoviThreadPriorityNormal);
        // The service runs its start-up until it waits in its loop before this returns.
        kovi_thread_start(service_);
        EXPECT_NE(power_, nullptr);
    }

    ~PowerBench() {
        kovi_event_loop_stop(power_->event_loop);
        kovi_thread_join(service_);
        kovi_thread_free(service_);
        kovi_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
        kovi_core_set_vector_table(previous_vectors_);
    }

    PowerBench(const PowerBench&) = delete;
    PowerBench& operator=(const PowerBench&) = delete;

    Power* power() { return power_; }
    sim::Board& board() { return bench_.board(); }
    sim::Bq25798& charger() { return bench_.board().charger(); }
    const std::vector<uint8_t>& events() const { return events_; }
    void clear_events() { events_.clear(); }
    /// The battery state events (Start and Stop of Normal, Low, Critical) among them.
    std::vector<uint8_t> battery_state_events() const {
        std::vector<uint8_t> state_events;
        for (uint8_t type : events_) {
            if (type <= PowerEventBatteryCriticalStop) {
                state_events.push_back(type);
            }
        }
        return state_events;
    }

    /// What the service posted to the sink since the last look, in order.
    std::vector<PdMessage> sink_messages() {
        std::vector<PdMessage> messages;
        PdMessage message;
        while (kovi_message_queue_get(power_->usb_pd->message_queue, &message, 0) == KoviStatusOk) {
            messages.push_back(message);
        }
        return messages;
    }

    /// One request as a client makes it, waiting until the service is done.
    void request(PowerMessage message) {
        message.lock = kovi_event_flag_alloc();
        ASSERT_EQ(
            kovi_message_queue_put(power_->message_queue, &message, KoviWaitForever), KoviStatusOk
        );
        kovi_event_flag_wait(message.lock, KOVI_API_LOCK_EVENT, KoviFlagWaitAny, KoviWaitForever);
        kovi_event_flag_free(message.lock);
    }

    PowerInfo info() {
        PowerInfo info{};
        PowerMessage message{};
        message.type = PowerMessageTypeGetInfo;
        message.power_info = &info;
        request(message);
        return info;
    }

    bool usb_connected() {
        bool connected = false;
        PowerMessage message{};
        message.type = PowerMessageTypeIsUsbConnected;
        message.param_bool = &connected;
        request(message);
        return connected;
    }

    /// The service samples once a second from its start; this waits to the middle of the next
    /// sample's second, so `samples` more samples have been taken when it returns.
    void let_sample(uint32_t samples = 1) {
        const uint32_t since_start = kovi_get_tick() - started_at_;
        const uint32_t into_second = since_start % 1000;
        kovi_delay_ms(samples * 1000 + 500 - into_second);
    }

  private:
    static int32_t run_service(void* context) {
        auto* self = static_cast<PowerBench*>(context);
        Power* power = power_alloc();
        kovi_pubsub_subscribe(power->event_pubsub, record_event, self);
        kovi_event_loop_unsubscribe(power->event_loop, power->usb_pd->message_queue);
        power_start(power);
        self->power_ = power;
        self->started_at_ = kovi_get_tick(); // the loop counts its ticks from its start
        kovi_event_loop_run(power->event_loop);
        return 0;
    }

    static void record_event(const void* message, void* context) {
        static_cast<PowerBench*>(context)->events_.push_back(
            static_cast<const PowerEvent*>(message)->type
        );
    }

    core_test::Reaper reaper_;
    i2c_test::I2cBench bench_;
    const KoviCoreVector* previous_vectors_;
    KoviThread* service_ = nullptr;
    Power* power_ = nullptr;
    uint32_t started_at_ = 0;
    std::vector<uint8_t> events_;
};

} // namespace power_test
