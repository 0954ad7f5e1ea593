#pragma once
// The backup block: a small record at the start of the backup SRAM that outlives resets while
// the backup domain has power. It carries the persistent debug flag and the boot mode the
// device's boot code and this image hand each other.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVI_HAL_NVM_MAGIC 0xB00B0005u
#define KOVI_HAL_NVM_VERSION 1u

typedef enum {
    KoviHalNvmFlagDebug = 0,
    KoviHalNvmFlagDetailedFilename = 1,
    KoviHalNvmFlagStorageFormatInternal = 2,
} KoviHalNvmFlag;

typedef enum {
    KoviHalNvmBootModeNormal = 0,
    KoviHalNvmBootModeUpdate = 1,
} KoviHalNvmBootMode;

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

typedef struct {
    NvmHeader header;
    uint32_t flags; ///< one bit per KoviHalNvmFlag
    KoviHalNvmBootMode boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
} NvmData;

/// Switches on the power controller and enables backup-domain writes; a block without the
/// magic and version is reset (all zero, boot mode normal). The debug flag sets the debug
/// connection and the log threshold.
void kovi_hal_nvm_init_early(void);
void kovi_hal_nvm_init(void);

/// `flag` is a KoviHalNvmFlag (checked).
bool kovi_hal_nvm_is_flag_set(KoviHalNvmFlag flag);
KoviHalNvmBootMode kovi_hal_nvm_get_boot_mode(void);

#ifdef __cplusplus
}
#endif
