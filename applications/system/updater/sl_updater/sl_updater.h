#pragma once
// The co-processor's firmware updater: resets the co-processor into its UART boot-loader, walks
// its menu by waiting for fixed prompts and answering with single characters (a faster rate, the
// image type and slot), sends the image with the Kermit sender and waits for the install verdict.
// One run handles one image, on the calling thread's event loop, with a silence watchdog and a
// longer install time-out; the co-processor is reset into normal operation and the port released
// after every run, whatever its outcome.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback
)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

typedef struct SlUpdater SlUpdater;

/// Binds the updater's event loop to the calling thread, which must also make the runs.
SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* instance);

/// Called on the run's thread; null switches reports off.
void sl_updater_set_progress_callback(
    SlUpdater* instance, SlUpdaterProgressCallback callback, void* context
);

/// Sends one image: the radio (network processor) image when `is_stack_image`, else the
/// application image. `baud_throttle` picks the row of the rate table (0: 921600 baud, 1: 460800,
/// 2: 230400, ...). Blocks until the boot-loader gave its verdict or the run failed; true when
/// the image was installed.
bool sl_updater_run(
    SlUpdater* instance,
    const char* firmware_path,
    bool is_stack_image,
    uint8_t install_timeout_seconds,
    uint8_t baud_throttle
);

#ifdef __cplusplus
}
#endif
