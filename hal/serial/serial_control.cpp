/*
 * Serialises ownership of the serial port handles through one high-priority thread that drains a
 * message queue and runs one handler per request. Each public call packs pointers to its own
 * arguments and result into a message, queues it and waits on a fresh event flag that the thread
 * sets after the handler returns, so the pointed-to stack values stay alive throughout. After
 * init, the control's state is changed only by handlers on that thread. The log follows the
 * configured log port: it is detached when a client acquires that port and reattached, at the
 * configured rate, when the port is released or the configuration names a free port.
 */
#include "serial_control.h"

#include <stdlib.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>

namespace {

// At most this many requests wait in the queue; send blocks in the put while it is full.
constexpr uint32_t queue_length = 8;
constexpr uint32_t thread_stack_size = 512;
// Bounds, in baud, that set_logging_config checks the log rate against before anything else.
constexpr uint32_t log_baud_rate_min = 9600;
constexpr uint32_t log_baud_rate_max = 4'000'000;

} // namespace

// Each value is the index of its handler in kovi_hal_serial_control_handlers, so the two must keep
// the same order.
typedef enum {
    KoviHalSerialControlMessageTypeStop = 0,
    KoviHalSerialControlMessageTypeAcquire = 1,
    KoviHalSerialControlMessageTypeRelease = 2,
    KoviHalSerialControlMessageTypeIsBusy = 3,
    KoviHalSerialControlMessageTypeLogging = 4,
} KoviHalSerialControlMessageType;

/// A request: the caller's event flag (or null) and pointers into the caller's frame.
typedef struct {
    KoviHalSerialControlMessageType type;
    KoviApiLock api_lock;
    const void* input;
    void* output;
} KoviHalSerialControlMessage;

// What set_logging_config passes for a Logging request; id KoviHalSerialIdMax means no log port.
typedef struct {
    KoviHalSerialId id;
    uint32_t baud_rate;
} KoviHalSerialControlMessageInputLogging;

typedef struct {
    // Indexed by port id; init stores each index in its handle's id, so release can map a handle
    // back to its port.
    KoviHalSerialHandle handles[KoviHalSerialIdMax];
    KoviMessageQueue* queue;
    KoviThread* thread;
    // KoviHalSerialIdMax, set in init, means no log port is configured.
    KoviHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    KoviLogHandler log_handler;
    // The handle the log currently writes to, or null while the log is detached; log_handler is
    // kept so the same handler can be removed later.
    KoviHalSerialHandle* log_serial;
    // Set by a Stop request; the thread still handles whatever is already queued before it
    // returns.
    bool stopping;
} KoviHalSerialControl;

namespace {

// Null until init; the public calls check it before sending.
KoviHalSerialControl* serial_control;

// Log sink: context is the log port's handle, and each chunk blocks until the port has taken it.
void kovi_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    KoviHalSerialHandle* handle = static_cast<KoviHalSerialHandle*>(context);
    kovi_hal_serial_tx(handle, data, size, KoviWaitForever);
}

