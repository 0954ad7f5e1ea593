// The power service thread: start-up, the request loop, the charger's interrupt and the
// once-a-second sample of the charger.

#include "power_charger_bus.h"
#include "power_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/cortex/cortex.h>
#include <hal/gpio/gpio.h>
#include <hal/hal.h>
#include <hal/power/power.h>
#include <lib/toolbox/dsp.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "Power";

constexpr uint32_t kQueueLength = 4;
constexpr uint32_t kTickIntervalMs = 1000;
constexpr uint32_t kInputCurrentLimitMa = 500;
constexpr uint32_t chargerCurrentLimitMa = 1500;
constexpr uint32_t kChargeVoltageLimitMv = 4200;
constexpr uint32_t kHardwareResetWaitMs = 100;

// Below this the filter has no sample yet (the battery never reads this low while present).
constexpr float kFilterStartMv = 2500.0f;
// Coefficient given to dsp_low_pass with each new battery voltage reading.
constexpr float kFilterAlpha = 0.9f;

// Bit 0 of the flag word read in power_on_interrupt, the same bit as the first entry of
// kInterruptFlagTexts.
constexpr uint32_t kFlagVbusPresent = 1u << 0;

/// The charger's flag texts by bit; bits without a text are reserved.
constexpr const char* kInterruptFlagTexts[] = {
    "\tVbus present",         "\tAC1 present",
    "\tAC2 present",          "\tPower good",
    "\tPoor source",          "\tWatchdog",
    "\tVindpm Votg",          "\tIindpm Iotg",
    "\tBC1.2 done",           "\tVbat present",
    "\tThermal regulation",   nullptr,
    "\tVbus status",          nullptr,
    "\tICO status",           "\tCharge status",
    "\tTop off timer",        "\tPre charge timer",
    "\tTrickle charge timer", "\tFast charge timer",
    "\tVsys min regulation",  "\tADC done",
    "\tDP DM done",           nullptr,
    "\tThermal shutdown",     "\tThermal warm",
    "\tThermal cool",         "\tThermal cold",
    "\tVbat OTG low",
};

using power::charger;
using power::ChargerBus;

