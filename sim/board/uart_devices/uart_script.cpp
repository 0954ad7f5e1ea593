/*
 * Runs a test script of send, wait and expect steps against the chip's UART pair in virtual time.
 * The builder methods only append steps. start() lets run() walk them until a wait is pending, an
 * expect lacks bytes, or a mismatch sets error_. Each character read from the chip is appended to
 * received_ and calls run() again, so an expect resumes as bytes arrive. A wait event resumes
 * run() when it fires.
 */
#include "uart_script.h"

#include <cstdio>

namespace sim {
namespace {

// Printable ASCII is shown quoted, anything else as 0xNN; both forms fit the 8-byte buffer with
// its terminator.
std::string printable(char c) {
    char text[8];
    if (c >= 0x20 && c < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", c);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(c));
    }
    return text;
}

/// The text as a C string literal's contents: control bytes as \r, \n or \xNN.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char code[8];
        if (c == '\r' || c == '\n') {
            out += c == '\r' ? "\\r" : "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

UartScript::UartScript(UartLine& to_chip, UartLine& from_chip, const UartFormat& format)
    : to_chip_(to_chip), from_chip_(from_chip), format_(format) {
    from_chip_.connect(this);
}

UartScript::~UartScript() {
    from_chip_.connect(nullptr);
    cancel(waiting_);
}

// Returns the script so calls chain, as in script.send("x").expect("ok").
UartScript& UartScript::add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

UartScript& UartScript::send(const std::string& text) {
    return add({Kind::send, text, format_});
}

UartScript& UartScript::send(const std::string& text, const UartFormat& format) {
    return add({Kind::send, text, format});
}

UartScript& UartScript::send_noisy(const std::string& text) {
    return add({Kind::send, text, format_, true});
}

UartScript& UartScript::wait(Nanoseconds delay) {
    return add({Kind::wait, "", format_, false, delay});
}

UartScript& UartScript::expect(const std::string& text) {
    return add({Kind::expect, text, format_});
}

void UartScript::start() {
    started_ = true;
    run();
}

void UartScript::run() {
    // Stops on an error, once every step is done, or while a wait event is pending. Before
    // start(), even characters that arrive call run() to no effect.
    while (started_ && error_.empty() && next_ < steps_.size() && waiting_ == 0) {
        const Step& step = steps_[next_];
        switch (step.kind) {
        case Kind::send:
            to_chip_.set_format(step.format);
            for (unsigned char c : step.text) {
                to_chip_.send(c, step.noise);
            }
            ++next_;
            break;
        case Kind::wait:
            // A non-zero waiting_ holds the loop. The event clears it, steps past the wait and
            // resumes. The destructor cancels it, so it never fires on a destroyed script.
            waiting_ = schedule_at(now() + step.delay, [this] {
                waiting_ = 0;
                ++next_;
                run();
            });
            break;
        case Kind::expect:
            // On success match() advances next_ itself. An incomplete match ends the loop, and the
            // next received byte tries again.
            if (!match()) {
                return;
            }
            break;
        }
    }
}

bool UartScript::match() {
    const std::string& expected = steps_[next_].text;
    // Only bytes already received are compared. With 3 unconsumed bytes and a 5-byte text, those 3
    // are checked, and a wrong one fails the step before the other 2 arrive.
    const size_t available = std::min(received_.size() - consumed_, expected.size());
    for (size_t index = 0; index < available; ++index) {
        const char got = received_[consumed_ + index];
        if (got != expected[index]) {
            error_ = "expected \"" + escaped(expected) + "\": byte " + std::to_string(index) +
                     " was " + printable(got) + " instead of " + printable(expected[index]);
            return false;
        }
    }
    if (available < expected.size()) {
        return false;
    }
    // Matched bytes are consumed, so the next expect starts just after them; any later bytes stay
    // for it.
    consumed_ += expected.size();
    ++next_;
    return true;
}

void UartScript::uart_receive(const UartCharacter& character) {
    const UartReading reading = read_character(format_, character);
    if (!reading.started) {
        return;
    }
    if (reading.framing_error || reading.parity_error) {
        ++errors_read_;
    }
    // A byte read with an error is stored and compared like any other, so an expect sees exactly
    // what was read.
    received_.push_back(static_cast<char>(reading.data));
    run();
}

} // namespace sim
