#pragma once
// The worker's steps and the callbacks it hands to the flash, DFU, co-processor and tar code, for
// the unit and its tests.

#include "update_task.h"

#include <applications/system/updater/sl_updater/sl_updater.h>

#include <stddef.h>
#include <stdint.h>

bool update_task_write_dfu(UpdateTask* update_task);
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image);
bool update_task_handle_resources(UpdateTask* update_task);
/// Removes the files and then the folders the installed resource manifest names; never fails.
void update_task_cleanup_resources(UpdateTask* update_task);

void update_task_file_progress(uint8_t progress, void* context);
bool update_task_flash_program_page(
    uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len
);
bool pdate_task_compare_flash(
    uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len
);
bool check_address_boundaries(size_t address);
void update_task_sl_updater_progress_callback(
    SlUpdaterProgressPhase phase, uint8_t percentage, void* context
);
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);
