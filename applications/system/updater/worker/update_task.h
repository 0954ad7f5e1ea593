#pragma once
// The update task: one worker thread that checks the update package named by the pointer file and
// runs the firmware, co-processor and resource steps it carries, turning each step's (stage,
// percentage) reports into one weighted overall percentage and a status text for its progress
// callback. A successful run restarts the device.

#include <applications/services/storage/storage.h>
#include <core/kovi_string.h>
#include <core/thread.h>
#include <lib/toolbox/update_lib/update_config.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    UpdateTaskStageProgress = 0,
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
} UpdateTaskStage;

/// A bit set of the parts an update carries.
typedef enum : uint8_t {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 1 << 1,
    UpdateTaskStageGroupFirmware = 1 << 2,
    UpdateTaskStageGroup917Radio = 1 << 3,
    UpdateTaskStageGroup917 = 1 << 4,
    UpdateTaskStageGroupResources = 1 << 5,
} UpdateTaskStageGroup;

typedef struct {
    UpdateTaskStageGroup group;
    uint8_t weight; ///< relative duration of the stage
} UpdateTaskStageGroupMap;

/// Status texts and groups with weights, indexed by stage.
extern const char* const update_task_stage_descr[UpdateTaskStageMAX];
extern const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX];

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;
    uint8_t stage_progress;
    KoviString* status;
    UpdateTaskStageGroup groups;
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef void (*updateProgressCb
)(const char* status, const uint8_t overall_progress, bool failed, void* state);

typedef struct {
    UpdateTaskState state;
    UpdateConfig* config;
    KoviThread* thread;
    Storage* storage;
    File* file;
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
} UpdateTask;

UpdateTask* update_task_alloc(void);
/// Waits for the worker to end, then frees everything the task holds.
void update_task_free(UpdateTask* update_task);

/// Sets or, with a null `cb`, clears the progress callback; it runs on the worker thread.
void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state);
/// Starts the worker; the task must not be running.
void update_task_start(UpdateTask* update_task);
bool update_task_is_running(const UpdateTask* update_task);
/// Read without locking: a reader on another thread may see a report half applied.
const UpdateTaskState* update_task_get_state(const UpdateTask* update_task);

/// The one reporting entry point. `UpdateTaskStageProgress` moves only the percentage within the
/// current stage; `UpdateTaskStageError` keeps the first error and names it by the stage and
/// percentage where it happened.
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);

/// Checks the hardware, reads the pointer file and the manifest and checks that every file the
/// manifest names is there; reports its percentages in `UpdateTaskStageReadManifest`.
bool update_task_parse_manifest(UpdateTask* update_task);
UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task);
/// `completed_stages_points` = the weights of the stages before the current one that this update
/// runs.
void update_task_calc_completed_stages(UpdateTask* update_task);
/// The error text for a failure in `stage` at `percent`, "Unknown error" when no row covers it.
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent);

/// Opens `filename` for reading on the task's one file handle, closing what it held.
bool update_task_open_file(UpdateTask* update_task, const char* filename);
void update_task_close_file(UpdateTask* update_task);
bool update_task_check_file_exists(UpdateTask* update_task, const char* filename);

/// The worker thread's body (update_task_general): 0 when the whole update succeeded, -1 when not.
int32_t update_task_worker_general(void* context);
/// The worker thread's state callback: restarts the device 10 ms after a successful run ends.
void update_task_worker_thread_cb(KoviThread* thread, KoviThreadState state, void* context);

#ifdef __cplusplus
}
#endif
