// SD/MMC host driver on SDMMC1: bring-up of an eMMC device or, failing that, an SD card, their
// identity and capacity, and 512-byte block transfers by the host's internal DMA, finished by
// its interrupt.

#include "sdmmc.h"
#include "sdmmc_commands.h"
#include "sdmmc_registers.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/gpio/gpio.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/cortex_core.h>
#include <hal/registers/rcc.h>
#include <hal/registers/sdmmc_host.h>

#include <cinttypes>
#include <cstring>

using namespace sdmmc;

namespace {

constexpr const char* kTag = "KoviHalSDMMC";

// The size of every transfer block and the block length restored by CMD16 after the register
// reads.
constexpr uint32_t kBlockSize = 512;
// Wait after the host clock starts and before the first command; init_card sleeps 135000 µs.
constexpr uint32_t kPowerUpMs = 135;
constexpr uint32_t kIdentificationClockHz = 800000; // divider base: a 400 kHz bus
constexpr uint32_t kDefaultSpeedBusHz = 25000000;   // an SD card's limit without a speed switch
constexpr uint32_t kMmcHighSpeedHz = 52000000;
constexpr uint32_t kMmcHighSpeedDividerBaseHz = 104000000;
constexpr uint32_t kBringUpWaitUs = 5000000;
constexpr uint32_t kPowerUpAttempts = 65535;
constexpr uint32_t kReadyPolls = 65535;

constexpr uint32_t kMmcOcrArgument = 0xC0FF8000;  // sector mode, 2.7 to 3.6 V
// OCR bits 24..31 must equal exactly 0xC0: with OCR 0xC0FF8080 the device is high capacity, while
// 0x80FF8080 (busy done, byte mode) gives low capacity.
constexpr uint32_t kMmcHighCapacityOcr = 0xC0;    // OCR bits 24..31 of a sector-mode device
constexpr uint32_t kMmcRelativeAddress = 2;       // the host assigns an eMMC's address
constexpr uint32_t kSdInterfaceCondition = 0x1AA; // 2.7 to 3.6 V, check pattern 0xAA
constexpr uint32_t kSdOcrArgument = 0xC1100000;   // 3.2-3.3 V, high capacity, 1.8 V request
constexpr uint32_t kOcrPowerUpDone = 1u << 31;
constexpr uint32_t kOcrCardCapacity = 1u << 30;
// The ACMD6 argument that selects a 4-bit bus on an SD card.
constexpr uint32_t kSdWideBusArgument = 2;

constexpr uint32_t kStatusCardLocked = 1u << 25;
constexpr uint32_t kStatusReadyForData = 1u << 8;
constexpr uint32_t kStatusSwitchError = 1u << 7;
// The card state occupies status bits 9..12: a status of 0x900 gives (0x900 >> 9) & 0xF = 4, the
// transfer state, with ready-for-data (bit 8) also set.
constexpr uint32_t kStatusStateShift = 9;
constexpr uint32_t kStatusStateMask = 0xF;

// Builds the CMD6 argument as access << 24 | index << 16 | value << 8; writing value 1 to field F
// gives 0x03000000 | F << 16 | 0x100.
constexpr uint32_t kMmcSwitchWriteByte = 3;
constexpr uint8_t kMmcBusWidth4 = 1;
// The BUS_WIDTH value for a 4-bit DDR bus; value 1 is 4-bit single data rate.
constexpr uint8_t kMmcBusWidth4Ddr = 5;
constexpr uint8_t kMmcDeviceTypeHighSpeed52 = 1u << 1;
constexpr uint8_t kMmcDeviceTypeDdr52 = 1u << 2;

// The data-end flag plus the four data errors. They are unmasked per chunk only after the command
// response is taken, and masked again by the handler, abandon_transfer and transfer_blocks.
constexpr uint32_t kDataInterrupts = SDMMC_STA_DATAEND | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT |
                                     SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR;

// Values 1..8 come from the status bits; 255 is never reported by a card. card_state returns it
// when CMD13 fails, so the wait loops keep polling until their deadline.
enum SdCardState : uint32_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
};

// Some numbers repeat: 8 is CMD8 for both SD and eMMC, with different meanings, and SdSetBusWidth
// and SdStatus are application commands that must follow ApplicationCommand.
enum SdMmcCommand : uint8_t {
    GoIdleState = 0,
    SendOpCond = 1,
    AllSendCid = 2,
    SetRelativeAddress = 3,
    Switch = 6,
    SelectCard = 7,
    SendInterfaceCondition = 8, // SD
    SendExtCsd = 8,             // eMMC
    SendCsd = 9,
    StopTransmission = 12,
    SendStatus = 13,
    SetBlockLength = 16,
    ReadSingleBlock = 17,
    ReadMultipleBlock = 18,
    WriteSingleBlock = 24,
    WriteMultipleBlock = 25,
    ApplicationCommand = 55,
    SdSetBusWidth = 6,
    SdStatus = 13,
    SdSendOpCond = 41,
    SendScr = 51,
};

// State of the single card. It is reset to {} before each bring-up attempt; card_alive is set only
// after a bring-up succeeds and is cleared when a transfer fails.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    KoviHalSdInfo info;
    uint32_t card_rca;
    bool card_alive;
    CardExtendedCSDRegister ext_csd;
};

