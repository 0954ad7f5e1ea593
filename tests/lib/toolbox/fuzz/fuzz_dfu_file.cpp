// Any bytes as a DfuSe file: the CRC pass, the header checks and the page walk. Every page handed
// to the page task is a run of the file's own bytes, read forwards, no longer than a flash page,
// and never taken from the file prefix or the first target prefix and element header.

#include "device_info_model.h"
#include "memory_storage.h"

#include <hal/flash/flash.h>
#include <lib/toolbox/update_lib/dfu_file.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kFilePrefixBytes = 11;
constexpr size_t kTargetPrefixBytes = 274;

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// The file under walk, for the page task, which has no context of its own.
struct Walk {
    File* file;
    const uint8_t* data;
    size_t size;
    uint64_t read_up_to; // the end of the last page handed over
};
Walk walk;

bool check_page(uint8_t, const uint8_t* page, uint16_t length) {
    require(length > 0 && length <= kovi_hal_flash_get_page_size());
    // The page is what was just read: it ends at the file position.
    const uint64_t end = storage_file_tell(walk.file);
    require(end <= walk.size && end >= length);
    const uint64_t start = end - length;
    require(start >= kFilePrefixBytes + kTargetPrefixBytes + sizeof(ImageElementHeader));
    require(start >= walk.read_up_to);
    require(memcmp(walk.data + start, page, length) == 0);
    walk.read_up_to = end;
    return true;
}

void ignore_progress(uint8_t, void*) {}

bool in_flash(size_t address) {
    return address >= 0x08000000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::DeviceInfo chip(4096);
    static const DfuValidationParams reference = {
        .vendor = 0x0483, .product = 0xDF11, .device = 0xFFFF};
    memory_storage::clear();
    memory_storage::put_file("/ext/fw.dfu", data, size);
    File* file = storage_file_alloc(memory_storage::storage());
    if (storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING)) {
        dfu_file_validate_crc(file, ignore_progress, nullptr);
        // Walk whatever the prefix claims, whether or not the file is valid.
        const uint8_t targets = size > 10 ? data[10] : 0;
        const uint8_t valid_targets = dfu_file_validate_headers(file, &reference);
        require(valid_targets == 0 || valid_targets == targets);
        walk = Walk{file, data, size, 0};
        const DfuUpdateTask task = {
            .task_cb = check_page,
            .progress_cb = ignore_progress,
            .address_cb = in_flash,
            .context = nullptr};
        dfu_file_process_targets(&task, file, targets);
    }
    storage_file_free(file);
    return 0;
}
