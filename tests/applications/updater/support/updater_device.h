#pragma once
// The device the updater's tests run on, one for the whole test program: the board, the runtime,
// the serial control with the log on the debug console at 230400 baud, and the storage service
// on a card laid out like the device's, through the register-level SD driver.

#include "board.h"
#include "coprocessor_bootloader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace updater_test {

/// Bytes that look random and are the same on every run.
std::vector<uint8_t> seeded_bytes(size_t size, uint32_t seed);

/// A file the card is made with: `bytes` at `path` on the card's second partition.
struct CardFile {
    std::string path;
    const std::vector<uint8_t>* bytes;
};

struct DeviceOptions {
    sim::BoardOptions board = {};
    std::vector<CardFile> files = {}; // put on the card before it is inserted
};

/// Makes the device on first use; later calls return it as it is.
sim::Board& device(const DeviceOptions& options = {});

/// Puts a new co-processor boot-loader model with `options` on the device's lines in `slot`; the
/// one there before leaves the lines first.
void attach_coprocessor(
    std::unique_ptr<sim::CoprocessorBootloader>& slot, const sim::CoprocessorOptions& options
);

/// Everything the log printed since the program started or the last `clear_log`.
const std::string& log_text();
void clear_log();
bool logged(const std::string& text);

} // namespace updater_test
