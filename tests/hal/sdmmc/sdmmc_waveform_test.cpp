// A bring-up of an SDHC card by the driver, recorded on the board's "sd" bus and decoded by
// sigrok's SD-mode decoder (Debian sigrok-cli): the commands the host sent, in order, with their
// arguments. The stock sdcard_sd stops at the second of two CMD55 in a row (it has no handler for
// an application command 55), and the SD bring-up sends exactly that; the decoder used here,
// tests/support/sigrok_decoders/sdcard_sd_app, is the stock one with that case handled.

#include <core/log.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/gpio/gpio.h>

#include "sdmmc.h"

#include <hal_board.h>
#include <kernel_test.h>
#include <sd_card.h>
#include <sigrok_decode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/// The commands the host sent, as "index argument" ("8 0x000001aa"), from the decoder's fields.
std::vector<std::string> host_commands(const std::vector<std::string>& fields) {
    std::vector<std::string> commands;
    bool host = false;
    for (const std::string& field : fields) {
        if (field.rfind("Transmission: ", 0) == 0) {
            host = field == "Transmission: host";
        } else if (host && field.rfind("Command: ", 0) == 0) {
            const size_t open = field.rfind('(');
            commands.push_back(field.substr(open + 1, field.size() - open - 2));
        } else if (host && field.rfind("Argument: ", 0) == 0 && !commands.empty()) {
            commands.back() += " " + field.substr(10);
        }
    }
    return commands;
}

/// The same with each run of a repeated pair of commands (a polled ACMD41) kept once.
std::vector<std::string> without_repeated_pairs(std::vector<std::string> commands) {
    for (size_t i = 0; i + 3 < commands.size();) {
        if (commands[i] == commands[i + 2] && commands[i + 1] == commands[i + 3]) {
            commands.erase(
                commands.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                commands.begin() + static_cast<std::ptrdiff_t>(i) + 4
            );
        } else {
            ++i;
        }
    }
    return commands;
}

std::string hex_word(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

TEST(SdmmcWaveform, BringUpDecodesAsTheCommandSequenceOfAnSdCard) {
    // sigrok-cli finds the decoder in this folder; Python writes no compiled files into it.
    ASSERT_EQ(setenv("SIGROKDECODE_DIR", KOVI_SIGROK_DECODERS_DIR, 1), 0);
    ASSERT_EQ(setenv("PYTHONDONTWRITEBYTECODE", "1", 1), 0);
    sim::BoardOptions options;
    options.waveform_groups = {"sd"};
    hal_test::HalBoard hal(options);
    kovi_hal_cortex_init_early();
    kovi_hal_clock_init_early();
    kovi_hal_clock_init();
    kovi_hal_bus_init_early();
    kovi_hal_resources_init_early();

    char name[] = "/tmp/sdmmc_waveform_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{64} << 20), 0);
    close(fd);
    ASSERT_TRUE(sim_sd_card_insert(name, sim_sd_card_default_identity()));
    kovi_hal_sdmmc_init(false);
    const bool up = kovi_hal_sdmmc_init_card();
    const sim::Picoseconds end = kovi_test::now_ns() * 1000;
    sim_sd_card_remove();
    unlink(name);
    ASSERT_TRUE(up);

    // Read at 100 MHz: five samples in each half period of the 20 MHz clock.
    const std::vector<std::string> fields = sigrok_test::record_and_decode(
        *hal.board().waveform(),
        end,
        "sd_bring_up",
        "-P sdcard_sd_app:cmd=sd_cmd:clk=sd_clk -A sdcard_sd_app=fields"
    );
    const std::vector<std::string> commands = without_repeated_pairs(host_commands(fields));
    ASSERT_GT(commands.size(), 12u) << testing::PrintToString(fields);
    // The card's relative address, from the argument of the first command that carries it.
    const std::string rca = commands[9].substr(commands[9].find(' ') + 1);
    EXPECT_EQ(rca.substr(6), "0000") << commands[9];
    const std::vector<std::string> expected = {
        "0 " + hex_word(0),          // eMMC attempt: reset
        "1 " + hex_word(0xC0FF8000), // operating conditions: no answer from an SD card
        "0 " + hex_word(0),          // SD: reset
        "8 " + hex_word(0x1AA),      // interface condition
        "55 " + hex_word(0),         // the first application command
        "55 " + hex_word(0),         // then the polled operating conditions
        "41 " + hex_word(0xC1100000),
        "2 " + hex_word(0),   // identification
        "3 " + hex_word(0),   // relative address
        "9 " + rca,           // CSD
        "7 " + rca,           // select
        "16 " + hex_word(64), // SD status
        "55 " + rca,
        "13 " + hex_word(0),
        "16 " + hex_word(512),
        "16 " + hex_word(8), // SCR
        "55 " + rca,
        "51 " + hex_word(0),
        "55 " + rca, // 4-bit bus
        "6 " + hex_word(2),
        "16 " + hex_word(512),
        "13 " + rca, // Transfer state
    };
    EXPECT_EQ(commands, expected) << testing::PrintToString(fields);
}

} // namespace
