#pragma once
// The updater's state, its dialogue states and its rate table, for the unit and its tests.

#include "sl_updater.h"

#include <core/event_loop.h>
#include <core/kovi_stream_buffer.h>
#include <core/kovi_string.h>
#include <hal/serial/serial.h>
#include <kermit.h>
#include <storage.h>

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

/// A row of the rate table: the menu character that asks for the rate, and the rate.
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

/// Indexed by the run's baud throttle; a throttle beyond the table takes its last row.
extern const SlUpdaterBaudeRate sl_updater_baudrate[6];

/// Bytes the serial interrupt can hold for the event loop.
#define SL_UPDATER_RX_BUFFER_SIZE 512
/// Silence that ends a run, in milliseconds.
#define SL_UPDATER_IDLE_TIMEOUT_MS 3000

struct SlUpdater {
    KoviEventLoop* event_loop;
    KoviStreamBuffer* rx_buffer;
    KoviString* rx_string;
    KoviString* bootloader_version;
    KoviHalSerialHandle* serial_handle;
    KoviEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
};
