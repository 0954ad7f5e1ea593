// The worker of the update task: the package check, then one step per part the package carries,
// in a fixed order, each only after the previous one succeeded.

#include "update_task_i.h"

#include <applications/system/updater/sl_updater/sl_updater.h>
#include <core/check.h>
#include <core/log.h>
#include <hal/flash/flash.h>
#include <hal/power/power.h>
#include <lib/toolbox/path.h>
#include <lib/toolbox/tar/tar_archive.h>
#include <lib/toolbox/update_lib/dfu_file.h>
#include <lib/toolbox/update_lib/resources/manifest.h>

#include <string.h>

// Log tag for every message this file writes.
#define TAG "UpdateTask"

// The tar code's file callback gets a single context pointer, so this pairs the task to report to
// with the archive to ask for read progress.
typedef struct {
    UpdateTask* update_task;
    TarArchive* archive;
} TarUnpackProgress;

// The identifiers the suffix of this device's firmware file carries.
static const DfuValidationParams qrl_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

namespace {

// Tries per co-processor image. The attempt index (0, 1, 2) is also passed to sl_updater_run as
// its baud throttle ratio, as the log line shows.
constexpr int kCoprocessorAttempts = 3;
// Install timeouts passed to sl_updater_run: 30 s when the stack (radio) image is written, 15 s
// for the application image.
constexpr uint8_t kRadioInstallTimeoutSeconds = 30;
constexpr uint8_t kApplicationInstallTimeoutSeconds = 15;
// Resources are unpacked under /ext, and the clean-up reads the installed resources' manifest from
// /ext/Manifest.
constexpr char kResourceDestination[] = "/ext";
constexpr char kResourceManifestPath[] = "/ext/Manifest";

// Looks up one of the package's file paths in the manifest held by the task's config, as a C
// string.
const char* manifest_path(UpdateTask* update_task, UpdateManifestPath field) {
    return kovi_string_get_cstr(
        updater_manifest_get_path(update_config_get_manifest(update_task->config), field)
    );
}

// True when `group` is set in `state.groups`, the bit set of the parts this update carries.
bool runs(const UpdateTask* update_task, UpdateTaskStageGroup group) {
    return (update_task->state.groups & group) != 0;
}

// Flash address of a page is base + index × page size, with the index widened to size_t first. For
// example, page 200 with 4096-byte pages is base + 819200.
size_t page_address(uint8_t i_page) {
    return kovi_hal_flash_get_base() + size_t{i_page} * kovi_hal_flash_get_page_size();
}

/// Removes `name` under "/ext"; a failure is logged and passed over, as the clean-up never fails.
void remove_resource(UpdateTask* update_task, const char* name, const char* log_format) {
    KoviString* path = kovi_string_alloc();
    path_concat(kResourceDestination, name, path);
    KOVI_LOG_D(TAG, log_format, kovi_string_get_cstr(path));
    const FS_Error result = storage_common_remove(update_task->storage, kovi_string_get_cstr(path));
    // Only results other than FSE_OK and FSE_EXIST are logged. Neither case changes what the
    // caller sees.
    if (result != FSE_OK && result != FSE_EXIST) {
        KOVI_LOG_E(
            TAG,
            "%s remove failed, cause %s",
            kovi_string_get_cstr(path),
            storage_error_get_desc(result)
        );
    }
    kovi_string_free(path);
}

} // namespace

