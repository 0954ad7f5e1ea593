// The sender tool's own behaviour: argument errors, files and devices that cannot be opened, and a
// receiver (scripted here on a pseudo-terminal) that refuses or stays silent.
//
// Usage: kermit_send_test PATH_TO_KERMIT_SEND

#include "kermit_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kermit_test {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// Set by `main` before any test runs; `run_tool` passes it to `execv`, which does no PATH search.
std::string kermit_send_path;

struct Outcome {
    // Stays -1 when the pipes could not be made or the tool did not exit normally.
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_all(int fd) {
    std::string text;
    char buffer[1024];
    ssize_t got;
    // Returns only at end of file or on an error, and end of file arrives only when every write
    // end of the pipe is closed.
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, got);
    }
    return text;
}

// Runs the tool with `args` to its end.
Outcome run_tool(const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    Outcome outcome;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // Only the duplicated descriptors stay open in the child, so the parent's reads end when
        // the tool exits.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        std::vector<char*> argv = {const_cast<char*>(kermit_send_path.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Exit status 127 means the tool could not be executed.
        _exit(127);
    }
    // Without these closes the parent would hold a write end of each pipe itself, and `read_all`
    // would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Standard error is small; read it after standard output has ended.
    outcome.out = read_all(out_pipe[0]);
    outcome.err = read_all(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

class ScratchFile {
  public:
    explicit ScratchFile(const Bytes& contents) {
        // The name depends only on the process id, so a process holds one ScratchFile at a time,
        // as each test here does.
        path_ = fs::temp_directory_path() / ("kermit_send_test." + std::to_string(getpid()));
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()), contents.size());
    }
    ~ScratchFile() { fs::remove(path_); }
    std::string path() const { return path_.string(); }

  private:
    fs::path path_;
};

// The test's end of a pseudo-terminal; the tool opens the other end by name.
class Line {
  public:
    Line() {
        if (openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty";
        }
        termios tio{};
        tcgetattr(master_, &tio);
        // Raw mode on the test's end keeps line ends and control bytes from being translated or
        // echoed, so packets pass byte for byte.
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
    }
    ~Line() {
        close(master_);
        close(slave_);
    }
    std::string device() const { return name_; }

    // Reads up to and including the next end of line (one whole packet from the sender).
    Bytes read_packet() {
        Bytes packet;
        uint8_t byte = 0;
        while (packet.empty() || packet.back() != 0x0D) {
            pollfd poll_fd = {.fd = master_, .events = POLLIN, .revents = 0};
            // Each byte waits up to 10 s; on a timeout the partial packet is returned, and
            // `decode_packet` rejects it later.
            if (poll(&poll_fd, 1, 10000) != 1 || read(master_, &byte, 1) != 1) {
                ADD_FAILURE() << "no packet from the sender";
                return packet;
            }
            packet.push_back(byte);
        }
        return packet;
    }
    void write_bytes(const Bytes& bytes) {
        // ASSERT_EQ can only return from `write_bytes`, so the test itself carries on after a
        // short write.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    char name_[256] = {};
};

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    // The expected exit status: 2 for usage errors and 1 for a file or device that cannot be
    // opened.
    int status;
    const char* message;
};

class KermitSendArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(KermitSendArguments, AreRefusedClearly) {
    const ArgumentCase& c = GetParam();
    const Outcome outcome = run_tool(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tool,
    KermitSendArguments,
    testing::Values(
        ArgumentCase{"none", {}, 2, "usage: kermit_send"},
        ArgumentCase{"one", {"/dev/null"}, 2, "usage: kermit_send"},
        ArgumentCase{
            "timeout_too_long",
            {"-t", "95", "/dev/null", "/dev/null"},
            2,
            "time-out must be 0 to 94"},
        ArgumentCase{
            "baud_not_a_number", {"-b", "fast", "/dev/null", "/dev/null"}, 2, "invalid baud rate"},
        ArgumentCase{"silence_zero", {"-w", "0", "/dev/null", "/dev/null"}, 2, "silence limit"},
        ArgumentCase{
            "missing_file",
            {"/dev/null", "/nonexistent/firmware.rps"},
            1,
            "cannot open /nonexistent/firmware.rps"},
        ArgumentCase{
            "missing_device", {"/nonexistent/tty", "/dev/null"}, 1, "cannot open /nonexistent/tty"}
    ),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; }
);

