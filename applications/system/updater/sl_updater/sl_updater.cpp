/*
 * Updates firmware on a device through its serial boot-loader: it answers the boot-loader's text
 * menu on USART2, then uploads the image with the Kermit engine. Bytes go from the serial
 * interrupt into a stream buffer, then in the event loop into rx_string, and each chunk runs one
 * step of sl_updater_handle_rx. During the upload that text feeds the engine, which sends through
 * kermit_comms_send and reads the firmware file through kermit_src_file_read. A periodic idle
 * timer is the watchdog, stretched while awaiting the install result. sl_updater_run blocks until
 * stop() or the watchdog ends the loop.
 */
#include "sl_updater_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/power/power.h>
#include <hal/serial/serial_control.h>

#include <stdlib.h>

#define TAG "SlUpdater"

// Rows are indexed by baud_throttle: 0 picks the fastest rate and 5 the slowest. `choice` is the
// menu key sent to the boot-loader, and `baudrate` is the rate the port then switches to.
const SlUpdaterBaudeRate sl_updater_baudrate[6] = {
    {"4", 921600},
    {"3", 460800},
    {"2", 230400},
    {"5", 115200},
    {"1", 38400},
    {"0", 9600},
};

namespace {

constexpr uint32_t kBootRate = 115200;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kImageTypeDelayMs = 10;
constexpr uint8_t kKermitTimeoutSeconds = 2;

uint32_t install_period_ms(const SlUpdater* instance) {
    return static_cast<uint32_t>(instance->install_timeout_seconds) * 1000;
}

/// The watchdog's period: the install time-out once the installation outlasted the silence.
uint32_t idle_period_ms(const SlUpdater* instance) {
    const uint32_t install = install_period_ms(instance);
    // The interval equals the install period only after the watchdog callback has stretched it;
    // until then the normal idle time-out applies, even in WaitInstall. Example: a 60 s install
    // time-out gives 60000 once stretched.
    const bool installing = instance->bootloader_state == Si917BootloaderStateWaitInstall &&
                            kovi_event_loop_timer_get_interval(instance->idle_timer) == install;
    return installing ? install : SL_UPDATER_IDLE_TIMEOUT_MS;
}

void send_char(SlUpdater* instance, char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // Blocks until the byte is handed to the port.
    kovi_hal_serial_tx(instance->serial_handle, &byte, 1, KoviWaitForever);
}

void report(SlUpdater* instance, SlUpdaterProgressPhase phase, uint8_t percent) {
    // The callback is optional; without one, progress is dropped.
    if (instance->progress_callback != nullptr) {
        instance->progress_callback(phase, percent, instance->progress_callback_context);
    }
}

void stop(SlUpdater* instance) {
    KOVI_LOG_I(TAG, "Stopping event loop, state: %d", instance->bootloader_state);
    kovi_event_loop_stop(instance->event_loop);
}

/// Whether `prompt` is anywhere in the text received since the last match; a match takes the
/// whole text, so whatever came with the prompt is gone too.
bool sl_updater_check_rx_for(SlUpdater* instance, const char* prompt) {
    if (kovi_string_search_str(instance->rx_string, prompt, 0) == KOVI_STRING_FAILURE) {
        return false;
    }
    kovi_string_reset(instance->rx_string);
    return true;
}

int32_t kermit_comms_send(void* context, const uint8_t* buffer, size_t length) {
    auto* instance = static_cast<SlUpdater*>(context);
    KOVI_LOG_T(TAG, "Sending %d bytes", static_cast<int>(length));
    kovi_hal_serial_tx(instance->serial_handle, buffer, length, KoviWaitForever);
    // The transmit waits forever, so the whole length is always reported as sent.
    return static_cast<int32_t>(length);
}

int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t length) {
    auto* instance = static_cast<SlUpdater*>(context);
    const size_t read = storage_file_read(instance->firmware_file, buffer, length);
    if (read > 0 && instance->progress_callback != nullptr) {
        const uint64_t position = storage_file_tell(instance->firmware_file);
        const uint64_t size = storage_file_size(instance->firmware_file);
        report(
            instance,
            SL_UPDATER_PROGRESS_PHASE_UPLOADING,
            static_cast<uint8_t>(position * 100 / (size + 1))
        );
    }
    return static_cast<int32_t>(read);
}

// Handed to the engine with the updater as context; both callbacks cast it back.
const kermit_io_t kermit_io = {
    .src_file_read = kermit_src_file_read,
    .comms_send = kermit_comms_send,
};

