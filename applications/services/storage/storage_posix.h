#pragma once
// The descriptor table of a POSIX-style file interface over the storage service: descriptor
// numbers mapped to File handles. The service creates it empty at start-up; nothing in this image
// fills or reads it.

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Creates the empty table; creating it twice is a programming error.
void storage_posix_api_init(void);

/// The handle behind a descriptor, or null.
File* storage_posix_get_file(uint16_t descriptor);

#ifdef __cplusplus
}
#endif
