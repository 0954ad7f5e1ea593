// Any bytes as a DfuSe file: the CRC pass, the header checks and the page walk.

#include "device_info_model.h"
#include "memory_storage.h"

#include <lib/toolbox/update_lib/dfu_file.h>

#include <cstddef>
#include <cstdint>

namespace {

bool accept_page(uint8_t, const uint8_t*, uint16_t length) {
    return length > 0;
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
        dfu_file_validate_headers(file, &reference);
        const DfuUpdateTask task = {
            .task_cb = accept_page,
            .progress_cb = ignore_progress,
            .address_cb = in_flash,
            .context = nullptr};
        dfu_file_process_targets(&task, file, targets);
    }
    storage_file_free(file);
    return 0;
}
