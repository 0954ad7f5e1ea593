// The boot-loader model's Kermit receiver against an independent sender: C-Kermit, on a host
// pseudo-terminal bridged to the model's lines, walks the menu with its INPUT and OUTPUT
// commands and sends a file; the radio slot must then hold the file's bytes exactly.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "coprocessor_bootloader.h"
#include "kernel_test.h"
#include "uart_pty_bridge.h"

namespace {

namespace fs = std::filesystem;

TEST(CoprocessorPeer, CKermitSendsAFileThatLandsByteIdenticalInTheSlot) {
    // The process id in the folder name keeps concurrent runs of the test binary apart, and
    // remove_all first clears anything an aborted earlier run left behind.
    const fs::path dir =
        fs::temp_directory_path() / ("coprocessor_peer_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    // Every byte value, then a seeded tail: control characters, the prefix and 8-bit bytes.
    std::vector<uint8_t> image;
    // The first 256 bytes hold each value 0 to 255 once, so every byte that must be
    // control-prefixed, and the prefix character itself, crosses the line at least once.
    for (int i = 0; i < 256; ++i) {
        image.push_back(static_cast<uint8_t>(i));
    }
    // The fixed seed makes the tail the same on every run, so a failure can be repeated.
    uint32_t state = 7;
    // The image stops at exactly 40000 bytes: 256 fixed ones and 39744 from the generator.
    while (image.size() < 40000) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, and only the top byte
        // of the state goes into the image.
        state = state * 1664525u + 1013904223u;
        image.push_back(static_cast<uint8_t>(state >> 24));
    }
    const fs::path file = dir / "radio.rps";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before C-Kermit opens it.
    std::ofstream(file, std::ios::binary)
        .write(
            reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size())
        );

    sim::UartLine to_coprocessor("usart2_tx");
    sim::UartLine from_coprocessor("usart2_rx");
    sim::Net reset("coprocessor_reset");
    sim::Net boot("coprocessor_boot");
    sim::Pin reset_out("PA4");
    sim::Pin boot_out("PC7");
    reset.connect(reset_out);
    boot.connect(boot_out);
    sim::CoprocessorOptions options;
    // The install time is virtual, 100 ms, so the verdict comes well within the 30 s the script
    // allows for it.
    options.install_ns = 100'000'000;
    sim::CoprocessorBootloader coprocessor(to_coprocessor, from_coprocessor, reset, boot, options);
    // The bridge exposes the two UART lines to the host as a pseudo-terminal whose path goes into
    // the script; the ASSERT ends the test with the bridge's error text if it could not be set up.
    sim::UartPtyBridge bridge(to_coprocessor, from_coprocessor, coprocessor);
    ASSERT_TRUE(bridge.ok()) << bridge.error();

    // Both nets are driven low: boot-mode low selects the boot-loader, and reset low holds the
    // device in reset until the release below.
    for (sim::Pin* pin : {&reset_out, &boot_out}) {
        pin->set_drive(sim::Drive::push_pull);
        pin->set_output(false);
    }
    vTaskDelay(20);
    reset_out.set_output(true);
    vTaskDelay(150);
    ASSERT_EQ(coprocessor.mode(), sim::CoprocessorBootloader::Mode::bootloader);

    // Each INPUT waits up to 10 s for a prompt, and each failure exits with its own code from 2 to
    // 7, so a nonzero status names the step that failed.
    const fs::path script = dir / "send.ksc";
    std::ofstream(script) << "set line " << bridge.path() << "\n"
                          << "set carrier-watch off\n"
                             "set flow-control none\n"
                             "set parity none\n"
                             "set prefixing all\n"
                             "set file type binary\n"
                             "set input echo off\n"
                             "input 10 Enter 'U'\n"
                             "if fail exit 2\n"
                             "output U\n"
                             "input 10 Enter Next Command\n"
                             "if fail exit 3\n"
                             "output B\n"
                             "input 10 Enter Wireless Image No\n"
                             "if fail exit 4\n"
                             "output 0\n"
                             "input 10 Send NWP firmware\n"
                             "if fail exit 5\n"
                             "send "
                          << file.string()
                          << "\n"
                             "if fail exit 6\n"
                             "input 30 Upgradation Successful\n"
                             "if fail exit 7\n"
                             "exit 0\n";
    // The child replaces itself with C-Kermit running the script; 127 is returned if that exec
    // fails.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execlp("kermit", "kermit", script.c_str(), "-Y", "-B", static_cast<char*>(nullptr));
        // _exit skips the parent's atexit handlers and stdio buffers the child inherited from
        // fork.
        _exit(127);
    }
    // Idle time follows the wall clock while the bridge is attached: up to two minutes.
    int status = 0;
    bool ended = false;
    // waitpid with WNOHANG returns 0 while C-Kermit runs; each pass yields 10 ms so the simulation
    // keeps carrying the bytes, and the count bounds the wait at 12000 passes.
    for (int waited = 0; waited < 120'000 && !ended; waited += 10) {
        ended = waitpid(child, &status, WNOHANG) == child;
        vTaskDelay(10);
    }
    if (!ended) {
        // A child that overran the limit is killed and then reaped, so no zombie is left behind.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "C-Kermit did not finish";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(coprocessor.slot(sim::CoprocessorBootloader::ImageKind::radio), image);
    // Zero NAKs shows every packet arrived intact and in order on the first try.
    EXPECT_EQ(coprocessor.kermit()->naks_sent(), 0u);
    fs::remove_all(dir);
}

} // namespace