SdMmc sdmmc1;

// Bit flags. Enabled tells the handler that a transfer belongs to it, and the Multi bits make it
// send CMD12 when the data ends.
enum SdMmcDmaState : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};

enum SdMmcDmaEvent : uint32_t {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
};

// Shared by the thread and the handler, which writes error and event_flags while the thread reads
// them. With event null (no RTOS), events go to the polled event_flags word instead.
struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    uint32_t state;
    volatile uint32_t error;
    KoviEventFlag* event;
    volatile uint32_t event_flags;
};

SdMmcDmaContext dma_context;

// ---- Host set-up -------------------------------------------------------------------------------

void configure_pins() {
    const GpioPin* const pins[] = {
        &gpio_sd_card_d0,
        &gpio_sd_card_d1,
        &gpio_sd_card_d2,
        &gpio_sd_card_d3,
        &gpio_sd_card_ck,
        &gpio_sd_card_cmd,
    };
    for (const GpioPin* pin : pins) {
        kovi_hal_gpio_init_ex(
            pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12SDMMC1
        );
    }
}

void enable_host_clock() {
    // The host's kernel clock is selected before its bus clock is enabled.
    RCC->CCIPR2 |= RCC_CCIPR2_SDMMCSEL;
    kovi_hal_bus_enable(KoviHalBusSDMMC1);
}

/// Waits on the cycle counter, sleeping between looks at it. The storage service brings the card
/// up within its start-up, which runs until it is done before the next service starts, so the
/// wait keeps the processor rather than handing it to lower-priority threads.
void sleep_us(uint64_t microseconds) {
    Deadline deadline(microseconds);
    while (!deadline.expired()) {
        kovi_core_wait_for_interrupt();
    }
}

// Returns the field in place, unshifted, so it compares directly with SDMMC_CLKCR_WIDBUS_1 and
// tests against zero.
uint32_t clock_divider_field() {
    return SDMMC1->CLKCR & SDMMC_CLKCR_CLKDIV_Msk;
}

uint32_t bus_width_field() {
    return SDMMC1->CLKCR & SDMMC_CLKCR_WIDBUS_Msk;
}

/// 1-bit bus at 400 kHz, hardware flow control, then power on and the 74 clocks the card needs
/// before its first command.
void low_speed_start(uint32_t clock) {
    // With a 160 MHz kernel clock, divider = 160000000 / 800000 = 200, the bus runs at 160 MHz /
    // (2 × 200) = 400 kHz, and 74 clocks last 74000000 / 400000 = 185 µs.
    const uint32_t divider = clock / kIdentificationClockHz;
    // Power goes off and on again, so the SD attempt after a failed eMMC attempt starts from a
    // freshly powered card.
    SDMMC1->POWER = SDMMC_POWER_PWRCTRL_OFF;
    SDMMC1->CLKCR = divider | SDMMC_CLKCR_WIDBUS_1 | SDMMC_CLKCR_HWFC_EN;
    SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
    kovi_hal_cortex_delay_us(74000000 / (clock / (2 * divider)));
}

/// The fast bus: `width` and `divider` with power saving and hardware flow control.
void set_bus(uint32_t width, uint32_t divider) {
    // Overwrites the whole CLKCR, which clears the DDR bit, so the caller must pass the width it
    // wants to keep.
    SDMMC1->CLKCR = divider | width | SDMMC_CLKCR_PWRSAV | SDMMC_CLKCR_HWFC_EN;
}

/// An SD card stays in default-speed mode (no speed switch is made), so its bus runs at the
/// fastest kernel clock division within 25 MHz: 20 MHz from 160 MHz.
uint32_t sd_bus_divider(uint32_t clock) {
    // A divider of 0 passes a kernel clock of 25 MHz or less through undivided. Otherwise it
    // rounds up: (160000000 + 49999999) / 50000000 = 4, so the bus runs at 160 / 8 = 20 MHz.
    if (clock <= kDefaultSpeedBusHz) {
        return 0;
    }
    return (clock + 2 * kDefaultSpeedBusHz - 1) / (2 * kDefaultSpeedBusHz);
}

// ---- Card status
// ---------------------------------------------------------------------------------

uint32_t set_block_length(uint32_t length) {
    // On failure the host flags are cleared before returning, so the next command does not see
    // stale ones.
    const uint32_t error = send_command(SetBlockLength, length, Response::R1);
    if (error != KoviHalSdErrorNone) {
        clear_all_flags();
        KOVI_LOG_E(kTag, "SDMMC_CmdBlockLength failed with error 0x%08" PRIx32, error);
    }
    return error;
}

uint32_t send_status(uint32_t* status) {
    // The RCA goes in the upper 16 bits. On success, *status receives the card's R1 status word.
    const uint32_t error = send_command(SendStatus, sdmmc1.card_rca << 16, Response::R1);
    if (error != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "SDMMC_CmdSendStatus failed with error 0x%08" PRIx32, error);
        KOVI_LOG_E(kTag, "sdmmc_send_status failed with error 0x%08" PRIx32, error);
        return error;
    }
    *status = short_response();
    return KoviHalSdErrorNone;
}

uint32_t card_state() {
    uint32_t status = 0;
    if (send_status(&status) != KoviHalSdErrorNone) {
        return SdCardStateError;
    }
    return (status >> kStatusStateShift) & kStatusStateMask;
}

