#pragma once
// Device information block: read-only words programmed at the factory.

#include "register.h"

#define KOVI_DEVICE_INFO_FLASH_SIZE_BASE 0x0BFA07A0u

/// Flash size data register. Bits 15..0: the size of the internal flash in KiB (0 and 0xFFFF:
/// unknown). Bits 31..16 do not belong to the register and must be masked.
typedef struct {
    KoviReg32 FLASHSIZE;
} KoviDeviceInfoFlashSizeRegisters;

#define KOVI_DEVICE_INFO_FLASHSIZE_Msk 0xFFFFu

#define DEVICE_INFO_FLASH_SIZE                                                                     \
    ((KoviDeviceInfoFlashSizeRegisters*)kovi_register_block(KOVI_DEVICE_INFO_FLASH_SIZE_BASE))
