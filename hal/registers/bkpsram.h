#pragma once
// The backup SRAM: 2 KiB that keep their contents while the backup domain has power. Firmware
// uses it as plain memory at its address (the simulation maps it there too).

#include <stdint.h>

#define KOVI_BACKUP_SRAM_BASE 0x40036400u
#define KOVI_BACKUP_SRAM_SIZE 2048u

#define KOVI_BACKUP_SRAM ((void*)(uintptr_t)KOVI_BACKUP_SRAM_BASE)
