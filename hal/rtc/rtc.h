#pragma once
// Real-time clock: the calendar on the LSE crystal in the backup domain, started once on a
// first start and kept across resets while the backup supply lasts.

#include <stdint.h>

#include <lib/datetime/datetime.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Unless the RTC already runs on LSE: reset the backup domain, start LSE at the lowest drive
/// and select it as the RTC's clock. Then enable the RTC and its bus clock.
void kovi_hal_rtc_init_early(void);
/// Switches the RTC's bus clock off; the RTC itself keeps counting in the backup domain.
void kovi_hal_rtc_deinit_early(void);
/// 24-hour format, 1 Hz prescalers, wake-up timer and tamper detection off. On a first start
/// (backup register 0 not 0x10F1) the calendar is set to 2025-01-01 00:00:00, a Wednesday.
/// Backup-domain writes must be enabled (kovi_hal_nvm_init_early does it).
void kovi_hal_rtc_init(void);

/// The calendar now. Thread context only; `datetime` non-null.
void kovi_hal_rtc_get_datetime(DateTime* datetime);
/// Sets the calendar. Thread context only; `datetime` non-null and a real date and time in
/// 2000..2099 with a weekday 1 (Monday) to 7.
void kovi_hal_rtc_set_datetime(DateTime* datetime);
/// Seconds since 1970-01-01 00:00:00 of the calendar now.
uint32_t kovi_hal_rtc_get_timestamp(void);
/// Waits until the shadow registers hold the calendar again (at once when they are bypassed).
void kovi_hal_rtc_sync_shadow(void);

#ifdef __cplusplus
}
#endif
