// kermit_send: sends one file with the updater's Kermit engine over a serial device or a
// pseudo-terminal, to a receiver waiting in binary mode, and reports what the transfer cost.
//
//   kermit_send [-b BAUD] [-t TIMEOUT] [-w SILENCE] [-v] DEVICE FILE
//
// The engine keeps no timers, so this program supervises the link: when the receiver stays
// silent for SILENCE seconds the transfer fails.

#include <core/host/host_runtime.h>
#include "kermit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Defaults apply when -b, -t or -w is absent; device and file stay null until parse_options has
// found exactly two positionals.
struct Options {
    const char* device = nullptr;
    const char* file = nullptr;
    long baud = 0; // 0: leave the line's speed as it is
    long timeout_seconds = 5;
    long silence_seconds = 10;
    bool verbose = false;
};

// State shared by one transfer. It is passed as the context of the engine's I/O callbacks and read
// afterwards for the report and for report_cause.
struct Transfer {
    int fd = -1;
    FILE* file = nullptr;
    bool file_error = false;
    uint64_t file_bytes = 0;
    uint64_t packets_sent = 0;
    uint64_t wire_bytes_sent = 0;
    uint64_t wire_bytes_received = 0;
    // errno of the write that ended a send early; 0 while no write has failed.
    int send_errno = 0;
};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void usage() {
    fprintf(
        stderr,
        "usage: kermit_send [-b BAUD] [-t TIMEOUT] [-w SILENCE] [-v] DEVICE FILE\n"
        "  -b BAUD     set the line speed (default: leave it)\n"
        "  -t TIMEOUT  time-out in seconds the receiver is asked to use, 0-94 (default 5)\n"
        "  -w SILENCE  give up after this many seconds without a byte from the receiver (default "
        "10)\n"
        "  -v          log every engine message, debug included\n"
    );
}

// Accepts only a whole decimal within [min, max]. errno catches strtol overflow, and the end
// checks reject empty or trailing text.
bool parse_number(const char* text, long min, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

bool parse_options(int argc, char** argv, Options* options) {
    int opt;
    // getopt stops at the first non-option, leaving optind on DEVICE, so exactly DEVICE and FILE
    // must remain.
    while ((opt = getopt(argc, argv, "b:t:w:vh")) != -1) {
        switch (opt) {
        case 'b':
            if (!parse_number(optarg, 1, 4000000, &options->baud)) {
                fprintf(stderr, "kermit_send: invalid baud rate: %s\n", optarg);
                return false;
            }
            break;
        case 't':
            if (!parse_number(optarg, 0, 94, &options->timeout_seconds)) {
                fprintf(stderr, "kermit_send: time-out must be 0 to 94 seconds: %s\n", optarg);
                return false;
            }
            break;
        case 'w':
            if (!parse_number(optarg, 1, 3600, &options->silence_seconds)) {
                fprintf(
                    stderr, "kermit_send: silence limit must be 1 to 3600 seconds: %s\n", optarg
                );
                return false;
            }
            break;
        case 'v':
            options->verbose = true;
            break;
        default:
            return false;
        }
    }
    if (argc - optind != 2) {
        return false;
    }
    options->device = argv[optind];
    options->file = argv[optind + 1];
    return true;
}

// Maps a numeric rate to its termios constant. Only the listed rates match, so 4800 passes the 1
// to 4000000 check in parse_options but is refused in configure_line.
bool baud_to_speed(long baud, speed_t* speed) {
    struct Rate {
        long baud;
        speed_t speed;
    };
    static constexpr Rate rates[] = {
        {9600, B9600},
        {19200, B19200},
        {38400, B38400},
        {57600, B57600},
        {115200, B115200},
        {230400, B230400},
        {460800, B460800},
        {921600, B921600},
        {1000000, B1000000},
        {2000000, B2000000},
        {3000000, B3000000},
        {4000000, B4000000},
    };
    for (const Rate& rate : rates) {
        if (rate.baud == baud) {
            *speed = rate.speed;
            return true;
        }
    }
    return false;
}

// Raw 8-bit line: no echo, no translation of line ends, no flow control characters.
bool configure_line(int fd, long baud) {
    // Something that is not a terminal has no line settings to change, so it is used as it is.
    if (!isatty(fd)) {
        return true;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        fprintf(stderr, "kermit_send: cannot read line settings: %s\n", strerror(errno));
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver, which cfmakeraw does
    // not set.
    tio.c_cflag |= CLOCAL | CREAD;
    // A read blocks until at least one byte is there, with no inter-byte timer; the silence limit
    // comes from poll in run_transfer instead.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // With baud 0 the speeds read by tcgetattr are written back unchanged.
    if (baud != 0) {
        speed_t speed;
        if (!baud_to_speed(baud, &speed)) {
            fprintf(stderr, "kermit_send: unsupported baud rate: %ld\n", baud);
            return false;
        }
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        fprintf(stderr, "kermit_send: cannot set line settings: %s\n", strerror(errno));
        return false;
    }
    return true;
}

// Engine read callback: returns the bytes read, 0 at end of file, or -1 after a read error, which
// is flagged for report_cause. A short read without ferror is just end of file.
int32_t file_read(void* context, uint8_t* buffer, size_t size) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t read = fread(buffer, 1, size, transfer->file);
    if (read < size && ferror(transfer->file)) {
        transfer->file_error = true;
        return -1;
    }
    transfer->file_bytes += read;
    return static_cast<int32_t>(read);
}

// Writes the whole buffer, retrying writes that are interrupted or would block. Any other error
// stops the loop, keeps errno for report_cause and returns only the count that got out.
int32_t comms_send(void* context, const uint8_t* buffer, size_t length) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t sent = 0;
    while (sent < length) {
        const ssize_t written = write(transfer->fd, buffer + sent, length - sent);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            transfer->send_errno = errno;
            break;
        }
        sent += written;
    }
    // Counted even when the write stopped part way, so packets_sent counts send attempts and
    // wire_bytes_sent counts bytes actually written.
    transfer->packets_sent++;
    transfer->wire_bytes_sent += sent;
    return static_cast<int32_t>(sent);
}