// Polls CMD13 without sleeping. The deadline is checked only after a non-transfer answer, so a
// card already in the transfer state returns at once.
bool wait_for_transfer_state(uint64_t limit_us) {
    Deadline deadline(limit_us);
    while (card_state() != SdCardStateTransfer) {
        if (deadline.expired()) {
            KOVI_LOG_E(kTag, "sdmmc_get_card_state failed");
            return false;
        }
    }
    return true;
}

// ---- eMMC bring-up
// -------------------------------------------------------------------------------

uint32_t mmc_power_on() {
    // CMD0 has no response, so its result is ignored.
    send_command(GoIdleState, 0, Response::None);
    for (uint32_t attempt = 0; attempt < kPowerUpAttempts; ++attempt) {
        // CMD1 is repeated until the busy bit 31 is set. A device that does not answer is taken as
        // not being eMMC, and the caller then tries an SD card.
        if (send_command(SendOpCond, kMmcOcrArgument, Response::R3) != KoviHalSdErrorNone) {
            return KoviHalSdErrorUnsupportedFeature;
        }
        const uint32_t ocr = short_response();
        if ((ocr & kOcrPowerUpDone) != 0) {
            if ((ocr >> 24) == kMmcHighCapacityOcr) {
                KOVI_LOG_D(kTag, "Found high capacity MMC");
                sdmmc1.info.type = KoviHalSdTypeMMCHighCapacity;
            } else {
                KOVI_LOG_D(kTag, "Found low capacity MMC");
                sdmmc1.info.type = KoviHalSdTypeMMCLowCapacity;
            }
            return KoviHalSdErrorNone;
        }
    }
    // All attempts have been used without the device finishing power-up.
    return KoviHalSdErrorInvalidVoltRange;
}

uint32_t read_ext_csd() {
    // Reads the 512-byte EXT_CSD with a data transfer. It needs the device selected, and it is
    // read again after every power-class switch.
    return read_register_data(SendExtCsd, 0, sdmmc1.ext_csd.bytes, sizeof(sdmmc1.ext_csd.bytes));
}

/// The capacity and identity of an SD card or eMMC from its registers.
void describe_card(const Register128 csd, const Register128 cid) {
    // For a high-capacity eMMC the block count comes from EXT_CSD, so both the type and ext_csd
    // must be set before this call. A type outside the four cases stops the system.
    sdmmc1.csd = decode_csd(csd);
    KoviHalSdInfo& info = sdmmc1.info;
    info.logical_block_size = kBlockSize;
    switch (info.type) {
    case KoviHalSdTypeSC:
    case KoviHalSdTypeMMCLowCapacity:
        info.logical_block_count = standard_capacity_blocks(sdmmc1.csd);
        break;
    case KoviHalSdTypeHCXC:
        info.logical_block_count = high_capacity_blocks(sdmmc1.csd);
        break;
    case KoviHalSdTypeMMCHighCapacity:
        info.logical_block_count = ext_csd_sector_count(sdmmc1.ext_csd);
        break;
    default:
        kovi_crash("Unknown SD/MMC type");
    }
    if (info.type == KoviHalSdTypeSC || info.type == KoviHalSdTypeHCXC) {
        decode_sd_cid(cid, &info);
    } else {
        // The eMMC CID decoding depends on the EXT_CSD revision byte.
        decode_mmc_cid(cid, sdmmc1.ext_csd.bytes[ExtCsdRevision], &info);
    }
}

uint32_t mmc_init_card() {
    Register128 cid;
    Register128 csd;
    uint32_t status = 0;
    // The order is CID, then the host-chosen RCA, then CSD while in standby, then select into the
    // transfer state, and only then EXT_CSD, which needs a selected device. Each chained condition
    // stops at the first non-zero error and returns it.
    uint32_t error = send_command(AllSendCid, 0, Response::R2);
    if (error != KoviHalSdErrorNone) {
        return error;
    }
    long_response(cid);
    sdmmc1.card_rca = kMmcRelativeAddress;
    if ((error = send_command(SetRelativeAddress, sdmmc1.card_rca << 16, Response::R1)) != 0 ||
        (error = send_command(SendCsd, sdmmc1.card_rca << 16, Response::R2)) != 0) {
        return error;
    }
    long_response(csd);
    if ((error = send_command(SelectCard, sdmmc1.card_rca << 16, Response::R1b)) != 0 ||
        (error = send_status(&status)) != 0 || (error = read_ext_csd()) != 0) {
        return error;
    }
    describe_card(csd, cid);
    // A final status check confirms that the device still answers after the EXT_CSD transfer.
    return send_status(&status);
}

uint32_t mmc_switch(uint8_t field, uint8_t value) {
    const uint32_t argument =
        (kMmcSwitchWriteByte << 24) | (uint32_t{field} << 16) | (uint32_t{value} << 8);
    // CMD6 is followed by CMD13 polls until ready-for-data is set. Status bit 7 then turns success
    // into GeneralUnknownErr, and running out of 65535 polls gives Busy.
    uint32_t error = send_command(Switch, argument, Response::R1b);
    if (error != KoviHalSdErrorNone) {
        return error;
    }
    uint32_t status = 0;
    for (uint32_t poll = 0; poll < kReadyPolls; ++poll) {
        if ((error = send_status(&status)) != KoviHalSdErrorNone) {
            return error;
        }
        if ((status & kStatusReadyForData) != 0) {
            return (status & kStatusSwitchError) != 0 ? KoviHalSdErrorGeneralUnknownErr
                                                      : KoviHalSdErrorNone;
        }
    }
    return KoviHalSdErrorBusy;
}

