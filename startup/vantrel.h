#pragma once
// The system's start: the service table, the launcher that starts one thread per entry in table
// order, and the version banner.

#include <core/thread.h>
#include <core/version.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VantrelInternalApplicationFlagDefault = 0,
    VantrelInternalApplicationFlagInsomniaSafe = 1,
} VantrelInternalApplicationFlag;

/// One service: its thread function (given a null context), thread name, application id and
/// stack size. The launcher does not read `flags`.
typedef struct {
    KoviThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    VantrelInternalApplicationFlag flags;
} VantrelInternalApplication;

/// The services in start order.
extern const VantrelInternalApplication VANTREL_SERVICES[];
extern const size_t VANTREL_SERVICES_COUNT;

/// The version banner, the boot mode, the services, then "Startup complete".
void vantrel_init(void);
/// Logs the banner of `version` for `target` ("No build info for %s" without a record).
void vantrel_print_version(const char* target, const Version* version);
/// Starts one thread per table entry, in table order; keeps no handle and waits for none.
void vantrel_init_services(void);

#ifdef __cplusplus
}
#endif
