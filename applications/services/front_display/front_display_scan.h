#pragma once
// The front display's scanner: TIM5 paces the 24 scan lines (18 us each) and latches the scan
// shift register at each line's end, its update starts TIM8's burst of grey-scale clocks and
// triggers a circular GPDMA1 channel that moves one byte of the scan table into SPI2, which
// shifts it into the scan register. It runs in hardware; the processor only arms the frame-start
// synchronisation.

#include <stdbool.h>
#include <stdint.h>

#include <hal/registers/gpdma.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_SCAN_LINES 24u
/// The scan register's byte that selects no line.
#define FRONT_DISPLAY_SCAN_NO_LINE 0x20u

typedef struct {
    KoviGpdmaLinkWord dma_link_node[2]; // the channel's source, then its own link again
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
} FrontDisplayScan;

/// The scan register's byte of each line with the output enabled.
extern const uint8_t front_display_scan_enabled_table[FRONT_DISPLAY_SCAN_LINES];

/// Sets up the line timer, the grey-scale clock, the scan SPI and the scan channel (enabled,
/// waiting for triggers) with no line selected.
void front_display_scan_init(void);
/// Stops and frees the scan channel; resets the SPI and both timers, switches their clocks off,
/// returns their pins to inputs and disables the line timer's interrupt.
void front_display_scan_deinit(void);
/// Starts the line timer.
void front_display_scan_start(void);
/// Arms the frame start: at the end of the scan cycle under way, the line timer's compare
/// interrupt starts the queued stream.
void front_display_scan_data_sync_enable(void);
/// Selects the lines in scan order from the next line on, or none.
void front_display_scan_output_enable(bool enable);

/// The scanner's single instance, for inspection.
const FrontDisplayScan* front_display_scan_get(void);

#ifdef __cplusplus
}
#endif
