/*
 * Validates a DfuSe firmware file and feeds its image elements, one flash page at a time, to a
 * caller's page task. Validation reads the prefix at offset 0, then seeks to the 16-byte suffix at
 * the end; the whole-file CRC is checked separately. Processing seeks back to just after the
 * prefix and walks targets, then each target's element headers, then each element's data. The file
 * position is the state shared by these calls, so each element's data must be consumed or skipped
 * before the next header is read.
 */
#include "dfu_file.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/flash/flash.h>
#include <lib/toolbox/crc32_calc.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#define TAG "DfuFile"

namespace {

// Packed so that one read of sizeof bytes fills every field straight from the file; the
// static_asserts below pin these on-disk sizes.
struct __attribute__((packed)) DfuPrefix {
    char szSignature[5];
    uint8_t bVersion;
    uint32_t DFUImageSize;
    uint8_t bTargets;
};

struct __attribute__((packed)) TargetPrefix {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t _pad[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
};

struct __attribute__((packed)) DfuSuffix {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;
    uint32_t dwCRC;
};

static_assert(sizeof(DfuPrefix) == 11);
static_assert(sizeof(TargetPrefix) == 274);
static_assert(sizeof(ImageElementHeader) == 8);
static_assert(sizeof(DfuSuffix) == 16);

constexpr uint8_t dfu_prefix_version = 1;
constexpr uint16_t dfu_suffix_bcd_dfu = 0x011A;
constexpr uint8_t dfu_suffix_length = sizeof(DfuSuffix);
constexpr uint32_t dfu_file_crc_residue = 0xFFFFFFFF;
// Elements must start on a flash page, so every page task call covers one page from its start.
constexpr uint32_t dfu_element_alignment = 8192;
// Must hold one whole flash page, because dfu_file_run_pages reads up to
// kovi_hal_flash_get_page_size() bytes into it.
constexpr size_t dfu_page_buffer_size = 8192;
// Page numbers reach the page task as uint8_t.
constexpr int16_t dfu_highest_page = UINT8_MAX;

// True only when the whole struct was read; a short read at the end of the file yields false and
// may leave *value partly filled.
template <typename T> bool dfu_file_read_struct(File* file, T* value) {
    return storage_file_read(file, value, sizeof(T)) == sizeof(T);
}

bool dfu_file_prefix_valid(File* dfuf, uint64_t file_size, uint8_t* targets) {
    DfuPrefix prefix;
    if (!dfu_file_read_struct(dfuf, &prefix)) {
        return false;
    }
    *targets = prefix.bTargets;
    // *targets is stored even when the checks fail; the caller then returns 0 and discards it.
    // DFUImageSize counts everything but the suffix, so a 1000-byte file must declare 984.
    return memcmp(prefix.szSignature, "DfuSe", sizeof(prefix.szSignature)) == 0 &&
           prefix.bVersion == dfu_prefix_version &&
           prefix.DFUImageSize == file_size - dfu_suffix_length;
}

bool dfu_file_suffix_valid(File* dfuf, uint64_t file_size, const DfuValidationParams* reference) {
    DfuSuffix suffix;
    // The suffix is the last 16 bytes: for a 1000-byte file it is read from offset 984, leaving
    // the file at its end.
    if (!storage_file_seek(dfuf, static_cast<uint32_t>(file_size - dfu_suffix_length), true) ||
        !dfu_file_read_struct(dfuf, &suffix)) {
        return false;
    }
    return suffix.bLength == dfu_suffix_length && suffix.bcdDFU == dfu_suffix_bcd_dfu &&
           suffix.idVendor == reference->vendor && suffix.idProduct == reference->product &&
           suffix.bcdDevice == reference->device;
}

void dfu_file_report(const DfuUpdateTask* task, uint8_t progress) {
    if (task->progress_cb) {
        task->progress_cb(progress, task->context);
    }
}

/// Hands the element's data to the page task one page at a time; returns the bytes done.
uint32_t dfu_file_run_pages(
    const DfuUpdateTask* task, File* dfuf, const ImageElementHeader* header, uint8_t* page
) {
    const uint32_t size = header->dwElementSize;
    const size_t page_size = kovi_hal_flash_get_page_size();
    uint32_t offset = 0;
    while (offset < size) {
        const size_t wanted = std::min<size_t>(page_size, size - offset);
        // A short read still passes on the bytes it got; zero bytes means the file ended early, so
        // offset stays below size and the caller reports failure.
        const auto got = static_cast<uint16_t>(storage_file_read(dfuf, page, wanted));
        if (got == 0) {
            break;
        }
        const int16_t page_number =
            kovi_hal_flash_get_page_number(header->dwElementAddress + offset);
        // Page numbers outside 0..255 cannot reach the page task as uint8_t, so the element stops
        // here.
        if (page_number < 0 || page_number > dfu_highest_page) {
            break;
        }
        if (!task->task_cb(static_cast<uint8_t>(page_number), page, got)) {
            break;
        }
        offset += got;
        // Percent of this element, computed in 64 bits so offset * 100 cannot wrap. Example: 20000
        // bytes in 8192-byte pages report 40, 81, then 100.
        dfu_file_report(task, static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100 / size));
    }
    return offset;
}

} // namespace

bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context) {
    return crc32_calc_file(dfuf, progress_cb, context) == dfu_file_crc_residue;
}

uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    kovi_check(reference_params);
    if (!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) {
        return 0;
    }
    const uint64_t file_size = storage_file_size(dfuf);
    uint8_t targets = 0;
    // The size check must come first: a file shorter than 27 bytes (prefix plus suffix) would make
    // the suffix seek land before offset 0.
    if (file_size < sizeof(DfuPrefix) + dfu_suffix_length ||
        !dfu_file_prefix_valid(dfuf, file_size, &targets) ||
        !dfu_file_suffix_valid(dfuf, file_size, reference_params)) {
        return 0;
    }
    return targets;
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets) {
    kovi_check(task);
    // Targets start right after the 11-byte prefix, wherever validation left the position.
    if (!storage_file_seek(dfuf, sizeof(DfuPrefix), true)) {
        return false;
    }
    for (uint8_t target = 0; target < n_targets; target++) {
        TargetPrefix target_prefix;
        if (!dfu_file_read_struct(dfuf, &target_prefix)) {
            return true;
        }
        for (uint32_t element = 0; element < target_prefix.dwNbElements; element++) {
            ImageElementHeader header;
            if (!dfu_file_read_struct(dfuf, &header)) {
                return true;
            }
            // Skipped elements keep the loop going: the skip path has already moved past their
            // data, so the next read lands on the following header.
            if (dfu_file_perform_task_for_update_pages(task, dfuf, &header) ==
                UpdateBlockResult_Failed) {
                return false;
            }
        }
    }
    return true;
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, File* dfuf, const ImageElementHeader* header
) {
    kovi_check(task);
    kovi_check(header);
    // Progress restarts at 0 for every element, so a caller sees one 0..100 run per element.
    dfu_file_report(task, 0);

    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    // For example 0x08004000 is a multiple of 8192 and passes, while 0x08001000 fails the element
    // and with it the whole update.
    if (address % dfu_element_alignment != 0) {
        return UpdateBlockResult_Failed;
    }
    // Both the first address and the one just past the last byte must be accepted; either refusal
    // skips the element.
    if (task->address_cb &&
        (!task->address_cb(address) || !task->address_cb(static_cast<size_t>(address) + size))) {
        // Moves forward from the current position past the element's data so the next header can
        // be read.
        storage_file_seek(dfuf, size, false);
        dfu_file_report(task, 100);
        kovi_log_print_format(
            KoviLogLevelWarn,
            TAG,
            "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
            static_cast<unsigned long>(address),
            static_cast<unsigned long>(size)
        );
        return UpdateBlockResult_Skipped;
    }

    auto* page = static_cast<uint8_t*>(malloc(dfu_page_buffer_size));
    kovi_log_print_format(
        KoviLogLevelDebug,
        TAG,
        "Processing update element at 0x%08lX, size %lu",
        static_cast<unsigned long>(address),
        static_cast<unsigned long>(size)
    );
    const uint32_t done = dfu_file_run_pages(task, dfuf, header, page);
    free(page);
    // An empty element (size 0) runs no page task and still counts as OK; any early stop leaves
    // done below size.
    return done == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}
