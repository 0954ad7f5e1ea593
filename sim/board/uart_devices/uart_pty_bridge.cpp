/*
 * Joins the chip's UART pair to a host pseudo-terminal. The constructor opens the pty in raw mode,
 * listens to the chip's transmit line and starts a reader thread. uart_receive writes each byte
 * the chip sends to the pty. The thread polls the pty and a wake pipe, and posts the host's bytes
 * into the simulation, where they go on the chip's receive line. The destructor stops that thread
 * through the pipe before it closes any descriptor.
 */
#include "uart_pty_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core.h"

namespace sim {

UartPtyBridge::UartPtyBridge(UartLine& to_chip, UartLine& from_chip, const UartReceiver& chip)
    : to_chip_(to_chip), from_chip_(from_chip), chip_(chip) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // Any failure leaves master_ at -1, so ok() is false and the destructor returns at once. The
    // pipe is opened only after the pty calls succeed, so a failed pipe leaves only the master to
    // close.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || pipe(wake_) != 0) {
        error_ = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) {
            close(master);
        }
        return;
    }
    path_ = ptsname(master);
    // Raw bytes both ways: no echo, no line editing, no character translation.
    termios settings{};
    tcgetattr(master, &settings);
    cfmakeraw(&settings);
    tcsetattr(master, TCSANOW, &settings);
    // master_ is set after the terminal is configured and before the thread starts, because
    // read_host polls it.
    master_ = master;
    from_chip_.connect(this);
    attach_peer();
    reader_ = std::thread([this] { read_host(); });
}

UartPtyBridge::~UartPtyBridge() {
    if (master_ < 0) {
        return;
    }
    // The bridge stops listening first and clears alive_, so events the reader already posted drop
    // their bytes. The wake byte then ends the thread's poll, and join waits for the thread before
    // the descriptors it polls are closed.
    from_chip_.connect(nullptr);
    *alive_ = false;
    const char stop = 0;
    (void)write(wake_[1], &stop, 1);
    reader_.join();
    detach_peer();
    close(master_);
    close(wake_[0]);
    close(wake_[1]);
}

void UartPtyBridge::uart_receive(const UartCharacter& character) {
    const UartReading reading = read_character(chip_.uart_format(), character);
    if (!reading.started) {
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(reading.data);
    // A terminal that is not reading loses what does not fit, as a disconnected cable would.
    (void)write(master_, &byte, 1);
}

void UartPtyBridge::read_host() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // The wake pipe is checked before host data, so bytes still pending on the pty are not
        // posted once the bridge is going.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        // With no program on the slave side, poll keeps reporting a hangup; the sleep keeps the
        // loop from spinning.
        if ((fds[0].revents & POLLHUP) != 0) {
            // No program has the terminal open: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        unsigned char buffer[256];
        const ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) {
            continue;
        }
        std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
        // The event holds its own copy of alive_, so when it runs after the bridge is gone it can
        // tell, and it touches no member.
        post([this, alive = alive_, bytes] {
            if (!*alive) {
                return;
            }
            const UartFormat format = chip_.uart_format();
            std::string error;
            if (!format.valid(&error)) {
                return; // the chip's receiver has no rate yet: nothing can be read
            }
            // The format is taken from the chip's receiver when the event runs, not when the bytes
            // were read on the host.
            to_chip_.set_format(format);
            for (unsigned char c : bytes) {
                to_chip_.send(c);
            }
        });
    }
}

} // namespace sim
