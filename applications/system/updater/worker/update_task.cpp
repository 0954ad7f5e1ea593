/*
 * Applies an update package on a worker thread and turns its progress into one overall percentage
 * and a status text. Parsing the manifest decides which stage groups run and sums their weights.
 * Each later stage report adds the weights of the run stages before it, plus the share of the
 * current one, and every report goes to the registered callback. The first error freezes status
 * and percentage, and its text is looked up from the failing stage and the last percentage
 * reported in it. The worker thread is started once and joined on free, and a stop with return
 * code 0 resets the device.
 */
#include "update_task.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/power/power.h>
#include <hal/version/version.h>

#include <stdlib.h>

#define TAG "UpdWorker"

namespace {

constexpr uint32_t kWorkerStackSize = 5120;
constexpr uint32_t kRestartDelayMs = 10;

/// One row of the error table: a failure in `stage` at a percentage in [percent_min, percent_max].
struct UpdateTaskErrorCodeDescr {
    UpdateTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
};

// Searched in order; the first matching row names the failure. The package check's rows follow the
// percentages it reports before each of its steps.
constexpr UpdateTaskErrorCodeDescr update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

bool group_runs(const UpdateTask* update_task, UpdateTaskStage stage) {
    return (update_task->state.groups & update_task_stage_progress[stage].group) != 0;
}

/// The weights of stages [0, end) that this update runs.
uint32_t points_before(const UpdateTask* update_task, uint32_t end) {
    // Example: in an update with only the firmware group, the rows before the flash write give
    // just the DFU check's 15 points, because the earlier rows weigh 0.
    uint32_t points = 0;
    for (uint32_t stage = 0; stage < end; stage++) {
        if (group_runs(update_task, static_cast<UpdateTaskStage>(stage))) {
            points += update_task_stage_progress[stage].weight;
        }
    }
    return points;
}

uint8_t overall_progress(const UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    const UpdateTaskState& state = update_task->state;
    // Until the manifest sets the total there is nothing to divide by, so reports show 1%.
    if (state.total_progress_points == 0) {
        return 1;
    }
    // Completion and error keep the last computed percentage, so a failure screen shows how far
    // the update got.
    if (stage == UpdateTaskStageCompleted || stage == UpdateTaskStageError) {
        return state.overall_progress;
    }
    // Uses the weight of state.stage, which a stage report has already set, so a plain progress
    // report scales within the current stage. Example: 40% into a stage of weight 5 after 15
    // completed points gives in_stage 2, and with a total of 24 that is (15 + 2) * 100 / 24 = 70.
    const uint32_t in_stage = progress * update_task_stage_progress[state.stage].weight / 100;
    const uint32_t overall =
        (state.completed_stages_points + in_stage) * 100 / state.total_progress_points;
    // A stage percentage above 100 fits in uint8_t and can push the sum past 100, hence the clamp.
    return static_cast<uint8_t>(overall > 100 ? 100 : overall);
}

bool path_is_set(const UpdateManifest* manifest, UpdateManifestPath field) {
    return !kovi_string_empty(updater_manifest_get_path(manifest, field));
}

const char* manifest_path(UpdateTask* update_task, UpdateManifestPath field) {
    return kovi_string_get_cstr(
        updater_manifest_get_path(update_config_get_manifest(update_task->config), field)
    );
}

/// A part the manifest names must be on the card; parts the update does not carry pass.
bool part_present(UpdateTask* update_task, UpdateTaskStageGroup group, UpdateManifestPath field) {
    // Groups absent from this update pass without touching storage. state.groups must already hold
    // the manifest's groups.
    return (update_task->state.groups & group) == 0 ||
           update_task_check_file_exists(update_task, manifest_path(update_task, field));
}

} // namespace

const char* const update_task_stage_descr[UpdateTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// Indexed by stage. A stage adds its weight to the total only when its group runs; the 917 radio
// rows carry the largest shares, 202 and 52.
const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX] = {
    {UpdateTaskStageGroupMisc, 0},
    {UpdateTaskStageGroupPrepare, 0},
    {UpdateTaskStageGroupFirmware, 15},
    {UpdateTaskStageGroupFirmware, 5},
    {UpdateTaskStageGroupFirmware, 4},
    {UpdateTaskStageGroup917Radio, 202},
    {UpdateTaskStageGroup917Radio, 52},
    {UpdateTaskStageGroup917, 98},
    {UpdateTaskStageGroup917, 26},
    {UpdateTaskStageGroupResources, 3},
    {UpdateTaskStageGroupResources, 4},
    {UpdateTaskStageGroupResources, 18},
    {UpdateTaskStageGroupMisc, 1},
    {UpdateTaskStageGroupMisc, 1},
};