/// Moves the log to `handle` (initialised at the configured rate), or detaches it (null).
void kovi_hal_serial_control_log_set_handle(KoviHalSerialHandle* handle) {
    // Detaching first means that pointing the log at the same port again, for example with a new
    // rate, deinitialises it and reinitialises it at the configured rate.
    KoviHalSerialControl* control = serial_control;
    if (control->log_serial != nullptr) {
        kovi_log_remove_handler(control->log_handler);
        kovi_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if (handle != nullptr) {
        kovi_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = {kovi_hal_serial_control_log_callback, handle};
        control->log_serial = handle;
        kovi_log_add_handler(control->log_handler);
    }
}

void kovi_hal_serial_control_handler_stop(KoviHalSerialControlMessage* message) {
    (void)message;
    serial_control->stopping = true;
}

// Writes null when another client holds the port; otherwise takes the log off it if it is the log
// port, so the client gets it uninitialised.
void kovi_hal_serial_control_handler_acquire(KoviHalSerialControlMessage* message) {
    const KoviHalSerialId id = *static_cast<const KoviHalSerialId*>(message->input);
    KoviHalSerialHandle** output = static_cast<KoviHalSerialHandle**>(message->output);
    KoviHalSerialHandle* handle = &serial_control->handles[id];
    if (handle->in_use) {
        *output = nullptr;
        return;
    }
    if (id == serial_control->log_config_serial_id) {
        kovi_hal_serial_control_log_set_handle(nullptr);
    }
    handle->in_use = true;
    *output = handle;
}

void kovi_hal_serial_control_handler_release(KoviHalSerialControlMessage* message) {
    KoviHalSerialHandle* handle = *static_cast<KoviHalSerialHandle* const*>(message->input);
    // Releasing a handle that is not held fails this check and stops the system.
    kovi_check(handle->in_use);
    kovi_hal_serial_deinit(handle);
    handle->in_use = false;
    // The port is free again, so if it is the log port the log is reattached and the port
    // reinitialised at the log rate.
    if (handle->id == serial_control->log_config_serial_id) {
        kovi_hal_serial_control_log_set_handle(handle);
    }
}

void kovi_hal_serial_control_handler_is_busy(KoviHalSerialControlMessage* message) {
    const KoviHalSerialId id = *static_cast<const KoviHalSerialId*>(message->input);
    *static_cast<bool*>(message->output) = serial_control->handles[id].in_use;
}

void kovi_hal_serial_control_handler_logging(KoviHalSerialControlMessage* message) {
    const auto* input = static_cast<const KoviHalSerialControlMessageInputLogging*>(message->input);
    KoviHalSerialControl* control = serial_control;
    // The configuration is stored even when the port is busy; the log then stays detached until
    // that port is released.
    control->log_config_serial_id = input->id;
    control->log_config_serial_baud_rate = input->baud_rate;
    KoviHalSerialHandle* handle = nullptr;
    // id KoviHalSerialIdMax, or a held port, leaves handle null, which only detaches the log.
    if (input->id < KoviHalSerialIdMax && !control->handles[input->id].in_use) {
        handle = &control->handles[input->id];
    }
    kovi_hal_serial_control_log_set_handle(handle);
}

typedef void (*KoviHalSerialControlHandler)(KoviHalSerialControlMessage* message);

const KoviHalSerialControlHandler kovi_hal_serial_control_handlers[] = {
    kovi_hal_serial_control_handler_stop,
    kovi_hal_serial_control_handler_acquire,
    kovi_hal_serial_control_handler_release,
    kovi_hal_serial_control_handler_is_busy,
    kovi_hal_serial_control_handler_logging,
};

int32_t kovi_hal_serial_control_thread(void* context) {
    KoviHalSerialControl* control = static_cast<KoviHalSerialControl*>(context);
    // Runs until Stop has been handled and the queue is empty, so requests queued before Stop
    // still get their answers.
    while (!control->stopping || kovi_message_queue_get_count(control->queue) != 0) {
        KoviHalSerialControlMessage message;
        kovi_check(
            kovi_message_queue_get(control->queue, &message, KoviWaitForever) == KoviStatusOk
        );
        // Keeps the type within the five-entry handler table before indexing it.
        kovi_check(static_cast<uint32_t>(message.type) <= KoviHalSerialControlMessageTypeLogging);
        kovi_hal_serial_control_handlers[message.type](&message);
        // send always passes a fresh lock and blocks on it, so setting it here is what releases
        // the caller.
        if (message.api_lock != nullptr) {
            kovi_event_flag_set(message.api_lock, KOVI_API_LOCK_EVENT);
        }
    }
    return 0;
}

/// Sends one request and waits until the control thread has handled it.
void send(KoviHalSerialControlMessageType type, const void* input, void* output) {
    // A fresh flag per call keeps concurrent callers from waking each other.
    KoviApiLock lock = kovi_event_flag_alloc();
    const KoviHalSerialControlMessage message = {type, lock, input, output};
    kovi_check(
        kovi_message_queue_put(serial_control->queue, &message, KoviWaitForever) == KoviStatusOk
    );
    kovi_event_flag_wait(lock, KOVI_API_LOCK_EVENT, KoviFlagWaitAny, KoviWaitForever);
    kovi_event_flag_free(lock);
}

} // namespace

extern "C" {

void kovi_hal_serial_control_init(void) {
    // A second init fails this check.
    kovi_check(serial_control == nullptr);
    KoviHalSerialControl* control =
        static_cast<KoviHalSerialControl*>(calloc(1, sizeof(KoviHalSerialControl)));
    for (uint32_t id = 0; id < KoviHalSerialIdMax; ++id) {
        control->handles[id].id = static_cast<KoviHalSerialId>(id);
    }
    control->queue = kovi_message_queue_alloc(queue_length, sizeof(KoviHalSerialControlMessage));
    control->log_config_serial_id = KoviHalSerialIdMax;
    // Published before the thread starts, since the handlers reach the control only through this
    // global.
    serial_control = control;
    control->thread = kovi_thread_alloc_ex(
        "SerialControlDriver", thread_stack_size, kovi_hal_serial_control_thread, control
    );
    kovi_thread_set_priority(control->thread, KoviThreadPriorityHighest);
    kovi_thread_start(control->thread);
}

KoviHalSerialHandle* kovi_hal_serial_control_acquire(KoviHalSerialId serial_id) {
    kovi_check(serial_control != nullptr);
    kovi_check(serial_id < KoviHalSerialIdMax);
    KoviHalSerialHandle* handle = nullptr;
    send(KoviHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void kovi_hal_serial_control_release(KoviHalSerialHandle* handle) {
    kovi_check(serial_control != nullptr);
    kovi_check(handle != nullptr);
    send(KoviHalSerialControlMessageTypeRelease, &handle, nullptr);
}

bool kovi_hal_serial_control_is_busy(KoviHalSerialId serial_id) {
    kovi_check(serial_control != nullptr);
    kovi_check(serial_id < KoviHalSerialIdMax);
    bool busy = false;
    send(KoviHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

void kovi_hal_serial_control_set_logging_config(KoviHalSerialId serial_id, uint32_t baud_rate) {
    // KoviHalSerialIdMax passes here and means no log port.
    kovi_check(serial_id <= KoviHalSerialIdMax);
    kovi_check(baud_rate >= log_baud_rate_min && baud_rate <= log_baud_rate_max);
    // The arguments are checked even when the control does not exist yet.
    if (serial_control == nullptr) {
        return;
    }
    const KoviHalSerialControlMessageInputLogging input = {serial_id, baud_rate};
    send(KoviHalSerialControlMessageTypeLogging, &input, nullptr);
}

} // extern "C"
