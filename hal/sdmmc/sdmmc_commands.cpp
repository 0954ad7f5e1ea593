/*
 * Drives SDMMC1's command and register-data paths by polling STAR. send_command writes the
 * argument and command, waits for the flags that end that response type, then turns the response
 * into KoviHalSdError bits through the tables below. read_register_data sets up a small FIFO read
 * with IDMA off, issues the data command through send_command, then drains the FIFO until DATAEND
 * or an error flag. Both waits go through wait_for_flags with a Deadline, which splits a long
 * limit into steps of at most one second on the cortex timer.
 */
#include "sdmmc_commands.h"

#include <hal/registers/sdmmc_host.h>

#include <algorithm>

namespace sdmmc {

namespace {

// CMDSENT ends a command without a response; CMDREND, CTIMEOUT and CCRCFAIL end one that expects a
// response.
constexpr uint32_t kCommandEndFlags =
    SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT | SDMMC_STA_CTIMEOUT | SDMMC_STA_CCRCFAIL;
// Cleared in ICR before and after each command, so a flag left by an earlier command cannot end
// this command's wait.
constexpr uint32_t kCommandFlags = kCommandEndFlags | SDMMC_STA_BUSYD0END;
// The flags that end a register read in failure; TXUNDERR is not among them because these reads
// only receive.
constexpr uint32_t kRegisterReadErrors =
    SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR;

// R1 card status bits and the error each stands for.
struct StatusError {
    uint32_t bit;
    uint32_t error;
};
// Status bits not listed here add no error.
constexpr StatusError kStatusErrors[] = {
    {1u << 31, KoviHalSdErrorAddrOutOfRange},
    {1u << 30, KoviHalSdErrorAddrMisaligned},
    {1u << 29, KoviHalSdErrorBlockLenErr},
    {1u << 28, KoviHalSdErrorEraseSeqErr},
    {1u << 27, KoviHalSdErrorBadEraseParam},
    {1u << 26, KoviHalSdErrorWriteProtViolation},
    {1u << 24, KoviHalSdErrorLockUnlockFailed},
    {1u << 23, KoviHalSdErrorComCrcFailed},
    {1u << 22, KoviHalSdErrorIllegalCmd},
    {1u << 21, KoviHalSdErrorCardEccFailed},
    {1u << 20, KoviHalSdErrorCcErr},
    {1u << 19, KoviHalSdErrorGeneralUnknownErr},
    {1u << 18, KoviHalSdErrorStreamReadUnderrun},
    {1u << 17, KoviHalSdErrorStreamWriteOverrun},
    {1u << 16, KoviHalSdErrorCidCsdOverwrite},
    {1u << 15, KoviHalSdErrorWpEraseSkip},
    {1u << 14, KoviHalSdErrorCardEccDisabled},
    {1u << 13, KoviHalSdErrorEraseReset},
    {1u << 3, KoviHalSdErrorAkeSeqErr},
};

// The error bits of an R6 (bits 15, 14 and 13 of the status squeezed into it).
constexpr StatusError kPublishedAddressErrors[] = {
    {1u << 15, KoviHalSdErrorComCrcFailed},
    {1u << 14, KoviHalSdErrorIllegalCmd},
    {1u << 13, KoviHalSdErrorGeneralUnknownErr},
};

// Data path flags of STAR and the error each stands for.
constexpr StatusError kDataPathErrors[] = {
    {SDMMC_STA_DCRCFAIL, KoviHalSdErrorDataCrcFail},
    {SDMMC_STA_DTIMEOUT, KoviHalSdErrorDataTimeout},
    {SDMMC_STA_TXUNDERR, KoviHalSdErrorTxUnderrun},
    {SDMMC_STA_RXOVERR, KoviHalSdErrorRxOverrun},
};

// ORs the error of every entry whose bit is set in `status`; e.g. bits 31 and 22 give 0x2000000 |
// 0x2000 = 0x2002000.
template <size_t N> uint32_t errors_of(uint32_t status, const StatusError (&table)[N]) {
    uint32_t errors = 0;
    for (const StatusError& entry : table) {
        if ((status & entry.bit) != 0) {
            errors |= entry.error;
        }
    }
    return errors;
}

// R1, R1b, R6 and R7 fall to the default, a short response with its CRC checked; R3 is a short
// response without the CRC check.
uint32_t wait_response_bits(Response response) {
    switch (response) {
    case Response::None:
        return SDMMC_CMDR_WAITRESP_NONE;
    case Response::R2:
        return SDMMC_CMDR_WAITRESP_LONG;
    case Response::R3:
        return SDMMC_CMDR_WAITRESP_SHORT_NOCRC;
    default:
        return SDMMC_CMDR_WAITRESP_SHORT;
    }
}

// Finds the smallest log2 with 2^log2 >= size, so 512 gives 9 and 8 gives 3; a size that is not a
// power of two rounds up, so 24 gives 5.
uint32_t block_size_bits(uint32_t size) {
    uint32_t log2 = 0;
    while ((1u << log2) < size) {
        ++log2;
    }
    return log2 << SDMMC_DCTRL_DBLOCKSIZE_Pos;
}

// Reads STAR until one of `flags` shows; false once `deadline` has passed. The deadline is looked
// at once every kPollRun reads only, so waiting on a quiet host reads one register over and over.
bool wait_for_flags(uint32_t flags, Deadline& deadline, uint32_t* status) {
    constexpr int kPollRun = 32;
    for (;;) {
        for (int poll = 0; poll < kPollRun; ++poll) {
            if (((*status = SDMMC1->STAR) & flags) != 0) {
                return true;
            }
        }
        if (deadline.expired()) {
            return false;
        }
    }
}

} // namespace

// Arms the first step with at most kStepUs; 5000000 µs arms 1000000 and keeps 4000000 for later
// steps.
Deadline::Deadline(uint64_t microseconds) {
    const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(microseconds, kStepUs));
    remaining_us_ = microseconds - first;
    step_ = kovi_hal_cortex_timer_get(first);
}

