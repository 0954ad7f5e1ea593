#pragma once
// What a co-processor boot-loader on the board is like: its timing, its image rule, its slot
// folder and the faults it is given, as data (see coprocessor_bootloader.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core.h"
#include "kermit_receiver.h"

namespace sim {

/// The slot files in the board's state folder.
inline constexpr const char* kCoprocessorRadioSlotFile = "coprocessor_radio.rps";
inline constexpr const char* kCoprocessorApplicationSlotFile = "coprocessor_application.rps";

/// What the boot-loader takes for a valid image: at least `min_size` bytes, and `signature` at
/// `signature_offset` when one is given.
struct CoprocessorImageRule {
    size_t min_size = 1;
    std::vector<uint8_t> signature;
    size_t signature_offset = 0;

    bool accepts(const std::vector<uint8_t>& image) const;
};

/// A byte of the transfer lost or changed on the line from the chip.
struct CoprocessorLineFault {
    enum class Kind : uint8_t { drop, corrupt };
    Kind kind = Kind::corrupt;
    /// The byte, counted from 1 over the bytes the boot-loader receives during the transfer.
    uint64_t byte = 1;
    /// Only at this rate (0: at any rate).
    uint32_t baud = 0;
};

/// A pause in the middle of a text the boot-loader prints: after the first `at` bytes of `text`.
struct CoprocessorTextPause {
    std::string text;
    size_t at = 0;
    Nanoseconds pause = 0;
};

struct CoprocessorOptions {
    /// From the reset's release to the first text of the boot-loader.
    Nanoseconds startup_ns = 30'000'000;
    /// Between a line of text and the prompt that follows it (a menu being printed).
    Nanoseconds prompt_pause_ns = 20'000'000;
    /// From the acknowledged break packet to the verdict.
    Nanoseconds install_ns = 2'000'000'000;
    CoprocessorImageRule image_rule;
    KermitReceiverOptions kermit;
    std::vector<CoprocessorLineFault> line_faults;
    std::vector<CoprocessorTextPause> text_pauses;
    /// The boot-loader never says a word.
    bool silent = false;
    /// Where the slots are kept as files; empty: in memory only.
    std::string slot_folder;
};

} // namespace sim
