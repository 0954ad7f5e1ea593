#pragma once
// SD/MMC host: card bring-up, identity and 512-byte block transfers. The storage service brings
// the card up once at start-up; afterwards only the file system calls in, always from the storage
// thread.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KoviHalSdVersion1 = 0,
    KoviHalSdVersion2 = 1,
} KoviHalSdVersion;

typedef enum {
    KoviHalSdTypeSC = 0,
    KoviHalSdTypeHCXC = 1,
    KoviHalSdTypeMMCLowCapacity = 2,
    KoviHalSdTypeMMCHighCapacity = 3,
} KoviHalSdType;

typedef enum {
    KoviHalSdSpeedNormal = 0,
    KoviHalSdSpeedHigh = 1,
    KoviHalSdSpeedUltraHigh = 2,
} KoviHalSdSpeed;

/// Error bits of a command or transfer (they also appear in the "0x%08x" log lines).
typedef enum {
    KoviHalSdErrorNone = 0,
    KoviHalSdErrorDataCrcFail = 0x2,
    KoviHalSdErrorDataTimeout = 0x8,
    KoviHalSdErrorTxUnderrun = 0x10,
    KoviHalSdErrorRxOverrun = 0x20,
    KoviHalSdErrorAddrMisaligned = 0x40,
    KoviHalSdErrorBlockLenErr = 0x80,
    KoviHalSdErrorEraseSeqErr = 0x100,
    KoviHalSdErrorBadEraseParam = 0x200,
    KoviHalSdErrorWriteProtViolation = 0x400,
    KoviHalSdErrorLockUnlockFailed = 0x800,
    KoviHalSdErrorComCrcFailed = 0x1000,
    KoviHalSdErrorIllegalCmd = 0x2000,
    KoviHalSdErrorCardEccFailed = 0x4000,
    KoviHalSdErrorCcErr = 0x8000,
    KoviHalSdErrorGeneralUnknownErr = 0x10000,
    KoviHalSdErrorStreamReadUnderrun = 0x20000,
    KoviHalSdErrorStreamWriteOverrun = 0x40000,
    KoviHalSdErrorCidCsdOverwrite = 0x80000,
    KoviHalSdErrorWpEraseSkip = 0x100000,
    KoviHalSdErrorCardEccDisabled = 0x200000,
    KoviHalSdErrorEraseReset = 0x400000,
    KoviHalSdErrorAkeSeqErr = 0x800000,
    KoviHalSdErrorInvalidVoltRange = 0x1000000,
    KoviHalSdErrorAddrOutOfRange = 0x2000000,
    KoviHalSdErrorRequestNotApplicable = 0x4000000,
    KoviHalSdErrorParam = 0x8000000,
    KoviHalSdErrorUnsupportedFeature = 0x10000000,
    KoviHalSdErrorBusy = 0x20000000,
    KoviHalSdErrorDma = 0x40000000,
    KoviHalSdErrorTimeout = 0x80000000u,
} KoviHalSdError;

/// The card as the host identified it.
typedef struct {
    uint32_t logical_block_count; // blocks of 512 bytes
    uint32_t logical_block_size;  // always 512
    KoviHalSdVersion version;
    KoviHalSdType type;
    KoviHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];       // 2 characters and a terminator
    char product_name[6]; // 5 characters and a terminator
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} KoviHalSdInfo;

/// Called once during HAL start-up. With `have_rtos` the transfer wait would block on an event
/// flag; without it (as in this system) it polls. Clears `card_alive`; logs "Init OK".
void kovi_hal_sdmmc_init(bool have_rtos);

/// Full card bring-up; true (and the card alive) on success.
bool kovi_hal_sdmmc_init_card(void);

/// Moves `count` blocks starting at block `address`. A count of 0 succeeds at once; a range past
/// the card's last block is refused with "Address out of range" and leaves the card alive; any
/// other failure marks the card dead until the next bring-up.
bool kovi_hal_sdmmc_read_blocks(
    uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
);
bool kovi_hal_sdmmc_write_blocks(
    const uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
);

/// Copies the card description (zeroes until a card was brought up). Always true.
bool kovi_hal_sdmmc_get_card_info(KoviHalSdInfo* info);

/// Whether the card is up: set by a successful bring-up, cleared by any failed transfer.
bool kovi_hal_sd_alive(void);

#ifdef __cplusplus
}
#endif