// Adapter for the DFU code's progress callbacks. The context is the task, and each percentage only
// moves the current stage, so whichever stage was set before the call (validate, write or verify)
// receives it.
void update_task_file_progress(uint8_t progress, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

// Page writer for the write pass. It returns true whatever the HAL did, so a wrong page only shows
// up when pdate_task_compare_flash reads it back in the next pass.
bool update_task_flash_program_page(
    uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len
) {
    KOVI_LOG_D(
        TAG,
        "Programming flash page %u at address 0x%08X with update block of length %u",
        i_page,
        static_cast<unsigned>(page_address(i_page)),
        update_block_len
    );
    kovi_hal_flash_program_page(i_page, update_block, update_block_len);
    return true;
}

// Verify pass: reads flash directly at the page's address and compares its first update_block_len
// bytes with the block from the file. Any difference fails the pass.
bool pdate_task_compare_flash(
    uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len
) {
    const size_t address = page_address(i_page);
    KOVI_LOG_D(
        TAG,
        "Comparing flash page %u at address 0x%08X with update block of length %u",
        i_page,
        static_cast<unsigned>(address),
        update_block_len
    );
    return memcmp(reinterpret_cast<const void*>(address), update_block, update_block_len) == 0;
}

// Accepts addresses from the flash base up to, but not including, the free end address. For
// example, with base 0x08000000 and end 0x08080000, 0x0807FFFF passes and 0x08080000 fails.
bool check_address_boundaries(size_t address) {
    const size_t base = kovi_hal_flash_get_base();
    const size_t end = reinterpret_cast<size_t>(kovi_hal_flash_get_free_end_address());
    KOVI_LOG_D(
        TAG,
        "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X",
        static_cast<unsigned>(address),
        static_cast<unsigned>(base),
        static_cast<unsigned>(end)
    );
    return base <= address && address < end;
}

// Three stages on one open DFU file: CRC and header check, then writing every target, then
// comparing flash with the same targets. Each stage is set before its work, so the file progress
// lands in it, and the first false ends the step.
bool update_task_write_dfu(UpdateTask* update_task) {
    DfuUpdateTask page_task = {
        .task_cb = update_task_flash_program_page,
        .progress_cb = update_task_file_progress,
        .address_cb = check_address_boundaries,
        .context = update_task,
    };

    update_task_set_progress(update_task, UpdateTaskStageValidateDFUImage, 0);
    if (!update_task_open_file(update_task, manifest_path(update_task, UpdateManifestPathDfu))) {
        return false;
    }
    if (!dfu_file_validate_crc(update_task->file, update_task_file_progress, update_task)) {
        return false;
    }
    // Counts the targets whose headers match this device's identifiers. With zero there is nothing
    // to write, so the step fails.
    const uint8_t n_targets = dfu_file_validate_headers(update_task->file, &qrl_dfu_params);
    KOVI_LOG_I(TAG, "DFU targets: %u", n_targets);
    if (n_targets == 0) {
        return false;
    }

    update_task_set_progress(update_task, UpdateTaskStageFlashWrite, 0);
    if (!dfu_file_process_targets(&page_task, update_task->file, n_targets)) {
        return false;
    }

    update_task_set_progress(update_task, UpdateTaskStageFlashValidate, 0);
    // Same page task with only task_cb swapped, so the second pass checks flash page by page
    // against the blocks the first pass wrote.
    page_task.task_cb = pdate_task_compare_flash;
    return dfu_file_process_targets(&page_task, update_task->file, n_targets);
}

// Maps the co-processor updater's phases onto stages. Awaiting install moves a write stage to its
// install stage and then also reports `percentage`. Uploading only reports `percentage`. Every
// other phase is dropped.
void update_task_sl_updater_progress_callback(
    SlUpdaterProgressPhase phase, uint8_t percentage, void* context
) {
    auto* update_task = static_cast<UpdateTask*>(context);
    if (phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
        // Checking the current stage makes a repeated awaiting-install report harmless: once in an
        // install stage, neither branch fires and only the percentage moves.
        if (update_task->state.stage == UpdateTaskStage917RadioWrite) {
            update_task_set_progress(update_task, UpdateTaskStage917RadioInstall, 0);
        } else if (update_task->state.stage == UpdateTaskStage917Write) {
            update_task_set_progress(update_task, UpdateTaskStage917Install, 0);
        }
    } else if (phase != SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        return;
    }
    update_task_set_progress(update_task, UpdateTaskStageProgress, percentage);
}

// `use_stack_image` picks the radio path, the radio stages and the 30 s timeout; otherwise the
// application path, stages and 15 s are used. One updater object serves all three tries.
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image) {
    const char* label = use_stack_image ? "917 NWP" : "917 FW";
    const char* path = manifest_path(
        update_task, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917
    );
    const uint8_t install_timeout_seconds =
        use_stack_image ? kRadioInstallTimeoutSeconds : kApplicationInstallTimeoutSeconds;
    KOVI_LOG_I(TAG, "Starting %s update from: %s", label, path);
    update_task_set_progress(
        update_task, use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write, 0
    );

    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(
        updater, update_task_sl_updater_progress_callback, update_task
    );
    bool flashed = false;
    // Stops at the first successful attempt; after three failures `flashed` stays false.
    for (int attempt = 0; attempt < kCoprocessorAttempts && !flashed; attempt++) {
        KOVI_LOG_I(
            TAG,
            "Attempt %d/%d for %s update (baud_throttle_ratio: %d)",
            attempt + 1,
            kCoprocessorAttempts,
            label,
            attempt
        );
        flashed = sl_updater_run(
            updater, path, use_stack_image, install_timeout_seconds, static_cast<uint8_t>(attempt)
        );
        if (flashed) {
            KOVI_LOG_I(TAG, "%s flashed", label);
        } else {
            KOVI_LOG_W(TAG, "%s update attempt %d failed", label, attempt + 1);
            if (attempt + 1 == kCoprocessorAttempts) {
                KOVI_LOG_E(TAG, "%s update failed after all retries", label);
            }
        }
    }
    // Freed after the loop whatever the outcome, so no return path leaves the updater allocated.
    sl_updater_free(updater);

    // Only a success closes the install stage at 100, so its full weight counts. A failure leaves
    // the stage and percentage where they stopped, which is what the error text later names.
    if (flashed) {
        update_task_set_progress(
            update_task,
            use_stack_image ? UpdateTaskStage917RadioInstall : UpdateTaskStage917Install,
            100
        );
    }
    return flashed;
}