// Logs the raw word, then one line for each set bit that has a text. Bits past the table's 29
// entries and the null slots are never printed.
void power_print_interrupt_flags(uint32_t flags) {
    KOVI_LOG_D(kTag, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    for (uint32_t bit = 0; bit < sizeof(kInterruptFlagTexts) / sizeof(kInterruptFlagTexts[0]);
         ++bit) {
        if ((flags & (1u << bit)) != 0 && kInterruptFlagTexts[bit] != nullptr) {
            KOVI_LOG_D(kTag, "%s", kInterruptFlagTexts[bit]);
        }
    }
}

/// The charger takes real current (or has finished): the input can be asked for more.
bool charge_stat_starts_pd(uint8_t chg_stat) {
    // Unlike charge_stat_is_charging, trickle and pre-charge do not count here and termination
    // does, so USB PD starts only once the charger draws real current or has finished.
    switch (chg_stat) {
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
    case Bq25798ChargerStatusChargeStatTermination:
        return true;
    default:
        return false;
    }
}

bool charge_stat_is_charging(uint8_t chg_stat) {
    // Termination is left out, so is_charging and is_full_charged in PowerInfo are never both true
    // from one status.
    switch (chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
    case Bq25798ChargerStatusChargeStatPre:
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
        return true;
    default:
        return false;
    }
}

void power_handle_shutdown(bool deep) {
    // Only the charger's power switch is used, with deep choosing its shutdown mode over plain
    // off; the Off message always passes false.
    ChargerBus bus;
    bq25798_power_switch(charger, deep ? Bq25798PowerShutdown : Bq25798PowerOff);
}

void power_handle_reboot(PowerRebootMode mode) {
    switch (mode) {
    case PowerRebootHardware: {
        // The charger resets the board; the 100 ms wait gives it time to act, and reaching the
        // crash means it did not.
        ChargerBus bus;
        bq25798_power_switch(charger, Bq25798PowerReset);
    }
        kovi_delay_ms(kHardwareResetWaitMs);
        kovi_crash("Should never happen");
    case PowerRebootNormal:
        // Normal resets the 917 side with the flag false, then the MCU; NormalU5 resets only the
        // MCU and Normal917 only the 917 side.
        kovi_hal_power_reset_917(false);
        kovi_hal_cortex_system_reset();
    case PowerRebootNormalU5:
        kovi_hal_cortex_system_reset();
    case PowerRebootNormal917:
        kovi_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        // MCU DFU tears down the HAL early before the jump; DFU for 917 is the 917 reset with the
        // flag set.
        kovi_hal_deinit_early();
        kovi_hal_cortex_jump(KoviHalCortexJumpDFU);
    case PowerRebootDfu917:
        kovi_hal_power_reset_917(true);
        break;
    }
}

/// Battery presence from a status read: the state, its event and its log line.
void power_set_battery_presence(Power* power, bool present, const char* present_text) {
    power->state.battery_ready = present;
    power_publish_event(power, present ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    KOVI_LOG_I(kTag, "%s", present ? present_text : "Battery is not present");
}

/// Whether a periodic read may be acted on; a failing charger is reported once, and again once
/// it answers.
bool power_sample_usable(Power* power, bool read_ok) {
    // Logs only on a change: the first failed read sets the flag, logs an error and returns false.
    // Later failures return false silently, and the first good read after them clears the flag,
    // logs once and returns true.
    if (read_ok == !power->charger_read_failed) {
        return read_ok;
    }
    power->charger_read_failed = !read_ok;
    if (read_ok) {
        KOVI_LOG_I(kTag, "Charger answers again");
    } else {
        KOVI_LOG_E(kTag, "Charger read failed, samples skipped");
    }
    return read_ok;
}

} // namespace

void power_publish_event(Power* power, PowerEventType type) {
    // The event carries only its type, narrowed to a byte.
    PowerEvent event{static_cast<uint8_t>(type)};
    kovi_pubsub_publish(power->event_pubsub, &event);
}

Power* power_alloc(void) {
    // calloc zeroes every field, so every state flag, the info block and pd_info start false or
    // zero.
    auto* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->event_loop = kovi_event_loop_alloc();
    power->gpio_semaphore = kovi_semaphore_alloc(1, 0);
    power->message_queue = kovi_message_queue_alloc(kQueueLength, sizeof(PowerMessage));
    // Starting limits are 500 mA from the USB input and 1500 mA of charge current; PD updates and
    // SetChargeCurrent messages change them later.
    power->input_current_limit = kInputCurrentLimitMa;
    power->charger_current_limit = chargerCurrentLimitMa;
    power->charger_enabled = true;
    kovi_event_loop_subscribe_message_queue(
        power->event_loop, power->message_queue, KoviEventLoopEventIn, power_message_callback, power
    );
    // power_usb_pd_alloc hands back its own queue, whose messages are dispatched on this same loop
    // with usb_pd as context.
    KoviMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    kovi_event_loop_subscribe_message_queue(
        power->event_loop, pd_queue, KoviEventLoopEventIn, power_usb_pd_msg_handler, power->usb_pd
    );
    // Every 1000 ms power_tick_callback samples the charger through power_update_info.
    kovi_event_loop_tick_set(power->event_loop, kTickIntervalMs, power_tick_callback, power);
    power->event_pubsub = kovi_pubsub_alloc();
    return power;
}

void power_start(Power* power) {
    kovi_check(power != nullptr);
    KOVI_LOG_I(kTag, "Configuring interrupt source");
    // The semaphore is subscribed before the falling-edge interrupt is armed, so the first release
    // from power_gpio_isr has a handler once the loop runs.
    kovi_event_loop_subscribe_semaphore(
        power->event_loop, power->gpio_semaphore, KoviEventLoopEventIn, power_on_interrupt, power
    );
    kovi_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    kovi_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power);

    KOVI_LOG_I(kTag, "Initializing charger");
    ChargerBus bus;
    // charger_alive records whether init answered. Reset and set_cfg run only in that case, and
    // set_cfg follows the reset so the configuration goes onto a freshly reset charger.
    power->state.charger_alive = bq25798_init(charger);
    if (power->state.charger_alive) {
        KOVI_LOG_I(kTag, "Charger is ready");
        bq25798_reset(charger);
        bq25798_set_cfg(charger);
    } else {
        KOVI_LOG_E(kTag, "Charger is absent");
    }

    // A status that cannot be read leaves the battery unknown, which is not ready.
    Bq25798ChargerStatus status{};
    // The status is read even when the charger is absent. A failed read zeroes it, so USB reads as
    // disconnected and the battery as not present.
    if (!bq25798_get_charger_status(charger, &status)) {
        status = Bq25798ChargerStatus{};
    }
    power->state.usb_connected = status.vbus_present;
    power_set_battery_presence(power, status.vbat_present_stat, "Battery is present");

    // PD stays off until a tick sees one of the charge states in charge_stat_starts_pd.
    power->state.pd_initialized = false;
    // Zero is below kFilterStartMv, so the first tick stores its raw reading instead of filtering
    // against zero.
    power->info.voltage_battery = 0.0f;
    bq25798_set_charge_current_limit(charger, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(charger, kChargeVoltageLimitMv);
}

void power_run(Power* power) {
    // The charger is set up before the record is created, so a client that opens RECORD_POWER
    // finds a started service; the thread then stays in the event loop.
    power_start(power);
    kovi_record_create(RECORD_POWER, power);
    KOVI_LOG_I(kTag, "Running event loop");
    kovi_event_loop_run(power->event_loop);
}

int32_t power_srv_app(void* p) {
    (void)p;
    power_run(power_alloc());
    return 0;
}

void power_gpio_isr(void* context) {
    // Runs in interrupt context and only releases the semaphore; the bus reads happen in
    // power_on_interrupt on the loop.
    kovi_check(context != nullptr);
    kovi_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

void power_on_interrupt(KoviEventLoopObject* object, void* context) {
    auto* power = static_cast<Power*>(context);
    kovi_check(power != nullptr && object == power->gpio_semaphore);
    // The loop calls this only when the semaphore is signalled, so a zero-timeout acquire must
    // succeed, and it consumes that signal.
    kovi_check(kovi_semaphore_acquire(power->gpio_semaphore, 0) == KoviStatusOk);

    ChargerBus bus;
    uint32_t flags = 0;
    const bool flags_ok = bq25798_get_charger_irq_flags(charger, &flags);
    if (flags_ok) {
        power_print_interrupt_flags(flags);
    }
    Bq25798ChargerStatus status{};
    const bool status_ok = bq25798_get_charger_status(charger, &status);
    // Acts only when both reads worked and the Vbus flag bit is set. On attach the stored input
    // limit, which a PD update may have raised, is written again. The event goes out only when the
    // connection state actually changes.
    if (flags_ok && status_ok && (flags & kFlagVbusPresent) != 0) {
        const bool vbus_present = status.vbus_present;
        if (vbus_present) {
            bq25798_set_input_current_limit(charger, power->input_current_limit);
        }
        if (vbus_present != power->state.usb_connected) {
            power->state.usb_connected = vbus_present;
            power_publish_event(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    // The ADC is enabled again after every interrupt, whether or not the reads worked.
    bq25798_adc_enable(charger, true);
}

void power_tick_callback(void* context) {
    power_update_info(static_cast<Power*>(context));
}

void power_update_info(Power* power) {
    Bq25798ChargerStatus status{};
    Bq25798ChargerFault fault{};
    Bq25798AdcValues adc{};
    bool read_ok = false;
    {
        ChargerBus bus;
        // && stops at the first failed read, so later reads are skipped and read_ok is false. The
        // bus guard ends with the block, before any event is published.
        read_ok = bq25798_get_charger_status(charger, &status) &&
                  bq25798_get_charger_fault(charger, &fault) &&
                  bq25798_get_adc_values(charger, &adc);
    }
    if (!power_sample_usable(power, read_ok)) {
        return;
    }
    PowerInfo& info = power->info;
    // info.debug must hold exactly the raw status bytes followed by the fault bytes, and the
    // assert checks this at compile time.
    static_assert(sizeof(info.debug) == sizeof(status) + sizeof(fault), "status, then fault");
    memcpy(info.debug, &status, sizeof(status));
    memcpy(info.debug + sizeof(status), &fault, sizeof(fault));

    const bool battery_present = status.vbat_present_stat;
    if (battery_present != power->state.battery_ready) {
        power_set_battery_presence(power, battery_present, "Battery is ready");
    }
    // Refreshed silently on each tick; the connection event is published only from
    // power_on_interrupt.
    power->state.usb_connected = status.vbus_present;

    const float reading = adc.bat_v;
    // The first value after start (0 mV), or any stored value under 2500 mV, is replaced by the
    // raw reading, e.g. stored 0 and reading 3800 give 3800. After that each reading passes
    // through dsp_low_pass.
    info.voltage_battery = info.voltage_battery < kFilterStartMv
                               ? reading
                               : dsp_low_pass(reading, info.voltage_battery, kFilterAlpha);

    const bool is_charging = charge_stat_is_charging(status.chg_stat);
    if (is_charging != info.is_charging) {
        info.is_charging = is_charging;
        power_publish_event(power, PowerEventChargingStateUpdate);
    }

    // The change check compares the charge from the unfiltered reading with the previous charge;
    // the stored charge below comes from the filtered voltage.
    if (power_get_battery_charge(reading, adc.bat_i, is_charging) != info.charge) {
        power_publish_event(power, PowerEventChargeAmountUpdate);
    }
    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_usb = adc.usb_v;
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;
    info.charge = power_get_battery_charge(info.voltage_battery, adc.bat_i, is_charging);
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;

    // PD starts once. pd_initialized also gates the 9 V step in power_handle_pd_update and
    // PdRequest messages, and nothing here clears it again.
    if (charge_stat_starts_pd(status.chg_stat) && !power->state.pd_initialized) {
        KOVI_LOG_I(kTag, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // The filtered voltage is truncated to whole millivolts, e.g. 3812.7 becomes 3812.
    power_process_battery_state(
        power, static_cast<uint32_t>(info.voltage_battery), info.is_charging
    );
}

void power_message_callback(KoviEventLoopObject* object, void* context) {
    auto* power = static_cast<Power*>(context);
    kovi_check(power != nullptr && object == power->message_queue);
    PowerMessage message;
    // Zero timeout, because the loop calls this only when the queue holds a message.
    kovi_check(kovi_message_queue_get(power->message_queue, &message, 0) == KoviStatusOk);
    // Rejects any type past PowerMessageTypeUsbPdUpdate, the last case handled below.
    kovi_check(message.type <= PowerMessageTypeUsbPdUpdate);

    switch (message.type) {
    case PowerMessageTypeOff:
        // Off always uses plain power-off, never the deep shutdown.
        power_handle_shutdown(false);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(message.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        kovi_check(message.power_info != nullptr);
        *message.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        kovi_check(message.param_bool != nullptr);
        *message.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        kovi_check(message.param_bool != nullptr);
        *message.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable: {
        kovi_check(message.param_bool != nullptr);
        power->charger_enabled = *message.param_bool;
        ChargerBus bus;
        bq25798_charge_enable(charger, power->charger_enabled);
        break;
    }
    case PowerMessageTypeSetChargeCurrent: {
        kovi_check(message.param_int != nullptr);
        power->charger_current_limit = static_cast<uint32_t>(*message.param_int);
        ChargerBus bus;
        bq25798_set_charge_current_limit(charger, power->charger_current_limit);
        break;
    }
    case PowerMessageTypePdGetInfo:
        kovi_check(message.pd_info != nullptr);
        *message.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        kovi_check(message.param_int != nullptr);
        // Ignored until the battery is ready and PD has started; current 0 asks for the chosen
        // capability's maximum, as kPdSourceMaximum does.
        if (power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, static_cast<uint32_t>(*message.param_int), 0);
        }
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
        break;
    }
    // The lock is set only after the reply fields are written, so a caller waiting on it sees the
    // result; a message without a lock gets no signal.
    if (message.lock != nullptr) {
        kovi_event_flag_set(message.lock, KOVI_API_LOCK_EVENT);
    }
}
