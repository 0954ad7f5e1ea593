#pragma once
// The HAL's two start-up phases: the early one on the main stack before the scheduler starts
// (clocks at 4 MHz with the tick counting, peripheral clocks, pins, DMA, the backup domain), the
// full one in the "Init" thread (memory protection, 160 MHz, the peripheral units), and the undoing
// of the early phase before a jump to another image.

#ifdef __cplusplus
extern "C" {
#endif

/// Before the scheduler starts: makes the heap, clocks and interrupt controller usable.
void kovi_hal_init_early(void);
/// On a thread, once the scheduler runs: brings up every peripheral unit; each logs "Init OK".
void kovi_hal_init(void);
/// Undoes the early phase (RTC, resources, DMA, bus, clock).
void kovi_hal_deinit_early(void);

#ifdef __cplusplus
}
#endif