UpdateTask* update_task_alloc(void) {
    // malloc leaves the callback fields unset, so update_task_set_progress_cb must run before
    // update_task_start.
    auto* update_task = static_cast<UpdateTask*>(malloc(sizeof(UpdateTask)));
    update_task->state.stage = UpdateTaskStageProgress;
    update_task->state.status = kovi_string_alloc();
    update_task->config = update_config_alloc();
    update_task->storage = static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
    update_task->file = storage_file_alloc(update_task->storage);

    // The thread is only created here; update_task_start runs it, and the state callback receives
    // this task as its context.
    KoviThread* thread = kovi_thread_alloc_ex(
        "UpdateWorker", kWorkerStackSize, update_task_worker_general, update_task
    );
    kovi_thread_set_state_callback(thread, update_task_worker_thread_cb);
    kovi_thread_set_state_context(thread, update_task);
    update_task->thread = thread;
    return update_task;
}

void update_task_free(UpdateTask* update_task) {
    kovi_check(update_task);
    // Joining first means nothing below is freed while the worker thread still runs.
    kovi_thread_join(update_task->thread);
    kovi_thread_free(update_task->thread);
    update_task_close_file(update_task);
    storage_file_free(update_task->file);
    update_config_free(update_task->config);
    kovi_string_free(update_task->state.status);
    kovi_record_close(RECORD_STORAGE);
    free(update_task);
}

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state) {
    kovi_check(update_task);
    update_task->status_change_cb = cb;
    update_task->status_change_cb_state = state;
}

void update_task_start(UpdateTask* update_task) {
    kovi_check(update_task);
    kovi_check(!update_task_is_running(update_task));
    kovi_thread_start(update_task->thread);
}

bool update_task_is_running(const UpdateTask* update_task) {
    kovi_check(update_task);
    return kovi_thread_get_state(update_task->thread) == KoviThreadStateRunning;
}

const UpdateTaskState* update_task_get_state(const UpdateTask* update_task) {
    kovi_check(update_task);
    // Returns the live state, not a copy, so it changes as the worker reports.
    return &update_task->state;
}

void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    kovi_check(update_task);
    kovi_check(stage < UpdateTaskStageMAX);
    UpdateTaskState& state = update_task->state;

    // A plain progress report only moves the percentage within the current stage; status and stage
    // stay as they are.
    if (stage == UpdateTaskStageProgress) {
        state.stage_progress = progress;
    } else {
        KOVI_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
        // Stages past completion are errors. The status is built from the failing stage and its
        // last percentage before state.stage is overwritten. For example, a flash write failing at
        // 40 matches the "Flash write error" row and shows that stage and 40 in brackets.
        if (stage > UpdateTaskStageCompleted) {
            // A later error changes nothing and makes no callback.
            if (state.stage > UpdateTaskStageCompleted) {
                return; // the first error is the one that stays on screen
            }
            kovi_string_printf(
                state.status,
                "%s\n#[%d-%d]",
                update_task_get_error_message(state.stage, state.stage_progress),
                state.stage,
                state.stage_progress
            );
        } else {
            kovi_string_set_str(state.status, update_task_stage_descr[stage]);
        }

        state.stage = stage;
        // Only the working stages move the completed points; completion and error leave them as
        // they were.
        if (stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack) {
            update_task_calc_completed_stages(update_task);
        }
        // On error the percentage stays at the failing value, which the status text already
        // carries.
        if (stage <= UpdateTaskStageCompleted) {
            state.stage_progress = progress;
        }
    }

    state.overall_progress = overall_progress(update_task, stage, progress);

    // Runs on the reporting thread with failed true once any error has been recorded; a null
    // callback makes the report silent.
    if (update_task->status_change_cb != nullptr) {
        update_task->status_change_cb(
            kovi_string_get_cstr(state.status),
            state.overall_progress,
            state.stage > UpdateTaskStageCompleted,
            update_task->status_change_cb_state
        );
    }
}

void update_task_calc_completed_stages(UpdateTask* update_task) {
    kovi_check(update_task);
    update_task->state.completed_stages_points =
        points_before(update_task, update_task->state.stage);
}

const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    // Rows are tried in order, so where ranges overlap the earlier row wins: a DFU check failing
    // at 1% reads "Failed to open DFU file".
    for (const UpdateTaskErrorCodeDescr& row : update_task_error_detail) {
        if (row.stage == stage && percent >= row.percent_min && percent <= row.percent_max) {
            return row.descr;
        }
    }
    // Any stage or percentage that no row covers, such as the manifest stage at 90%, falls back to
    // this text.
    return "Unknown error";
}

UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task) {
    kovi_check(update_task);
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    // The prepare group always runs; each other group runs only when the manifest names a
    // non-empty path for its part.
    uint32_t groups = UpdateTaskStageGroupPrepare;
    if (path_is_set(manifest, UpdateManifestPathDfu)) {
        groups |= UpdateTaskStageGroupFirmware;
    }
    if (path_is_set(manifest, UpdateManifestPath917)) {
        groups |= UpdateTaskStageGroup917;
    }
    if (path_is_set(manifest, UpdateManifestPath917Radio)) {
        groups |= UpdateTaskStageGroup917Radio;
    }
    if (path_is_set(manifest, UpdateManifestPathResources)) {
        groups |= UpdateTaskStageGroupResources;
    }
    return static_cast<UpdateTaskStageGroup>(groups);
}

bool update_task_parse_manifest(UpdateTask* update_task) {
    kovi_check(update_task);
    UpdateTaskState& state = update_task->state;
    // Zeroed points and only the Misc group make every report show 1% until the total is known.
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.total_progress_points = 0;
    state.completed_stages_points = 0;
    state.groups = UpdateTaskStageGroupMisc;
    // Moves the stage to manifest reading. The percentages that follow are the values the error
    // table's manifest rows are keyed on.
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);

    update_task_set_progress(update_task, UpdateTaskStageProgress, 13);
    // A failure here returns with the stage at 13%, which the error table reads as wrong updater
    // hardware.
    if (!kovi_hal_version_do_i_belong_here()) {
        return false;
    }
    KoviString* manifest_path_name = kovi_string_alloc();
    const bool pointer_read =
        update_config_read_pointer_file(update_task->storage, manifest_path_name);
    bool loaded = false;
    if (pointer_read) {
        update_task_set_progress(update_task, UpdateTaskStageProgress, 20);
        loaded =
            update_config_load(update_task->config, kovi_string_get_cstr(manifest_path_name)) ==
            UpdateConfigValidationOK;
    }
    kovi_string_free(manifest_path_name);
    if (!loaded) {
        return false;
    }

    // Groups and total are settled before the presence checks, because part_present reads
    // state.groups.
    update_task_set_progress(update_task, UpdateTaskStageProgress, 50);
    state.groups = update_task_get_task_groups(update_task);
    state.total_progress_points = points_before(update_task, UpdateTaskStageMAX);

    update_task_set_progress(update_task, UpdateTaskStageProgress, 60);
    // Each check reports its percentage first, so a missing part is known by the last value: 60
    // for the DFU image, 70 for the 917 image, and 80 for both the 917 radio image and the
    // resources.
    if (!part_present(update_task, UpdateTaskStageGroupFirmware, UpdateManifestPathDfu)) {
        return false;
    }
    update_task_set_progress(update_task, UpdateTaskStageProgress, 70);
    if (!part_present(update_task, UpdateTaskStageGroup917, UpdateManifestPath917)) {
        return false;
    }
    update_task_set_progress(update_task, UpdateTaskStageProgress, 80);
    if (!part_present(update_task, UpdateTaskStageGroup917Radio, UpdateManifestPath917Radio)) {
        return false;
    }
    update_task_set_progress(update_task, UpdateTaskStageProgress, 80);
    if (!part_present(update_task, UpdateTaskStageGroupResources, UpdateManifestPathResources)) {
        return false;
    }
    update_task_set_progress(update_task, UpdateTaskStageProgress, 100);
    return true;
}

bool update_task_open_file(UpdateTask* update_task, const char* filename) {
    kovi_check(update_task);
    kovi_check(filename);
    // One File handle is reused, so any file still open is closed before the next is opened.
    update_task_close_file(update_task);
    KOVI_LOG_I(TAG, "Opening file: %s", filename);
    // Opens only a file that already exists, for reading; false when it is missing or cannot be
    // opened.
    return storage_file_open(update_task->file, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

void update_task_close_file(UpdateTask* update_task) {
    kovi_check(update_task);
    if (storage_file_is_open(update_task->file)) {
        storage_file_close(update_task->file);
    }
}

bool update_task_check_file_exists(UpdateTask* update_task, const char* filename) {
    kovi_check(update_task);
    kovi_check(filename);
    return storage_file_exists(update_task->storage, filename);
}

void update_task_worker_thread_cb(KoviThread* thread, KoviThreadState state, void* context) {
    (void)context;
    // A stop with return code 0 resets the device after a short delay; any other code leaves the
    // device running.
    if (state == KoviThreadStateStopped && kovi_thread_get_return_code(thread) == 0) {
        kovi_delay_ms(kRestartDelayMs);
        kovi_hal_power_reset();
    }
}
