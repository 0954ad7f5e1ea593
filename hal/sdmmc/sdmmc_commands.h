#pragma once
// The command and register-data paths of SDMMC1: sending a command and checking its response
// by type, the card status error bits, and small data registers (SD status, SCR, extended CSD)
// read through the FIFO. Every result is a set of KoviHalSdError bits, 0 for success.

#include "sdmmc.h"
#include "sdmmc_registers.h"

#include <hal/cortex/cortex.h>

#include <stdint.h>

namespace sdmmc {

/// The response a command expects.
enum class Response : uint8_t {
    None,
    R1,  // card status
    R1b, // card status, then busy on DAT0 (the host waits it out)
    R2,  // CID or CSD
    R3,  // OCR, without CRC
    R6,  // SD published relative address
    R7,  // SD interface condition
};

/// Data time-out of every transfer, in card bus clock periods.
inline constexpr uint32_t kDataTimeoutClocks = 5000000;
/// How long a command or a register read may take, in microseconds.
inline constexpr uint32_t kCommandTimeUs = 5000000;

/// A time limit on the processor's cycle counter of any length: the counter's own time-out is
/// limited to what 32 bits of cycles hold, so a long limit is measured a second at a time.
class Deadline {
  public:
    explicit Deadline(uint64_t microseconds);
    bool expired();

  private:
    static constexpr uint32_t kStepUs = 1000000;
    uint64_t remaining_us_;
    KoviHalCortexTimer step_;
};

/// Sends command `index` with `argument` (and the CMDR bits in `flags`: CMDTRANS, CMDSTOP) and
/// checks its response: no response is KoviHalSdErrorTimeout, a CRC failure
/// KoviHalSdErrorComCrcFailed, a response to another command KoviHalSdErrorIllegalCmd, and the
/// error bits an R1 or R6 carries their own errors.
uint32_t send_command(uint8_t index, uint32_t argument, Response response, uint32_t flags = 0);
/// The last short response (the card status, OCR, or R6/R7 contents).
uint32_t short_response();
/// The last long response, bits 127..96 first.
void long_response(Register128 out);
/// The KoviHalSdError bits of the error bits in an R1 card status.
uint32_t card_status_errors(uint32_t status);

/// The KoviHalSdError bits of STAR's data CRC, data time-out, overrun and underrun flags.
uint32_t data_path_errors(uint32_t status);

/// Sends data command `index` with `argument` and reads `size` bytes (a power of two up to 512)
/// of its answer through the FIFO, within kCommandTimeUs (KoviHalSdErrorTimeout after it).
uint32_t read_register_data(uint8_t index, uint32_t argument, uint8_t* data, uint32_t size);
/// The log text of a failed register read ("SDTIMEOUT", "SDCRCFAIL", "SDRXOVERR",
/// "SDMMC_ReadFIFO failed with timeout").
const char* register_read_failure_text(uint32_t error);

/// Clears every static flag of the host.
void clear_all_flags();

} // namespace sdmmc