/// Moves the device to its power class for a 4-bit bus in the mode whose class `field` holds
/// (the low nibble is the 4-bit bus's class), when it is in another one.
uint32_t mmc_adjust_power_class(uint8_t field) {
    // If the class byte is 0x52, wanted is 2; the switch is skipped when POWER_CLASS's low nibble
    // already reads 2.
    const uint8_t wanted = sdmmc1.ext_csd.bytes[field] & 0x0F;
    if ((sdmmc1.ext_csd.bytes[ExtCsdPowerClass] & 0x0F) == wanted) {
        return KoviHalSdErrorNone;
    }
    const uint32_t error = mmc_switch(ExtCsdPowerClass, wanted);
    // After a switch, EXT_CSD is read again so the cached copy matches the device.
    return error != KoviHalSdErrorNone ? error : read_ext_csd();
}

uint8_t mmc_device_type() {
    return sdmmc1.ext_csd.bytes[ExtCsdDeviceType];
}

uint32_t mmc_wide_bus() {
    // The power class for 52 MHz is used only when the device supports high speed at 52 MHz;
    // otherwise the 26 MHz class applies.
    const uint8_t class_field = (mmc_device_type() & kMmcDeviceTypeHighSpeed52) != 0
                                    ? ExtCsdPowerClass52At360
                                    : ExtCsdPowerClass26At360;
    uint32_t error = mmc_adjust_power_class(class_field);
    if (error == KoviHalSdErrorNone) {
        error = mmc_switch(ExtCsdBusWidth, kMmcBusWidth4);
    }
    if (error == KoviHalSdErrorNone) {
        // The host width changes only after the device has accepted the 4-bit bus, so both sides
        // change together.
        SDMMC1->CLKCR = (SDMMC1->CLKCR & ~SDMMC_CLKCR_WIDBUS_Msk) | SDMMC_CLKCR_WIDBUS_4;
    }
    return error;
}

uint32_t mmc_enable_high_speed(uint32_t clock) {
    const uint32_t error = mmc_switch(ExtCsdHsTiming, 1);
    if (error == KoviHalSdErrorNone) {
        // Above 52 MHz the divider is clock / 104 MHz + 1: 160 MHz gives 2, which is 160 / (2 × 2)
        // = 40 MHz. At 52 MHz or below the clock passes through undivided.
        const uint32_t divider =
            clock > kMmcHighSpeedHz ? clock / kMmcHighSpeedDividerBaseHz + 1 : 0;
        set_bus(bus_width_field(), divider);
    }
    return error;
}

uint32_t mmc_enable_ddr() {
    uint32_t error = mmc_adjust_power_class(ExtCsdPowerClassDdr52At360);
    if (error == KoviHalSdErrorNone) {
        // BUS_WIDTH 5 selects 4-bit DDR. It follows the DDR power class and, in mmc_config_speed,
        // the high-speed switch.
        error = mmc_switch(ExtCsdBusWidth, kMmcBusWidth4Ddr);
    }
    if (error == KoviHalSdErrorNone) {
        SDMMC1->CLKCR |= SDMMC_CLKCR_DDR;
    }
    return error;
}

uint32_t mmc_config_speed(uint32_t clock) {
    const uint8_t device_type = mmc_device_type();
    // The DDR path needs a bus wider than 1 bit and DDR52 support. DDR is then enabled only if
    // high speed leaves a non-zero divider, so a kernel clock of 52 MHz or less gets high speed
    // without DDR.
    if (bus_width_field() != SDMMC_CLKCR_WIDBUS_1 && (device_type & kMmcDeviceTypeDdr52) != 0) {
        uint32_t error = mmc_enable_high_speed(clock);
        if (error == KoviHalSdErrorNone && clock_divider_field() != 0) {
            error = mmc_enable_ddr();
        }
        return error;
    }
    if ((device_type & kMmcDeviceTypeHighSpeed52) != 0) {
        return mmc_enable_high_speed(clock);
    }
    // A device that supports neither mode keeps the clock from low_speed_start, with only the
    // width changed.
    return KoviHalSdErrorNone;
}

