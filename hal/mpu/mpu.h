#pragma once
// Memory protection: the first megabyte (null-pointer writes and calls) and a guard at the bottom
// of the running thread's stack.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KoviHalMpuRegionNULL = 0,
    KoviHalMpuRegionStack = 1,
} KoviHalMpuRegion;

/// Enables the MPU and protects the first megabyte. Logs "Init OK".
void kovi_hal_mpu_init(void);
/// On with the default memory map kept for privileged code / off.
void kovi_hal_mpu_enable(void);
void kovi_hal_mpu_disable(void);
/// `address` and `size` are multiples of 32. No-access regions are privileged read-only and
/// never executable; read-only regions are read-only for everyone and executable.
void kovi_hal_mpu_protect_no_access(KoviHalMpuRegion region, uint32_t address, uint32_t size);
void kovi_hal_mpu_protect_read_only(KoviHalMpuRegion region, uint32_t address, uint32_t size);
/// Makes 32 bytes at `stack` (rounded up to 64) read-only: the stack guard of the thread that
/// runs. The kernel calls it on every switch.
void kovi_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