// Only the two callbacks this tool provides are set; the remaining members are zero-initialised.
const kermit_io_t kermit_io = {
    .src_file_read = file_read,
    .comms_send = comms_send,
};

// Why the transfer stopped, when the engine's own log does not say.
void report_cause(const Transfer& transfer) {
    // Both causes are printed if both occurred; nothing is printed when the engine stopped for a
    // reason of its own.
    if (transfer.file_error) {
        fprintf(stderr, "kermit_send: reading the file failed\n");
    }
    if (transfer.send_errno != 0) {
        fprintf(
            stderr, "kermit_send: writing to the line failed: %s\n", strerror(transfer.send_errno)
        );
    }
}

// After kermit_start, the engine only advances when received bytes are fed to it here. The loop
// waits for input, feeds each batch, and returns true once the engine is no longer active.
bool run_transfer(kermit_t* kermit, Transfer* transfer, const Options& options) {
    if (!kermit_start(kermit, static_cast<uint8_t>(options.timeout_seconds))) {
        report_cause(*transfer);
        return false;
    }
    uint8_t buffer[4096];
    while (kermit_is_active(kermit)) {
        pollfd poll_fd = {.fd = transfer->fd, .events = POLLIN, .revents = 0};
        // Each wait is capped by the silence limit: -w 10 gives 10000 ms. The wait restarts after
        // every batch, so only an unbroken silence fails.
        const int ready = poll(&poll_fd, 1, static_cast<int>(options.silence_seconds * 1000));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            fprintf(stderr, "kermit_send: waiting for the receiver failed: %s\n", strerror(errno));
            return false;
        }
        if (ready == 0) {
            fprintf(
                stderr,
                "kermit_send: no answer from the receiver for %ld s\n",
                options.silence_seconds
            );
            return false;
        }
        // read can return fewer bytes than the buffer holds; whatever arrived is fed at once.
        const ssize_t received = read(transfer->fd, buffer, sizeof(buffer));
        if (received < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of file, or an error other than EINTR or EAGAIN, is treated as the line having gone
        // away.
        if (received <= 0) {
            fprintf(stderr, "kermit_send: the line was closed\n");
            return false;
        }
        transfer->wire_bytes_received += received;
        if (!kermit_feed_serial_data(kermit, buffer, received)) {
            report_cause(*transfer);
            return false;
        }
    }
    return true;
}

void print_report(const Transfer& transfer) {
    // For example, 1000 file bytes with 1100 bytes sent and 100 received gives 83.33%; with no
    // wire bytes it prints 0.
    const uint64_t wire_bytes = transfer.wire_bytes_sent + transfer.wire_bytes_received;
    printf("file bytes:          %llu\n", (unsigned long long)transfer.file_bytes);
    printf("packets sent:        %llu\n", (unsigned long long)transfer.packets_sent);
    printf("wire bytes sent:     %llu\n", (unsigned long long)transfer.wire_bytes_sent);
    printf("wire bytes received: %llu\n", (unsigned long long)transfer.wire_bytes_received);
    printf(
        "efficiency:          %.2f%% (file bytes / wire bytes both directions)\n",
        wire_bytes
            ? 100.0 * static_cast<double>(transfer.file_bytes) / static_cast<double>(wire_bytes)
            : 0.0
    );
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) {
        usage();
        return kExitUsage;
    }
    kovi_host_runtime_set_log_level(options.verbose ? KoviLogLevelTrace : KoviLogLevelInfo);

    Transfer transfer;
    transfer.file = fopen(options.file, "rb");
    if (!transfer.file) {
        fprintf(stderr, "kermit_send: cannot open %s: %s\n", options.file, strerror(errno));
        return kExitFailed;
    }
    // O_NOCTTY stops a terminal device from becoming this process's controlling terminal.
    transfer.fd = open(options.device, O_RDWR | O_NOCTTY);
    if (transfer.fd < 0) {
        fprintf(stderr, "kermit_send: cannot open %s: %s\n", options.device, strerror(errno));
        fclose(transfer.file);
        return kExitFailed;
    }

    bool done = false;
    // If the line cannot be configured, the engine is never allocated and done stays false.
    if (configure_line(transfer.fd, options.baud)) {
        kermit_t* kermit = kermit_alloc(&kermit_io, &transfer);
        done = run_transfer(kermit, &transfer, options);
        kermit_free(kermit);
    }
    close(transfer.fd);
    fclose(transfer.file);

    // Printed whether or not the transfer succeeded, so a failure still shows how far it got.
    print_report(transfer);
    if (!done) {
        fprintf(stderr, "kermit_send: transfer failed\n");
        return kExitFailed;
    }
    return 0;
}