// Reports expiry only once the current step has run out and nothing is left; otherwise it arms the
// next step, so a 5 s deadline takes five one-second steps.
bool Deadline::expired() {
    if (!kovi_hal_cortex_timer_is_expired(step_)) {
        return false;
    }
    if (remaining_us_ == 0) {
        return true;
    }
    const uint32_t next = static_cast<uint32_t>(std::min<uint64_t>(remaining_us_, kStepUs));
    remaining_us_ -= next;
    step_ = kovi_hal_cortex_timer_get(next);
    return false;
}

uint32_t card_status_errors(uint32_t status) {
    return errors_of(status, kStatusErrors);
}

uint32_t data_path_errors(uint32_t status) {
    return errors_of(status, kDataPathErrors);
}

void clear_all_flags() {
    SDMMC1->ICR = SDMMC_ICR_STATIC_FLAGS;
}

uint32_t send_command(uint8_t index, uint32_t argument, Response response, uint32_t flags) {
    SDMMC1->ICR = kCommandFlags;
    SDMMC1->ARGR = argument;
    SDMMC1->CMDR = index | wait_response_bits(response) | flags | SDMMC_CMDR_CPSMEN;

    // For a response command CMDSENT is masked out, so the wait ends on CMDREND, CTIMEOUT or
    // CCRCFAIL.
    const uint32_t done =
        response == Response::None ? SDMMC_STA_CMDSENT : kCommandEndFlags & ~SDMMC_STA_CMDSENT;
    Deadline deadline(kCommandTimeUs);
    uint32_t status = 0;
    if (!wait_for_flags(done, deadline, &status)) {
        return KoviHalSdErrorTimeout;
    }
    SDMMC1->ICR = kCommandFlags;
    if (response == Response::None) {
        return KoviHalSdErrorNone;
    }
    // A time-out is reported ahead of a CRC failure when both flags are set.
    if ((status & SDMMC_STA_CTIMEOUT) != 0) {
        return KoviHalSdErrorTimeout;
    }
    if ((status & SDMMC_STA_CCRCFAIL) != 0) {
        return KoviHalSdErrorComCrcFailed;
    }
    switch (response) {
    case Response::R1:
    case Response::R1b:
        // RESPCMDR holds the index the card echoed back; a mismatch is reported as
        // KoviHalSdErrorIllegalCmd.
        if (SDMMC1->RESPCMDR != index) {
            return KoviHalSdErrorIllegalCmd;
        }
        return card_status_errors(SDMMC1->RESP1R);
    case Response::R6:
        if (SDMMC1->RESPCMDR != index) {
            return KoviHalSdErrorIllegalCmd;
        }
        // Only the three status bits squeezed into an R6 are mapped.
        return errors_of(SDMMC1->RESP1R, kPublishedAddressErrors);
    default:
        return KoviHalSdErrorNone;
    }
}

