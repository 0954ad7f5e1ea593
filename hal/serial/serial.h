#pragma once
// Serial ports: set-up and tear-down of the six USART/UART ports, line format, baud rate
// (including the peripheral's automatic detection), blocking transmission and interrupt-driven
// reception with a per-port callback. The serial control (serial_control.h) owns the handles.
//
// Every operation takes a handle; a null handle stops the system with "Serial: handle is NULL",
// one whose port is not initialised with "Serial: handle is not initialized".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KoviHalSerialIdUsart1 = 0,
    KoviHalSerialIdUsart2 = 1,
    KoviHalSerialIdUsart3 = 2,
    KoviHalSerialIdUart4 = 3,
    KoviHalSerialIdUart5 = 4,
    KoviHalSerialIdUsart6 = 5,
    KoviHalSerialIdMax = 6, // also: no port
} KoviHalSerialId;

typedef struct {
    KoviHalSerialId id;
    bool in_use;
} KoviHalSerialHandle;

typedef enum {
    KoviHalSerialRxEventData = 1,
    KoviHalSerialRxEventIdle = 2, // never reported
    KoviHalSerialRxEventFrameError = 4,
    KoviHalSerialRxEventNoiseError = 8,
    KoviHalSerialRxEventParityError = 16,
    KoviHalSerialRxEventOverrunError = 32,
} KoviHalSerialRxEvent;

typedef enum {
    KoviHalSerialTxEventComplete = 1,
} KoviHalSerialTxEvent;

typedef void (*KoviHalSerialRxCallback
)(KoviHalSerialHandle* handle, KoviHalSerialRxEvent event, void* context);
typedef void (*KoviHalSerialTxCallback
)(KoviHalSerialHandle* handle, KoviHalSerialTxEvent event, void* context);

typedef enum {
    KoviHalSerialDirectionNone = 0,
    KoviHalSerialDirectionTx = 1,
    KoviHalSerialDirectionRx = 2,
    KoviHalSerialDirectionTxRx = 3,
} KoviHalSerialDirection;

typedef enum {
    KoviHalSerialConfigDataBits7 = 0,
    KoviHalSerialConfigDataBits8 = 1,
    KoviHalSerialConfigDataBits9 = 2,
} KoviHalSerialConfigDataBits;

typedef enum {
    KoviHalSerialConfigParityNone = 0,
    KoviHalSerialConfigParityEven = 1,
    KoviHalSerialConfigParityOdd = 2,
} KoviHalSerialConfigParity;

typedef enum {
    KoviHalSerialConfigStopBits_0_5 = 0,
    KoviHalSerialConfigStopBits_1 = 1,
    KoviHalSerialConfigStopBits_1_5 = 2,
    KoviHalSerialConfigStopBits_2 = 3,
} KoviHalSerialConfigStopBits;

typedef enum {
    KoviHalSerialHwFlowControlNone = 0,
    KoviHalSerialHwFlowControlRts = 1,
    KoviHalSerialHwFlowControlCts = 2,
    KoviHalSerialHwFlowControlRtsCts = 3,
} KoviHalSerialHwFlowControl;

/// The peripheral's four auto-baud modes, in the reference manual's order.
typedef enum {
    KoviHalSerialAutoBaudRateModeStartBit = 0,
    KoviHalSerialAutoBaudRateModeFallingEdge = 1,
    KoviHalSerialAutoBaudRateMode0x7FFrame = 2,
    KoviHalSerialAutoBaudRateMode0x55Frame = 3,
} KoviHalSerialAutoBaudRateMode;

/// Reserves the port's DMA channels, clocks it from the system clock and sets it up: both
/// directions, 8N1 at `baud_rate`, no flow control, FIFOs on at their lowest thresholds,
/// enabled with both FIFOs empty. A port already initialised stops the system.
void kovi_hal_serial_init(KoviHalSerialHandle* handle, uint32_t baud_rate);
/// Disables the port, frees its DMA channels, leaves its pins analog and stops its clock.
void kovi_hal_serial_deinit(KoviHalSerialHandle* handle);

/// The line format; the port is suspended around the change when it was enabled.
void kovi_hal_serial_set_config(
    KoviHalSerialHandle* handle,
    KoviHalSerialConfigDataBits data_bits,
    KoviHalSerialConfigParity parity,
    KoviHalSerialConfigStopBits stop_bits
);
void kovi_hal_serial_set_transfer_direction(
    KoviHalSerialHandle* handle, KoviHalSerialDirection direction
);
/// Only ports with both RTS and CTS pins can use flow control; others ignore the call.
void kovi_hal_serial_set_hw_flow_control(
    KoviHalSerialHandle* handle, KoviHalSerialHwFlowControl flow_control
);
void kovi_hal_serial_suspend(KoviHalSerialHandle* handle);
void kovi_hal_serial_resume(KoviHalSerialHandle* handle);
bool kovi_hal_serial_is_enabled(KoviHalSerialHandle* handle);
/// Tx: flushes the transmit FIFO and waits until it is empty; Rx: flushes the receive FIFO and
/// waits until no data is waiting.
void kovi_hal_serial_clear(KoviHalSerialHandle* handle, KoviHalSerialDirection direction);

/// 10 to 20000000 baud.
bool kovi_hal_serial_is_baud_rate_supported(KoviHalSerialHandle* handle, uint32_t baud_rate);
/// 16 samples a bit up to 10000000 baud, 8 above; the smallest kernel clock prescaler that keeps
/// the divider within 16 bits; the divider rounded. An unsupported rate stops the system.
void kovi_hal_serial_set_baud_rate(KoviHalSerialHandle* handle, uint32_t baud_rate);
/// The effective rate computed back from the divider, prescaler and sampling.
uint32_t kovi_hal_serial_get_baud_rate(KoviHalSerialHandle* handle);
/// Starts auto-baud detection in `mode` and yields until it completes or `timeout` ms pass.
/// True unless the peripheral flags a detection error: a time-out without a result is true.
bool kovi_hal_serial_set_auto_baud_rate(
    KoviHalSerialHandle* handle, KoviHalSerialAutoBaudRateMode mode, uint32_t timeout
);

/// Writes the bytes one at a time whenever the transmit FIFO has room, for at most `timeout`
/// ms in all (KoviWaitForever: no limit). Answers the number written.
size_t kovi_hal_serial_tx(
    KoviHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout
);

void kovi_hal_serial_set_callback(
    KoviHalSerialHandle* handle,
    KoviHalSerialTxCallback tx_callback,
    KoviHalSerialRxCallback rx_callback,
    void* context
);
/// Installs the port's interrupt handler and enables the receive interrupt (and with
/// `report_errors` the error interrupt). The receive callback runs in interrupt context and
/// drains the data with kovi_hal_serial_rx_available and kovi_hal_serial_rx.
void kovi_hal_serial_async_rx_start(KoviHalSerialHandle* handle, bool report_errors);
void kovi_hal_serial_async_rx_stop(KoviHalSerialHandle* handle);
bool kovi_hal_serial_rx_available(KoviHalSerialHandle* handle);
uint8_t kovi_hal_serial_rx(KoviHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
