/*
 * Start-up of the library.
 */
#ifndef LV_INIT_H
#define LV_INIT_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void lv_init(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif

#endif /* LV_INIT_H */