uint32_t short_response() {
    return SDMMC1->RESP1R;
}

void long_response(Register128 out) {
    out[0] = SDMMC1->RESP1R;
    out[1] = SDMMC1->RESP2R;
    out[2] = SDMMC1->RESP3R;
    out[3] = SDMMC1->RESP4R;
}

uint32_t read_register_data(uint8_t index, uint32_t argument, uint8_t* data, uint32_t size) {
    // The FIFO is reset and IDMA turned off before the transfer is set up, so the data lands in
    // the FIFO for the CPU to read; DTDIR sets the card-to-host direction.
    SDMMC1->DCTRL = SDMMC_DCTRL_FIFORST;
    SDMMC1->IDMACTRLR = 0;
    SDMMC1->DTIMER = kDataTimeoutClocks;
    SDMMC1->DLENR = size;
    SDMMC1->DCTRL = block_size_bits(size) | SDMMC_DCTRL_DTDIR;
    // CMDTRANS makes this command start the data path set up above; a command error returns before
    // any data is read.
    uint32_t error = send_command(index, argument, Response::R1, SDMMC_CMDR_CMDTRANS);
    if (error != KoviHalSdErrorNone) {
        return error;
    }
    // The data phase gets its own deadline of kCommandTimeUs.
    Deadline deadline(kCommandTimeUs);
    uint32_t received = 0;
    for (;;) {
        uint32_t status = 0;
        if (!wait_for_flags(
                kRegisterReadErrors | SDMMC_STA_DATAEND | SDMMC_STA_RXFIFOHF, deadline, &status
            )) {
            error = KoviHalSdErrorTimeout;
            break;
        }
        if ((status & kRegisterReadErrors) != 0) {
            error = data_path_errors(status);
            break;
        }
        // Drains the FIFO while it is not empty, taking each 32-bit word low byte first; bytes
        // past `size` are dropped, so a size of 8 takes two words.
        while ((SDMMC1->STAR & SDMMC_STA_RXFIFOE) == 0) {
            const uint32_t word = SDMMC1->FIFOR;
            for (uint32_t i = 0; i < 4 && received < size; ++i) {
                data[received++] = static_cast<uint8_t>(word >> (8 * i));
            }
        }
        // DATAEND is checked only after the drain, so the last words are read before the loop
        // ends.
        if ((status & SDMMC_STA_DATAEND) != 0) {
            break;
        }
    }
    // The FIFO reset and flag clear run on every exit: success, data error or time-out.
    SDMMC1->DCTRL = SDMMC_DCTRL_FIFORST;
    clear_all_flags();
    return error;
}

// Data time-out wins over CRC failure, and CRC failure over overrun; any other error, including a
// command error or KoviHalSdErrorTimeout, gets the last text.
const char* register_read_failure_text(uint32_t error) {
    if ((error & KoviHalSdErrorDataTimeout) != 0) {
        return "SDTIMEOUT";
    }
    if ((error & KoviHalSdErrorDataCrcFail) != 0) {
        return "SDCRCFAIL";
    }
    if ((error & KoviHalSdErrorRxOverrun) != 0) {
        return "SDRXOVERR";
    }
    return "SDMMC_ReadFIFO failed with timeout";
}

} // namespace sdmmc
