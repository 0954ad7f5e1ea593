#pragma once
// The record registry: a service publishes its main object under a fixed name and any thread
// opens it by that name. Opening blocks until the record exists, so services may start in any
// order without further start-up synchronisation. Records are never destroyed.

#ifdef __cplusplus
extern "C" {
#endif

/// Creates the registry. Called once at start-up, before any record is used.
void kovi_record_init(void);

/// Publishes `data` under `name`, waking every thread waiting to open it. A name is created once.
void kovi_record_create(const char* name, void* data);

/// Returns the object published under `name`, waiting for its creation without limit. Not from an
/// interrupt handler.
void* kovi_record_open(const char* name);

/// Gives back one open of `name`.
void kovi_record_close(const char* name);

#ifdef __cplusplus
}
#endif
