#pragma once
// The card side of the host-backed SD/MMC operations: identifying the card and moving its blocks.
// sdmmc_host_backed.cpp keeps the card description, `card_alive`, the range check and the log
// lines, and calls these for the rest: sdmmc_host.cpp, the card in the simulated board's slot.

#include "sdmmc.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Identifies the card in the slot into `info`; false when there is none or it does not answer.
bool kovi_hal_sdmmc_card_identify(KoviHalSdInfo* info);

/// Move `count` (at least 1) blocks starting at block `address`, which the caller has checked
/// against the card's size, and return once the transfer is over on the bus; false when the
/// card reports an error.
bool kovi_hal_sdmmc_card_read(uint8_t* buffer, uint32_t address, uint32_t count);
bool kovi_hal_sdmmc_card_write(const uint8_t* buffer, uint32_t address, uint32_t count);

#ifdef __cplusplus
}
#endif
