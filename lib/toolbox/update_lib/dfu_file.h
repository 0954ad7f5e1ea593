#pragma once

#include <applications/services/storage/storage.h>

#include <stddef.h>
#include <stdint.h>

/// Identifiers a DfuSe file's suffix must carry.
typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

/// The work for one flash page (program or compare); false stops the element.
typedef bool (*DfuPageTaskCb
)(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
/// Whether an address may be written; elements outside are skipped.
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;
    void* context;
} DfuUpdateTask;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

/// True when the CRC-32 of the whole open file is 0xFFFFFFFF, i.e. the suffix holds the complement
/// of the CRC-32 of everything before it.
bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context);

/// The number of targets when prefix and suffix are valid, else 0. Leaves the file at its end.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);

/// Runs the page task over every element of `n_targets` targets.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets);

/// Runs the page task over one element whose header has just been read.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, File* dfuf, const ImageElementHeader* header
);
