// The sender tool pushes files to Debian's Kermit receivers over a pseudo-terminal pair made by
// socat; every file must arrive byte for byte. The receivers run in binary mode and keep the
// announced name as it is.
//
// Usage: kermit_peer_test PATH_TO_KERMIT_SEND

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string kermit_send_path;

// ---------------------------------------------------------------------------------------------
// Test files, each at least 200 KB and the same on every run.

Bytes random_file() {
    std::mt19937 random(1);
    Bytes file(256 * 1024);
    for (uint8_t& byte : file) {
        byte = static_cast<uint8_t>(random());
    }
    return file;
}

// What a firmware image looks like on the line: a vector table, code and data sections, and long
// runs of zero padding between them and at the end.
Bytes firmware_like_file() {
    std::mt19937 random(2);
    Bytes file;
    for (uint32_t vector = 0; vector < 128; vector++) {
        const uint32_t address = vector < 16 ? 0x08000000u + 0x400u + vector * 0x20u : 0;
        for (int shift = 0; shift < 32; shift += 8) {
            file.push_back(static_cast<uint8_t>(address >> shift));
        }
    }
    while (file.size() < 224 * 1024) {
        const size_t code = 2048 + random() % 6144;
        for (size_t i = 0; i < code; i++) {
            file.push_back(static_cast<uint8_t>(random()));
        }
        file.insert(file.end(), 1024 + random() % 11264, 0x00);
    }
    file.resize(256 * 1024, 0x00);
    return file;
}

// Nothing but bytes that travel prefixed: C0 and C1 controls, DEL and the prefix itself.
Bytes prefixed_only_file() {
    Bytes needing_prefix;
    for (int byte = 0; byte < 256; byte++) {
        if ((byte & 0x60) == 0 || byte == 0x7F || byte == '#') {
            needing_prefix.push_back(static_cast<uint8_t>(byte));
        }
    }
    std::mt19937 random(3);
    Bytes file(200 * 1024);
    for (uint8_t& byte : file) {
        byte = needing_prefix[random() % needing_prefix.size()];
    }
    return file;
}

// ---------------------------------------------------------------------------------------------
// Processes