/// The rate change. The logging waits until the port listens for the boot-loader's leader: a
/// log line on the console takes milliseconds, in which the leader's answer would be past.
void change_baud_rate(SlUpdater* instance) {
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[instance->baud_throttle];
    KoviHalSerialHandle* handle = instance->serial_handle;
    // The menu key goes out at the old rate, and only then does the local port switch. The 'U'
    // (0x55) is then sent at the new rate, and the port waits up to kAutoBaudTimeoutMs for a 0x55
    // frame to adjust its rate. The reference is read before detection so the log can show the
    // requested rate next to the detected one.
    send_char(instance, row.choice[0]);
    kovi_hal_serial_set_baud_rate(handle, row.baudrate);
    const uint32_t reference = kovi_hal_serial_get_baud_rate(handle);
    send_char(instance, 'U');
    const bool detected = kovi_hal_serial_set_auto_baud_rate(
        handle, KoviHalSerialAutoBaudRateMode0x55Frame, kAutoBaudTimeoutMs
    );
    KOVI_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row.choice);
    KOVI_LOG_I(TAG, "Reference baud set %ld", static_cast<long>(reference));
    if (detected) {
        KOVI_LOG_I(
            TAG, "Baud rate auto set %ld", static_cast<long>(kovi_hal_serial_get_baud_rate(handle))
        );
    } else {
        KOVI_LOG_E(TAG, "Baud rate auto set failed");
    }
}

void kermit_send_step(SlUpdater* instance) {
    // While the engine is active, all text gathered since the last step is fed and cleared; an
    // empty buffer counts as success. The chunk carrying the last acknowledgement makes the engine
    // inactive, so the switch to WaitInstall happens on the next chunk, and that chunk's text is
    // kept for the install prompts.
    if (kermit_is_active(instance->kermit)) {
        const size_t size = kovi_string_size(instance->rx_string);
        const bool fed =
            size == 0 ||
            kermit_feed_serial_data(
                instance->kermit,
                reinterpret_cast<const uint8_t*>(kovi_string_get_cstr(instance->rx_string)),
                size
            );
        kovi_string_reset(instance->rx_string);
        if (!fed) {
            KOVI_LOG_E(TAG, "Kermit error");
            stop(instance);
        }
        return;
    }
    KOVI_LOG_I(TAG, "Kermit upload complete");
    report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
    instance->bootloader_state = Si917BootloaderStateWaitInstall;
}