// Two passes over the installed manifest: one counts files and folders for the percentages, then
// removal follows. Without an installed manifest, nothing is removed and no clean-up stage is
// reported.
void update_task_cleanup_resources(UpdateTask* update_task) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    KOVI_LOG_D(TAG, "Cleaning up old manifest");
    if (!resource_manifest_reader_open(reader, kResourceManifestPath)) {
        KOVI_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }

    // Both start at 1 so that the percentages below never divide by zero and stay under 100.
    uint32_t n_dir_entries = 1;
    uint32_t n_file_entries = 1;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        if (entry->type == ResourceManifestEntryTypeDirectory) {
            n_dir_entries++;
        } else if (entry->type == ResourceManifestEntryTypeFile) {
            n_file_entries++;
        }
    }

    // Rewinds after counting so the file pass starts at the first entry. The folder pass then
    // reads back from where the file pass ended.
    resource_manifest_rewind(reader);
    update_task_set_progress(update_task, UpdateTaskStageResourcesFileCleanup, 0);
    uint32_t n_processed = 0;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        if (entry->type != ResourceManifestEntryTypeFile) {
            continue;
        }
        // Post-increment means reports lag one entry. For example, 3 files give n_file_entries 4
        // and reports of 0, 25 and 50.
        update_task_set_progress(
            update_task,
            UpdateTaskStageProgress,
            static_cast<uint8_t>(n_processed++ * 100 / n_file_entries)
        );
        remove_resource(update_task, kovi_string_get_cstr(entry->name), "Removing %s");
    }

    // Backwards from the end, so that a folder's contents go before the folder.
    update_task_set_progress(update_task, UpdateTaskStageResourcesDirCleanup, 0);
    // The counter restarts for folders, which are measured against n_dir_entries.
    n_processed = 0;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_previous(reader)) {
        if (entry->type != ResourceManifestEntryTypeDirectory) {
            continue;
        }
        update_task_set_progress(
            update_task,
            UpdateTaskStageProgress,
            static_cast<uint8_t>(n_processed++ * 100 / n_dir_entries)
        );
        remove_resource(update_task, kovi_string_get_cstr(entry->name), "Removing folder %s");
    }
    resource_manifest_reader_free(reader);
}

// Called by the tar code for each entry. It ignores the entry and reports how much of the archive
// has been read. The +1 keeps the divisor nonzero and the result under 100: 50 of 99 units read
// gives 50·100/100 = 50.
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    auto* unpack_progress = static_cast<TarUnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(unpack_progress->archive, &processed, &total);
    update_task_set_progress(
        unpack_progress->update_task,
        UpdateTaskStageProgress,
        static_cast<uint8_t>(processed * 100 / (total + 1))
    );
    return true;
}

// Old resources are removed only after the new archive has opened. If it does not open, the step
// fails and nothing is removed. The archive is freed on both paths.
bool update_task_handle_resources(UpdateTask* update_task) {
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    bool unpacked = false;
    if (tar_archive_open(
            archive, manifest_path(update_task, UpdateManifestPathResources), TarOpenModeRead
        )) {
        update_task_cleanup_resources(update_task);

        update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);
        // Lives on this frame, which outlasts the unpack call that uses it through the callback.
        TarUnpackProgress unpack_progress = {.update_task = update_task, .archive = archive};
        tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &unpack_progress);
        unpacked = tar_archive_unpack_to(archive, kResourceDestination, nullptr);
    }
    tar_archive_free(archive);
    return unpacked;
}

/// The steps of the package's parts in their order; each runs only when its part is carried.
static bool update_task_run_steps(UpdateTask* update_task) {
    // The manifest step comes first; every later step takes its file path from the manifest.
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    if (!update_task_parse_manifest(update_task)) {
        return false;
    }
    // Order is firmware, radio image, co-processor application, then resources. The first failing
    // step ends the run and leaves later parts untouched.
    if (runs(update_task, UpdateTaskStageGroupFirmware) && !update_task_write_dfu(update_task)) {
        return false;
    }
    if (runs(update_task, UpdateTaskStageGroup917Radio) &&
        !update_task_write_917(update_task, true)) {
        return false;
    }
    if (runs(update_task, UpdateTaskStageGroup917) && !update_task_write_917(update_task, false)) {
        return false;
    }
    if (runs(update_task, UpdateTaskStageGroupResources) &&
        !update_task_handle_resources(update_task)) {
        return false;
    }
    // Reached only when every carried step succeeded.
    update_task_set_progress(update_task, UpdateTaskStageCompleted, 100);
    return true;
}

// Runs the steps, releases the co-processor whatever their result, and only then reports any
// error. The return value, 0 or -1, is the thread's result.
int32_t update_task_worker_general(void* context) {
    kovi_check(context);
    auto* update_task = static_cast<UpdateTask*>(context);
    const bool success = update_task_run_steps(update_task);
    // A failed co-processor step must not leave the co-processor in its boot-loader.
    kovi_hal_power_reset_917(false);
    if (!success) {
        // Reported at 0, but set_progress keeps the first error and names it by the stage and
        // percentage where it happened.
        update_task_set_progress(update_task, UpdateTaskStageError, 0);
        return -1;
    }
    return 0;
}