class ScratchDir {
  public:
    ScratchDir() {
        std::string path = (fs::temp_directory_path() / "kermit_peer.XXXXXX").string();
        if (mkdtemp(path.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        }
        path_ = path;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

[[noreturn]] void exec_in(const fs::path& cwd, const std::vector<std::string>& argv) {
    if (chdir(cwd.c_str()) != 0) {
        _exit(127);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// A process this test started; stopped and reaped on destruction if still running.
class Child {
  public:
    Child(const fs::path& cwd, const std::vector<std::string>& argv) {
        pid_ = fork();
        if (pid_ == 0) {
            exec_in(cwd, argv);
        }
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits up to `polls` × 50 ms; true when the process ended by itself with status 0.
    bool wait_for_exit(int polls) {
        for (int i = 0; i < polls && !exited_; i++) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                status_ = status;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// Runs a program to its end; returns its exit status and what it printed on standard output and
// standard error (its report and the engine's log).
int run(const fs::path& cwd, const std::vector<std::string>& argv, std::string* output) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        exec_in(cwd, argv);
    }
    close(pipe_fds[1]);
    char buffer[1024];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
        output->append(buffer, got);
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Receivers

struct Receiver {
    const char* name;
    // The receiver's command line; it runs in the folder the file is to land in. `{dir}` is the
    // scratch folder, where set-up files may be written.
    std::string (*command)(const fs::path& dir);
    // The limits the receiver answers the Send-Init with: its longest normal packet and the
    // longest extended one it takes.
    uint32_t max_len;
    uint32_t max_ext_len;
};

// Debian's gkermit, with its default long-packet size (MAXLX 4000).
std::string gkermit(const fs::path&) {
    return "gkermit -r -i -P";
}

// C-Kermit, accepting the sender's full offer of 9024-byte extended packets.
std::string ckermit(const fs::path& dir) {
    const fs::path script = dir / "receive.ksc";
    std::ofstream(script) << "set file names literal\n"
                             "set file type binary\n"
                             "set receive packet-length 9024\n"
                             "receive\n"
                             "exit\n";
    return "kermit " + script.string() + " -Y -B";
}

// S, F, Z and B, and the data packets: each carries as many file bytes as fit prefixed into the
// receiver's extended length after the block check.
uint64_t expected_packets(size_t file_size, uint32_t max_ext_len) {
    const size_t bytes_per_packet = (max_ext_len - 1) / 2;
    return 4 + (file_size + bytes_per_packet - 1) / bytes_per_packet;
}

// The sender's report line "packets sent:", or 0 without one.
uint64_t packets_sent(const std::string& report) {
    const std::string label = "packets sent:";
    const size_t at = report.find(label);
    return at == std::string::npos ? 0
                                   : std::strtoull(report.c_str() + at + label.size(), nullptr, 10);
}

struct PeerFile {
    const char* name;
    Bytes (*make)();
};

struct PeerCase {
    Receiver receiver;
    PeerFile file;
};

void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.receiver.name << " receiving " << c.file.name;
}

class KermitPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(KermitPeer, FileArrivesByteForByte) {
    const PeerCase& c = GetParam();
    ScratchDir scratch;
    const fs::path inbox = scratch.path() / "inbox";
    fs::create_directory(inbox);
    const fs::path source = scratch.path() / "source.bin";
    const Bytes file = c.file.make();
    ASSERT_GE(file.size(), 200u * 1024);
    write_file(source, file);

    const fs::path line = scratch.path() / "line";
    Child socat(
        inbox,
        {"socat",
         "pty,raw,echo=0,link=" + line.string(),
         "EXEC:" + c.receiver.command(scratch.path()) + ",pty,raw,echo=0,setsid,ctty"}
    );
    // socat makes the link once both ends are ready.
    for (int i = 0; i < 600 && !fs::exists(line); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(line)) << "socat did not open the pseudo-terminal pair";

    std::string report;
    const int status =
        run(scratch.path(),
            {kermit_send_path, "-t", "5", "-w", "30", line.string(), source.string()},
            &report);
    std::cout << c.receiver.name << ", " << c.file.name << ":\n" << report;
    ASSERT_EQ(status, 0) << report;
    EXPECT_TRUE(socat.wait_for_exit(600)) << "the receiver did not finish";

    // The receiver's long-packet offer was taken: a transfer that fell back to short packets, or
    // filled the long ones only in part, sends more packets than this.
    const std::string limits = "Established max len: " + std::to_string(c.receiver.max_len) +
                               ", max ext len: " + std::to_string(c.receiver.max_ext_len);
    EXPECT_NE(report.find(limits), std::string::npos) << "expected \"" << limits << "\"";
    EXPECT_EQ(packets_sent(report), expected_packets(file.size(), c.receiver.max_ext_len));

    const Bytes received = read_file(inbox / "FIRMWA.RPS");
    ASSERT_EQ(received.size(), file.size());
    EXPECT_TRUE(received == file) << "contents differ";
    EXPECT_NE(
        report.find("file bytes:          " + std::to_string(file.size()) + "\n"), std::string::npos
    );
}

const Receiver kReceivers[] = {{"gkermit", gkermit, 94, 4000}, {"ckermit", ckermit, 94, 9023}};
const PeerFile kFiles[] = {
    {"random", random_file},
    {"firmware_like", firmware_like_file},
    {"prefixed_only", prefixed_only_file},
};

std::vector<PeerCase> all_cases() {
    std::vector<PeerCase> cases;
    for (const Receiver& receiver : kReceivers) {
        for (const PeerFile& file : kFiles) {
            cases.push_back({receiver, file});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Receivers,
    KermitPeer,
    testing::ValuesIn(all_cases()),
    [](const testing::TestParamInfo<PeerCase>& info) {
        return std::string(info.param.receiver.name) + "_" + info.param.file.name;
    }
);

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: kermit_peer_test PATH_TO_KERMIT_SEND\n");
        return 2;
    }
    // The tool runs from a scratch folder.
    kermit_send_path = fs::absolute(argv[1]).string();
    return RUN_ALL_TESTS();
}
