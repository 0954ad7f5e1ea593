#pragma once
// Event flags: 24 usable bits with wait-any, wait-all and clear-on-exit.

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviEventFlag KoviEventFlag;

/// A completion lock is an event flag used once: the executor sets bit 0 when done.
typedef KoviEventFlag* KoviApiLock;
#define KOVI_API_LOCK_EVENT (1U << 0)

KoviEventFlag* kovi_event_flag_alloc(void);
void kovi_event_flag_free(KoviEventFlag* instance);
uint32_t kovi_event_flag_set(KoviEventFlag* instance, uint32_t flags);
uint32_t kovi_event_flag_clear(KoviEventFlag* instance, uint32_t flags);
uint32_t kovi_event_flag_get(KoviEventFlag* instance);
uint32_t
kovi_event_flag_wait(KoviEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