bool init_mmc(uint32_t clock) {
    low_speed_start(clock);
    uint32_t error = mmc_power_on();
    if (error != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sdmmc_mmc_power_on failed with error 0x%08" PRIx32, error);
        KOVI_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    error = mmc_init_card();
    if (error == KoviHalSdErrorNone) {
        error = set_block_length(kBlockSize);
    }
    if (error != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sdmmc_mmc_init_card failed with error 0x%08" PRIx32, error);
        KOVI_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    if (mmc_wide_bus() != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    if (mmc_config_speed(clock) != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    if (!wait_for_transfer_state(kBringUpWaitUs)) {
        KOVI_LOG_E(kTag, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// ---- SD bring-up
// ---------------------------------------------------------------------------------

uint32_t application_command() {
    // Before an RCA is assigned, card_rca is 0 because sdmmc1 was reset, so this sends CMD55 with
    // address 0 during power-up.
    return send_command(ApplicationCommand, sdmmc1.card_rca << 16, Response::R1);
}

uint32_t sd_power_on() {
    send_command(GoIdleState, 0, Response::None);
    // A card that answers CMD8 is version 2. A version 1 card does not answer, and CMD0 is sent
    // again to bring it back to idle after the unanswered command.
    if (send_command(SendInterfaceCondition, kSdInterfaceCondition, Response::R7) !=
        KoviHalSdErrorNone) {
        KOVI_LOG_D(kTag, "No response to CMD8, assume SD card v1.x");
        sdmmc1.info.version = KoviHalSdVersion1;
        send_command(GoIdleState, 0, Response::None);
    } else {
        KOVI_LOG_D(kTag, "Response to CMD8, assume SD card v2.x");
        sdmmc1.info.version = KoviHalSdVersion2;
        if (application_command() != KoviHalSdErrorNone) {
            return KoviHalSdErrorUnsupportedFeature;
        }
    }
    for (uint32_t round = 0; round < kPowerUpAttempts; ++round) {
        if (application_command() != KoviHalSdErrorNone ||
            send_command(SdSendOpCond, kSdOcrArgument, Response::R3) != KoviHalSdErrorNone) {
            return KoviHalSdErrorUnsupportedFeature;
        }
        const uint32_t ocr = short_response();
        if ((ocr & kOcrPowerUpDone) != 0) {
            sdmmc1.info.type = (ocr & kOcrCardCapacity) != 0 ? KoviHalSdTypeHCXC : KoviHalSdTypeSC;
            return KoviHalSdErrorNone;
        }
    }
    return KoviHalSdErrorInvalidVoltRange;
}

uint32_t sd_init_card() {
    Register128 cid;
    Register128 csd;
    uint32_t error = send_command(AllSendCid, 0, Response::R2);
    if (error != KoviHalSdErrorNone) {
        return error;
    }
    long_response(cid);
    Deadline deadline(kBringUpWaitUs);
    do {
        // An SD card chooses its own RCA and returns it in the upper 16 bits of R6. A zero RCA is
        // asked for again until the 5 s deadline passes.
        if ((error = send_command(SetRelativeAddress, 0, Response::R6)) != KoviHalSdErrorNone) {
            return error;
        }
        sdmmc1.card_rca = short_response() >> 16;
        if (sdmmc1.card_rca == 0 && deadline.expired()) {
            return KoviHalSdErrorTimeout;
        }
    } while (sdmmc1.card_rca == 0);
    if ((error = send_command(SendCsd, sdmmc1.card_rca << 16, Response::R2)) != 0) {
        return error;
    }
    long_response(csd);
    describe_card(csd, cid);
    // CMD7 moves the card into the transfer state for the status and bus-width steps.
    return send_command(SelectCard, sdmmc1.card_rca << 16, Response::R1b);
}

uint32_t sd_read_status() {
    uint8_t status[64];
    // ACMD13 returns 64 bytes, so the block length is set to 64 first and back to 512 afterwards.
    uint32_t error = set_block_length(sizeof(status));
    if (error != KoviHalSdErrorNone) {
        return error;
    }
    // short_response is the R1 of the CMD16 just sent; bit 25 marks a locked card.
    if ((short_response() & kStatusCardLocked) != 0) {
        return KoviHalSdErrorLockUnlockFailed;
    }
    if ((error = application_command()) != 0 ||
        (error = read_register_data(SdStatus, 0, status, sizeof(status))) != 0 ||
        (error = set_block_length(kBlockSize)) != 0) {
        return error;
    }
    sdmmc1.status = decode_sd_status(status);
    KoviHalSdInfo& info = sdmmc1.info;
    // Only a high-capacity card can be graded faster than normal, and any non-zero UHS speed grade
    // or allocation unit size marks it ultra high speed.
    if (info.type != KoviHalSdTypeHCXC) {
        info.speed = KoviHalSdSpeedNormal;
    } else if (sdmmc1.status.uhs_speed_grade != 0 || sdmmc1.status.uhs_allocation_unit_size != 0) {
        info.speed = KoviHalSdSpeedUltraHigh;
    } else {
        info.speed = KoviHalSdSpeedHigh;
    }
    return KoviHalSdErrorNone;
}

uint32_t sd_read_scr(uint8_t (&scr)[8]) {
    // The SCR is 8 bytes and is read with ACMD51 after CMD16 sets that length.
    uint32_t error = set_block_length(sizeof(scr));
    if (error == KoviHalSdErrorNone) {
        error = application_command();
    }
    if (error == KoviHalSdErrorNone) {
        error = read_register_data(SendScr, 0, scr, sizeof(scr));
        if (error != KoviHalSdErrorNone) {
            KOVI_LOG_E(kTag, "%s", register_read_failure_text(error));
        }
    }
    return error;
}

uint32_t sd_wide_bus(uint32_t clock) {
    // The last response is the R1 of the CMD16 that sd_read_status sent to restore 512-byte
    // blocks.
    if ((short_response() & kStatusCardLocked) != 0) {
        KOVI_LOG_E(kTag, "SD Card unlock failed");
        return KoviHalSdErrorLockUnlockFailed;
    }
    uint8_t scr[8];
    uint32_t error = sd_read_scr(scr);
    if (error != KoviHalSdErrorNone) {
        return error;
    }
    if (!scr_offers_wide_bus(scr)) {
        return KoviHalSdErrorRequestNotApplicable;
    }
    if ((error = application_command()) != 0 ||
        (error = send_command(SdSetBusWidth, kSdWideBusArgument, Response::R1)) != 0) {
        return error;
    }
    // The host switches to 4 bits and the faster divider only after the card has accepted ACMD6.
    set_bus(SDMMC_CLKCR_WIDBUS_4, sd_bus_divider(clock));
    return set_block_length(kBlockSize);
}

bool init_sd(uint32_t clock) {
    low_speed_start(clock);
    uint32_t error = sd_power_on();
    if (error != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sdmmc_power_on failed with error 0x%08" PRIx32, error);
        return false;
    }
    error = sd_init_card();
    if (error != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sdmmc_init_card failed with error 0x%08" PRIx32, error);
        KOVI_LOG_E(kTag, "sdmmc_init_card failed");
        return false;
    }
    if (sd_read_status() != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sd_mmc_get_card_status failed");
        return false;
    }
    if (sd_wide_bus(clock) != KoviHalSdErrorNone) {
        KOVI_LOG_E(kTag, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    if (!wait_for_transfer_state(kBringUpWaitUs)) {
        KOVI_LOG_E(kTag, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// ---- Transfers
// -----------------------------------------------------------------------------------

void raise(SdMmcDmaEvent event) {
    // With an event flag, the thread blocks on it; without one, the bits are ORed into the word
    // that wait_dma_event polls.
    if (dma_context.event != nullptr) {
        kovi_event_flag_set(dma_context.event, event);
    } else {
        dma_context.event_flags = dma_context.event_flags | event;
    }
}

uint32_t stop_transmission() {
    // CMD12 carries the CMDSTOP flag so that the host treats it as ending the data transfer.
    return send_command(StopTransmission, 0, Response::R1b, SDMMC_CMDR_CMDSTOP);
}

void sdmmc_irq_handler(void* context) {
    SdMmcDmaContext& dma = *static_cast<SdMmcDmaContext*>(context);
    const uint32_t status = SDMMC1->STAR;
    constexpr uint32_t kDataErrorFlags =
        SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR;
    if ((status & SDMMC_STA_DATAEND) != 0) {
        SDMMC1->ICR = SDMMC_STA_DATAEND;
        // The data interrupts end with the transfer: left on, the next chunk's data could end
        // while its own command is still being polled, and this handler's flag clearing below
        // would then take the command's response away from the poll.
        SDMMC1->MASKR = SDMMC1->MASKR & ~kDataInterrupts;
        // With Enabled clear, the transfer was already abandoned or never started, so the only
        // action is masking the data interrupts.
        if ((dma.state & SdMmcDmaStateEnabled) == 0) {
            return;
        }
        SDMMC1->DLENR = 0;
        SDMMC1->DCTRL = 0;
        SDMMC1->IDMACTRLR = 0;
        // A multi-block command is open-ended and needs CMD12; a single block ends by itself. If
        // CMD12 fails, Error and then Complete are both raised, and wait_dma checks Error first.
        if ((dma.state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti)) != 0) {
            const uint32_t error = stop_transmission();
            if (error != KoviHalSdErrorNone) {
                dma.error = dma.error | error;
                raise(SdMmcDmaEventError);
            }
        }
        clear_all_flags();
        raise(SdMmcDmaEventComplete);
        return;
    }
    if ((status & kDataErrorFlags) != 0) {
        // Errors accumulate in dma.error. CMD12 is sent here even after a single-block command,
        // and Error is raised only while a transfer is active.
        dma.error = dma.error | data_path_errors(status);
        SDMMC1->ICR = kDataErrorFlags;
        SDMMC1->MASKR = SDMMC1->MASKR & ~kDataInterrupts;
        SDMMC1->DCTRL = SDMMC1->DCTRL | SDMMC_DCTRL_FIFORST;
        dma.error = dma.error | stop_transmission();
        if ((dma.state & SdMmcDmaStateEnabled) != 0 && dma.error != KoviHalSdErrorNone) {
            SDMMC1->IDMACTRLR = 0;
            raise(SdMmcDmaEventError);
        }
    }
}

/// One chunk of a transfer: `blocks` blocks at block `block` between the card and `data`.
struct Chunk {
    bool write;
    uint8_t* data;
    uint32_t block;
    uint32_t blocks;
};

bool start_dma(const Chunk& chunk) {
    // transfer_blocks passes either the caller's word-aligned pointer or its aligned bounce buffer
    // here.
    if ((reinterpret_cast<uintptr_t>(chunk.data) & 3u) != 0) {
        kovi_crash(
            chunk.write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                        : "sdmmc_read_blocks_dma: data pointer is not aligned"
        );
    }
    const bool multi = chunk.blocks > 1;
    const uint32_t size = chunk.blocks * kBlockSize;
    // The error and both events are reset before the data path is armed, so nothing left over from
    // the previous chunk counts for this one.
    dma_context.error = KoviHalSdErrorNone;
    if (chunk.write) {
        dma_context.tx_buffer = chunk.data;
        dma_context.tx_size = size;
        dma_context.state =
            SdMmcDmaStateEnabled | (multi ? SdMmcDmaStateTxMulti : SdMmcDmaStateTxSingle);
    } else {
        dma_context.rx_buffer = chunk.data;
        dma_context.rx_size = size;
        dma_context.state =
            SdMmcDmaStateEnabled | (multi ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle);
    }
    if (dma_context.event != nullptr) {
        kovi_event_flag_clear(dma_context.event, SdMmcDmaEventComplete | SdMmcDmaEventError);
    } else {
        dma_context.event_flags = 0;
    }

    // The data path is fully set up before the command: DCTRL cleared, then timeout, length, IDMA
    // base and enable, then block size and direction. The command with CMDTRANS starts the data.
    SDMMC1->DCTRL = 0;
    SDMMC1->DTIMER = kDataTimeoutClocks;
    SDMMC1->DLENR = size;
    SDMMC1->IDMABASER = reinterpret_cast<uintptr_t>(chunk.data);
    SDMMC1->IDMACTRLR = SDMMC_IDMACTRLR_IDMAEN;
    // 2^9 = 512-byte blocks; DTDIR set means data moves from the card to the host.
    SDMMC1->DCTRL = (9u << SDMMC_DCTRL_DBLOCKSIZE_Pos) | (chunk.write ? 0 : SDMMC_DCTRL_DTDIR);

    const bool high_capacity =
        sdmmc1.info.type == KoviHalSdTypeHCXC || sdmmc1.info.type == KoviHalSdTypeMMCHighCapacity;
    // High-capacity media take block numbers; others take byte addresses, so block 10 becomes
    // 5120.
    const uint32_t address = high_capacity ? chunk.block : chunk.block * kBlockSize;
    const uint8_t command = chunk.write ? (multi ? WriteMultipleBlock : WriteSingleBlock)
                                        : (multi ? ReadMultipleBlock : ReadSingleBlock);
    const uint32_t error = send_command(command, address, Response::R1, SDMMC_CMDR_CMDTRANS);
    if (error != KoviHalSdErrorNone) {
        if (chunk.write) {
            KOVI_LOG_E(kTag, "sdmmc_write_blocks_dma failed with error 0x%08" PRIx32, error);
        } else {
            KOVI_LOG_E(
                kTag, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08" PRIx32, error
            );
        }
        return false;
    }
    // The data interrupts are unmasked only now, after send_command has taken its response.
    SDMMC1->MASKR = SDMMC1->MASKR | kDataInterrupts;
    return true;
}

/// Whether the interrupt raised Complete (or Error) within `timeout_ms`.
uint32_t wait_dma_event(uint32_t timeout_ms) {
    constexpr uint32_t kEvents = SdMmcDmaEventComplete | SdMmcDmaEventError;
    if (dma_context.event != nullptr) {
        const uint32_t flags = kovi_event_flag_wait(
            dma_context.event, kEvents, KoviFlagWaitAny, kovi_ms_to_ticks(timeout_ms)
        );
        // A wait that returns KoviFlagError is treated like a timeout and reported as no event.
        return (flags & KoviFlagError) != 0 ? 0 : flags & kEvents;
    }
    // The core sleeps between looks at the cycle counter: the host's interrupt, or at the
    // latest the next tick, wakes it. The flags are looked at after the counter, so an
    // interrupt taken while reading it is seen before the core sleeps again.
    Deadline deadline(uint64_t{timeout_ms} * 1000);
    for (;;) {
        // The deadline is read before the flags, so an event arriving during the last look still
        // counts, even if the deadline has already passed.
        const bool expired = deadline.expired();
        const uint32_t events = dma_context.event_flags & kEvents;
        if (events != 0 || expired) {
            return events;
        }
        kovi_core_wait_for_interrupt();
    }
}

/// A transfer the interrupt did not finish is still running: it is stopped before its buffer
/// (possibly the caller's stack) is handed back.
void abandon_transfer() {
    // Masking comes first, and clearing state makes a late DATAEND in the handler return early.
    // Then CMD12, the IDMA switch-off and the FIFO reset stop the transfer.
    SDMMC1->MASKR = SDMMC1->MASKR & ~kDataInterrupts;
    dma_context.state = 0;
    stop_transmission();
    SDMMC1->IDMACTRLR = 0;
    SDMMC1->DCTRL = SDMMC_DCTRL_FIFORST;
}

// A timeout abandons the transfer. An Error event returns false without abandoning, because the
// handler has already switched the IDMA off.
bool wait_dma(const Chunk& chunk, uint32_t timeout_ms) {
    const uint32_t events = wait_dma_event(timeout_ms);
    if (events == 0) {
        KOVI_LOG_E(
            kTag,
            "DMA operation timeout for %lu blocks at 0x%08lx",
            static_cast<unsigned long>(chunk.blocks),
            static_cast<unsigned long>(chunk.block)
        );
        abandon_transfer();
        return false;
    }
    if ((events & SdMmcDmaEventError) != 0) {
        KOVI_LOG_E(
            kTag,
            "DMA operation error 0x%08x for %lu blocks at 0x%08lx",
            static_cast<unsigned>(dma_context.error),
            static_cast<unsigned long>(chunk.blocks),
            static_cast<unsigned long>(chunk.block)
        );
        return false;
    }
    return true;
}

bool transfer_blocks(
    bool write, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
) {
    // Zero blocks return true without touching the host.
    if (count == 0) {
        return true;
    }
    // The sum is taken in 64 bits, so it cannot wrap. On a 1000-block card, address 999 with count
    // 1 gives 1000 and passes, while count 2 gives 1001 and fails.
    if (uint64_t{address} + count > sdmmc1.info.logical_block_count) {
        KOVI_LOG_E(kTag, "Address out of range");
        return false;
    }
    SDMMC1->MASKR = SDMMC1->MASKR & ~kDataInterrupts;
    clear_all_flags();
    // The handler is installed for this call only and removed on every return path after this
    // point.
    kovi_hal_interrupt_set_isr(KoviHalInterruptIdSdMmc1, sdmmc_irq_handler, &dma_context);

    alignas(4) uint8_t bounce[kBlockSize];
    uint32_t done = 0;
    while (done < count) {
        // 512 is a multiple of 4, so every block's address has the buffer's alignment. An aligned
        // buffer goes out as one chunk; an unaligned one goes through the bounce buffer one block
        // at a time.
        uint8_t* const at = buffer + size_t{done} * kBlockSize;
        const bool aligned = (reinterpret_cast<uintptr_t>(at) & 3u) == 0;
        const Chunk chunk = {
            write, aligned ? at : bounce, address + done, aligned ? count - done : 1};
        if (write && !aligned) {
            std::memcpy(bounce, at, kBlockSize);
        }
        // After a failed chunk the host is quiesced and the handler removed. card_alive becomes
        // false, so kovi_hal_sd_alive reports false until a new bring-up succeeds.
        if (!start_dma(chunk) || !wait_dma(chunk, timeout_ms)) {
            if (write) {
                KOVI_LOG_E(
                    kTag,
                    "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx",
                    static_cast<unsigned long>(chunk.blocks),
                    static_cast<unsigned long>(chunk.block)
                );
            } else {
                KOVI_LOG_E(
                    kTag,
                    "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                    static_cast<unsigned long>(chunk.blocks),
                    static_cast<unsigned long>(chunk.block)
                );
            }
            SDMMC1->MASKR = SDMMC1->MASKR & ~kDataInterrupts;
            clear_all_flags();
            kovi_hal_interrupt_set_isr(KoviHalInterruptIdSdMmc1, nullptr, nullptr);
            sdmmc1.card_alive = false;
            return false;
        }
        // A read into an unaligned buffer is copied out of the bounce buffer only after its DMA
        // has finished.
        if (!write && !aligned) {
            std::memcpy(at, bounce, kBlockSize);
        }
        // The card may still be programming a write. A failed wait is only logged, and the loop
        // goes on to the next chunk.
        if (!wait_for_transfer_state(uint64_t{timeout_ms} * 1000)) {
            KOVI_LOG_E(
                kTag,
                "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                static_cast<unsigned long>(chunk.blocks),
                static_cast<unsigned long>(chunk.block)
            );
        }
        done += chunk.blocks;
    }
    kovi_hal_interrupt_set_isr(KoviHalInterruptIdSdMmc1, nullptr, nullptr);
    return true;
}

} // namespace

void kovi_hal_sdmmc_init(bool have_rtos) {
    // With an RTOS, the event flag is allocated once and kept across calls. Without one, any flag
    // is freed and completion is polled through event_flags.
    if (have_rtos) {
        if (dma_context.event == nullptr) {
            dma_context.event = kovi_event_flag_alloc();
        }
    } else {
        if (dma_context.event != nullptr) {
            kovi_event_flag_free(dma_context.event);
            dma_context.event = nullptr;
        }
        dma_context.event_flags = 0;
    }
    sdmmc1.card_alive = false;
    KOVI_LOG_I(kTag, "Init OK");
}

bool kovi_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    configure_pins();
    enable_host_clock();
    // A 135 ms wait after the host clock starts, before any command is sent.
    sleep_us(kPowerUpMs * 1000);
    const uint32_t clock = kovi_hal_clock_get_freq(KoviHalClockHwSdMmc12);

    // Zeroing the record before each attempt means the SD attempt starts with RCA 0 and no type
    // left over from the eMMC attempt.
    sdmmc1 = {};
    if (!init_mmc(clock)) {
        KOVI_LOG_E(kTag, "MMC init failed, trying SD card");
        sdmmc1 = {};
        if (!init_sd(clock)) {
            KOVI_LOG_E(kTag, "SD card init failed");
            return false;
        }
    }
    sdmmc1.card_alive = true;
    return true;
}

bool kovi_hal_sdmmc_read_blocks(
    uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
) {
    return transfer_blocks(false, buffer, address, count, timeout_ms);
}

bool kovi_hal_sdmmc_write_blocks(
    const uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms
) {
    // The write path only reads the buffer; it shares the chunking with reads.
    return transfer_blocks(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

bool kovi_hal_sdmmc_get_card_info(KoviHalSdInfo* info) {
    kovi_check(info != nullptr);
    *info = sdmmc1.info;
    return true;
}

bool kovi_hal_sd_alive(void) {
    return sdmmc1.card_alive;
}
