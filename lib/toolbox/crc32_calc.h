#pragma once

#include <applications/services/storage/storage.h>

#include <stddef.h>
#include <stdint.h>

typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

/// CRC-32 of IEEE 802.3 continued from `crc`: 0 starts a new checksum, and the result of one call
/// continues over more data when passed to the next.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

/// CRC-32 of a whole open file, read from its start in 512-byte blocks; `progress_cb` (optional)
/// receives the percentage read. The file position is left where reading stopped.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);