/// One step of the dialogue, on every chunk of received text.
void sl_updater_handle_rx(SlUpdater* instance) {
    // Each match clears rx_string, so a prompt is answered once and text before it cannot match a
    // later state.
    const bool radio = instance->is_stack_image;
    switch (instance->bootloader_state) {
    case Si917BootloaderStateInit:
        if (sl_updater_check_rx_for(instance, "Enter 'U'")) {
            send_char(instance, 'U');
            KOVI_LOG_I(TAG, "Leader sent: %c", 'U');
            instance->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        if (sl_updater_check_rx_for(instance, "Change UART Baud Rate\r\n")) {
            send_char(instance, 'b');
            KOVI_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
            instance->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if (sl_updater_check_rx_for(instance, "5 115200\r\n")) {
            change_baud_rate(instance);
            instance->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
        }
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // The leader is repeated on every chunk until the confirmation appears.
        send_char(instance, 'U');
        KOVI_LOG_I(TAG, "New Leader sent: %c", 'U');
        if (sl_updater_check_rx_for(instance, "Baud Rate was updated successfully!")) {
            KOVI_LOG_I(
                TAG,
                "BL baud rate set to %ld",
                static_cast<long>(sl_updater_baudrate[instance->baud_throttle].baudrate)
            );
            instance->bootloader_state = Si917BootloaderStateSetImageType;
        }
        break;
    case Si917BootloaderStateSetImageType:
        if (sl_updater_check_rx_for(instance, "Enter Next Command")) {
            kovi_delay_ms(kImageTypeDelayMs);
            // `radio` selects the image-type key here ('B' or '4') and, in the next states, the
            // slot ('0' or '1') and the prompt text.
            const char type = radio ? 'B' : '4';
            send_char(instance, type);
            KOVI_LOG_I(TAG, "Image type set to: %c", type);
            instance->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if (sl_updater_check_rx_for(
                instance, radio ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)"
            )) {
            const char slot = radio ? '0' : '1';
            send_char(instance, slot);
            KOVI_LOG_I(TAG, "Image slot set to: %c", slot);
            instance->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if (sl_updater_check_rx_for(
                instance, radio ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)"
            )) {
            // The engine was reset in sl_update_inner_run, so it is idle here as kermit_start
            // requires.
            kermit_start(instance->kermit, kKermitTimeoutSeconds);
            KOVI_LOG_W(TAG, "Kermit init");
            instance->bootloader_state = Si917BootloaderStateKermitSend;
        }
        break;
    case Si917BootloaderStateKermitSend:
        kermit_send_step(instance);
        break;
    case Si917BootloaderStateWaitInstall:
        if (sl_updater_check_rx_for(instance, "Upgradation Successful")) {
            KOVI_LOG_W(TAG, "Install success");
            instance->bootloader_state = Si917BootloaderStateInstallSuccess;
            stop(instance);
        } else if (sl_updater_check_rx_for(instance, "Upgradation Failed")) {
            KOVI_LOG_E(TAG, "Install failed");
            instance->bootloader_state = Si917BootloaderStateInstallFail;
            stop(instance);
        }
        break;
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        // The result is already reached; any further text only repeats the stop request.
        stop(instance);
        break;
    default:
        KOVI_LOG_E(TAG, "Invalid state: %d", instance->bootloader_state);
        stop(instance);
        break;
    }
}

/// Interrupt context: only moves bytes. A byte the buffer has no room for is dropped.
void sl_updater_serial_irq_callback(
    KoviHalSerialHandle* handle, KoviHalSerialRxEvent event, void* context
) {
    auto* instance = static_cast<SlUpdater*>(context);
    // Only data events are handled. Each byte is pushed with a zero wait, so the interrupt never
    // blocks on a full buffer.
    if ((event & KoviHalSerialRxEventData) == 0) {
        return;
    }
    while (kovi_hal_serial_rx_available(handle)) {
        const uint8_t byte = kovi_hal_serial_rx(handle);
        kovi_stream_buffer_send(instance->rx_buffer, &byte, 1, 0);
    }
}

// Drains the stream buffer in 64-byte chunks with no wait, then clears the gathered text.
void discard_received(SlUpdater* instance) {
    char chunk[64];
    while (kovi_stream_buffer_receive(instance->rx_buffer, chunk, sizeof chunk, 0) > 0) {
    }
    kovi_string_reset(instance->rx_string);
}

void sl_updater_rx_buffer_callback(KoviEventLoopObject* object, void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    auto* buffer = static_cast<KoviStreamBuffer*>(object);
    // Restarted with the period in force, named here: a restart takes the timer's applied
    // interval, which is not yet the run's own when the first chunk comes before the loop
    // applied the run's start.
    kovi_event_loop_timer_start(instance->idle_timer, idle_period_ms(instance));
    char chunk[64];
    size_t received = 0;
    // Everything available is appended before the dialogue step, so the step sees all text
    // received so far.
    while ((received = kovi_stream_buffer_receive(buffer, chunk, sizeof chunk, 0)) > 0) {
        for (size_t i = 0; i < received; ++i) {
            kovi_string_push_back(instance->rx_string, chunk[i]);
        }
    }
    sl_updater_handle_rx(instance);
}

void sl_update_idle_timer_callback(void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    // The first expiry in WaitInstall stretches the watchdog to the install time-out instead of
    // stopping. Only a second silence of that length ends the run, so the allowed silence is the
    // idle time-out plus the install time-out.
    if (instance->bootloader_state == Si917BootloaderStateWaitInstall &&
        kovi_event_loop_timer_get_interval(instance->idle_timer) != install_period_ms(instance)) {
        kovi_event_loop_timer_start(instance->idle_timer, install_period_ms(instance));
        KOVI_LOG_I(TAG, "Setting install timeout to %d seconds", instance->install_timeout_seconds);
        return;
    }
    KOVI_LOG_W(TAG, "Watchdog expired");
    kovi_event_loop_stop(instance->event_loop);
}

void sl_updater_tick(void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    const uint32_t period = install_period_ms(instance);
    // Reports only once the watchdog runs the install period, and period 0 is skipped to avoid
    // dividing by zero. Example: a 60000 ms period with 45000 ms remaining gives 15000 * 100 /
    // 60000 = 25 percent.
    if (instance->bootloader_state != Si917BootloaderStateWaitInstall ||
        kovi_event_loop_timer_get_interval(instance->idle_timer) != period || period == 0) {
        return;
    }
    const uint32_t remaining = kovi_event_loop_timer_get_remaining_time(instance->idle_timer);
    report(
        instance,
        SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL,
        static_cast<uint8_t>((period - remaining) * 100 / period)
    );
}

bool sl_update_inner_run(SlUpdater* instance, Si917BootloaderMode mode, uint8_t baud_throttle) {
    // Throttles above 5 fall back to the last row, 9600.
    instance->baud_throttle = baud_throttle > 5 ? 5 : baud_throttle;
    kermit_reset_state(instance->kermit);
    // Text an earlier run left behind is no answer to this one.
    discard_received(instance);
    // The watchdog starts before the port is acquired, so the busy-port path must stop it again.
    kovi_event_loop_timer_start(instance->idle_timer, SL_UPDATER_IDLE_TIMEOUT_MS);
    instance->bootloader_mode = mode;
    instance->bootloader_state = Si917BootloaderStateInit;

    KoviHalSerialHandle* handle = kovi_hal_serial_control_acquire(KoviHalSerialIdUsart2);
    if (handle == nullptr) {
        KOVI_LOG_E(TAG, "Serial port busy");
        kovi_event_loop_timer_stop(instance->idle_timer);
        return false;
    }
    instance->serial_handle = handle;
    // Every run starts at the boot rate; change_baud_rate moves to the table's rate later.
    kovi_hal_serial_init(handle, kBootRate); // 8N1
    // The callback is installed before reception starts, so every received byte has a handler.
    kovi_hal_serial_set_callback(handle, nullptr, sl_updater_serial_irq_callback, instance);
    kovi_hal_serial_async_rx_start(handle, false);

    kovi_hal_power_reset_917(true);
    send_char(instance, '\0');

    // Blocks until stop() from a handler or the watchdog; only the success state counts as
    // installed.
    kovi_event_loop_run(instance->event_loop);
    const bool installed = instance->bootloader_state == Si917BootloaderStateInstallSuccess;

    // Teardown runs in reverse order: watchdog, reset line, reception, callback, then the port.
    // Clearing serial_handle lets the next sl_updater_run pass its check.
    kovi_event_loop_timer_stop(instance->idle_timer);
    kovi_hal_power_reset_917(false);
    kovi_hal_serial_async_rx_stop(handle);
    kovi_hal_serial_set_callback(handle, nullptr, nullptr, nullptr);
    kovi_hal_serial_control_release(handle);
    instance->serial_handle = nullptr;
    return installed;
}

} // namespace

SlUpdater* sl_updater_alloc(void) {
    KOVI_LOG_I(TAG, "Starting");
    auto* instance = static_cast<SlUpdater*>(malloc(sizeof(SlUpdater)));
    instance->event_loop = kovi_event_loop_alloc();
    instance->rx_buffer = kovi_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    instance->rx_string = kovi_string_alloc();
    // The engine gets kermit_io with this instance as context, so its reads and sends reach this
    // updater's file and port.
    instance->kermit = kermit_alloc(&kermit_io, instance);
    instance->storage = static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
    instance->firmware_file = storage_file_alloc(instance->storage);
    instance->install_timeout_seconds = 1;
    instance->bootloader_state = Si917BootloaderStateInit;
    // Both its callback and the rx callback restart it with an explicit period, which is how the
    // install time-out replaces the idle one.
    instance->idle_timer = kovi_event_loop_timer_alloc(
        instance->event_loop,
        sl_update_idle_timer_callback,
        KoviEventLoopTimerTypePeriodic,
        instance
    );
    kovi_event_loop_subscribe_stream_buffer(
        instance->event_loop,
        instance->rx_buffer,
        KoviEventLoopEventIn,
        sl_updater_rx_buffer_callback,
        instance
    );
    kovi_event_loop_tick_set(instance->event_loop, kTickMs, sl_updater_tick, instance);
    return instance;
}

void sl_updater_free(SlUpdater* instance) {
    kovi_check(instance != nullptr);
    // The timer and the subscription are released before the stream buffer and event loop they
    // refer to.
    kovi_event_loop_timer_free(instance->idle_timer);
    kovi_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    kovi_stream_buffer_free(instance->rx_buffer);
    kovi_string_free(instance->rx_string);
    if (instance->bootloader_version != nullptr) {
        kovi_string_free(instance->bootloader_version);
    }
    kovi_event_loop_free(instance->event_loop);
    kermit_free(instance->kermit);
    storage_file_free(instance->firmware_file);
    kovi_record_close(RECORD_STORAGE);
    free(instance);
    KOVI_LOG_I(TAG, "Stopped");
}

void sl_updater_set_progress_callback(
    SlUpdater* instance, SlUpdaterProgressCallback callback, void* context
) {
    kovi_check(instance != nullptr);
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

bool sl_updater_run(
    SlUpdater* instance,
    const char* firmware_path,
    bool is_stack_image,
    uint8_t install_timeout_seconds,
    uint8_t baud_throttle
) {
    kovi_check(instance != nullptr);
    kovi_check(firmware_path != nullptr);
    // A set serial handle means a run is in progress; sl_update_inner_run clears it at the end.
    kovi_check(instance->serial_handle == nullptr);
    kovi_check(baud_throttle <= 6);
    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    if (!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KOVI_LOG_E(TAG, "Failed to open firmware file");
        // The file is closed even when opening failed.
        storage_file_close(instance->firmware_file);
        return false;
    }
    // The file stays open for the whole run, and kermit_src_file_read reads it through
    // firmware_file.
    const bool installed = sl_update_inner_run(instance, Si917BootloaderModeDefault, baud_throttle);
    storage_file_close(instance->firmware_file);
    return installed;
}