TEST(KermitSendLine, UnsupportedBaudRateOnATerminal) {
    Line line;
    ScratchFile file(Bytes(10, 'a'));
    // The pseudo-terminal lets the device open, so the rate is refused with status 1 rather than
    // the usage status 2.
    const Outcome outcome = run_tool({"-b", "12345", line.device(), file.path()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("unsupported baud rate: 12345"), std::string::npos) << outcome.err;
}

TEST(KermitSendLine, RefusalFailsTheTransfer) {
    Line line;
    ScratchFile file(Bytes(10, 'a'));
    // The receiver runs on its own thread because `run_tool` blocks until the tool exits.
    std::thread receiver([&] {
        const Bytes send_init = line.read_packet();
        Packet packet;
        EXPECT_TRUE(decode_packet(send_init, &packet));
        EXPECT_EQ(packet.type, 'S');
        // A NAK of the Send-Init's own sequence number ends the transfer after that one packet.
        line.write_bytes(receiver_packet(packet.seq, 'N'));
    });
    const Outcome outcome = run_tool({line.device(), file.path()});
    receiver.join();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("[E][Kermit] NAK received"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("transfer failed"), std::string::npos);
    EXPECT_NE(outcome.out.find("packets sent:        1\n"), std::string::npos) << outcome.out;
}

TEST(KermitSendLine, SilentReceiverFailsTheTransfer) {
    Line line;
    ScratchFile file(Bytes(10, 'a'));
    // The thread takes the Send-Init and never answers; with `-w 1` the tool gives up after one
    // second.
    std::thread receiver([&] { line.read_packet(); });
    const Outcome outcome = run_tool({"-w", "1", line.device(), file.path()});
    receiver.join();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("no answer from the receiver for 1 s"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.out.find("wire bytes received: 0\n"), std::string::npos) << outcome.out;
}

TEST(KermitSendLine, WholeTransferWithAScriptedReceiver) {
    Line line;
    // 18 bytes: 0x00, 0x01, '#', DEL, 0x80 and 0xFF, followed by " firmware " and a CR LF.
    const Bytes contents = bytes("\x00\x01#\x7f\x80\xff firmware \r\n"sv);
    ScratchFile file(contents);
    Bytes received;
    std::thread receiver([&] {
        for (;;) {
            Packet packet;
            if (!decode_packet(line.read_packet(), &packet)) {
                ADD_FAILURE() << "bad packet";
                return;
            }
            if (packet.type == 'D') {
                Bytes decoded;
                EXPECT_TRUE(unprefix(packet.data, &decoded));
                received.insert(received.end(), decoded.begin(), decoded.end());
            }
            // Only the Send-Init answer carries parameters; every other answer is empty.
            const Bytes init = packet.type == 'S' ? kStandardReceiverInitAck : Bytes{};
            line.write_bytes(receiver_packet(packet.seq, 'Y', init));
            // The thread returns after acknowledging B, the last packet the sender sends, so
            // `join` does not wait forever.
            if (packet.type == 'B') {
                return;
            }
        }
    });
    const Outcome outcome = run_tool({line.device(), file.path()});
    receiver.join();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(received, contents);
    // S, F, one D, Z, B; the receiver answered each with an empty acknowledgement of 6 bytes,
    // except Send-Init (22 bytes of data).
    EXPECT_NE(outcome.out.find("file bytes:          18\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("packets sent:        5\n"), std::string::npos) << outcome.out;
    // The Send-Init answer is 6 + 22 = 28 bytes, and the other four answers add 4 × 6 = 24, for
    // 52.
    EXPECT_NE(outcome.out.find("wire bytes received: 52\n"), std::string::npos) << outcome.out;
}

} // namespace
} // namespace kermit_test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // `InitGoogleTest` has already removed its own flags, so only the program name and the tool
    // path remain.
    if (argc != 2) {
        fprintf(stderr, "usage: kermit_send_test PATH_TO_KERMIT_SEND\n");
        return 2;
    }
    kermit_test::kermit_send_path = std::filesystem::absolute(argv[1]).string();
    return RUN_ALL_TESTS();
}
