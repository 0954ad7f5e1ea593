/*
 * Keeps a small record in backup SRAM across resets. kovi_hal_nvm_init_early enables backup-domain
 * writes, checks the record's magic and version, rebuilds it if they don't match, and applies the
 * debug flag. The flag and boot-mode getters then read the record in place, so init_early must run
 * before either of them.
 */
#include "nvm.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/debug/debug.h>
#include <hal/registers/bkpsram.h>
#include <hal/registers/pwr.h>
#include <hal/registers/rcc.h>

#include <string.h>

static_assert(sizeof(NvmData) == 24, "the block's layout is shared with the device's boot code");

namespace {

constexpr const char* tag = "KoviHalNvm";

NvmData* nvm() {
    return static_cast<NvmData*>(KOVI_BACKUP_SRAM);
}

void reset_block(NvmData* data) {
    memset(data, 0, sizeof *data);
    data->header.magic = KOVI_HAL_NVM_MAGIC;
    data->header.version = KOVI_HAL_NVM_VERSION;
    data->boot_mode = KoviHalNvmBootModeNormal;
}

} // namespace

void kovi_hal_nvm_init_early(void) {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    PWR->DBPR |= PWR_DBPR_DBP;
    // reset_block may write the block next, so wait until the write-enable bit reads back set.
    while ((PWR->DBPR & PWR_DBPR_DBP) == 0) {
    }
    NvmData* data = nvm();
    // A mismatch in either field clears all flags, which turns debug off below.
    if (data->header.magic != KOVI_HAL_NVM_MAGIC || data->header.version != KOVI_HAL_NVM_VERSION) {
        reset_block(data);
    }
    if (kovi_hal_nvm_is_flag_set(KoviHalNvmFlagDebug)) {
        kovi_hal_debug_enable();
        kovi_log_set_level(KoviLogLevelDebug);
    } else {
        kovi_hal_debug_disable();
        kovi_log_set_level(KoviLogLevelDefault);
    }
}

void kovi_hal_nvm_init(void) {
    KOVI_LOG_I(tag, "Init OK");
}

bool kovi_hal_nvm_is_flag_set(KoviHalNvmFlag flag) {
    kovi_check(flag <= KoviHalNvmFlagStorageFormatInternal);
    // The flag value is a bit number: StorageFormatInternal, which is 2, tests mask 0x4.
    return (nvm()->flags & (1u << flag)) != 0;
}

KoviHalNvmBootMode kovi_hal_nvm_get_boot_mode(void) {
    return nvm()->boot_mode;
}
