/*
 * Emulates the co-processor's serial boot-loader as a state machine driven by three inputs:
 * reset-line edges (which choose the mode and restart everything), characters arriving from the
 * chip (menu commands, or Kermit bytes during a transfer) and scheduled events (start-up, install,
 * paced output). All text goes through say(), which queues it with its pauses, and send_output(),
 * which paces it onto the line. A transfer hands each byte to a freshly made KermitReceiver; its
 * replies come back through say(). When the break packet arrives, install() checks the image
 * against the rule, replaces the slot and returns to the menu.
 */
#include "coprocessor_bootloader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

constexpr uint32_t kBootRate = 115200;

// Unlike the other texts, the banner is sent once per start-up, by start_bootloader(), before the
// 'U' leader.
const char kBanner[] = "\r\nBoot loader\r\nEnter 'U'\r\n";
const char kMenu[] = "\r\nB Burn NWP Firmware\r\n"
                     "4 Burn M4 Firmware\r\n"
                     "b Change UART Baud Rate\r\n";
const char kMenuPrompt[] = "Enter Next Command\r\n";
const char kRateMenu[] =
    "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
const char kRateChanged[] = "Baud Rate was updated successfully!\r\n";
const char kInstalling[] = "\r\nInstalling image\r\n";
const char kInstallSuccess[] = "\r\nUpgradation Successful\r\n";
const char kInstallFailure[] = "\r\nUpgradation Failed\r\n";

/// The rate menu's choices: character and rate.
struct RateChoice {
    char choice;
    uint32_t baud;
};
// Each entry pairs a rate-menu character with its rate. A character not listed here sends the
// dialogue back to the main menu.
constexpr RateChoice kRates[] = {
    {'0', 9600},
    {'1', 38400},
    {'2', 230400},
    {'3', 460800},
    {'4', 921600},
    {'5', 115200},
};

// Radio slots start at '0' and application slots at '1'. For example, is_slot('0', '1') is false,
// while 'a'..'f' pass either way.
bool is_slot(char c, char lowest) {
    return (c >= lowest && c <= '9') || (c >= 'a' && c <= 'f');
}

// A file that cannot be opened reads as an empty vector, so a missing slot file simply starts that
// slot empty.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Size is checked before the signature, and an empty signature accepts any image of at least
// min_size bytes. Example: a 2-byte signature at offset 4 also needs at least 6 bytes.
bool CoprocessorImageRule::accepts(const std::vector<uint8_t>& image) const {
    if (image.size() < min_size) {
        return false;
    }
    if (signature.empty()) {
        return true;
    }
    return image.size() >= signature_offset + signature.size() &&
           std::equal(signature.begin(), signature.end(), image.begin() + signature_offset);
}

CoprocessorBootloader::CoprocessorBootloader(
    UartLine& from_chip, UartLine& to_chip, Net& reset, Net& boot, const CoprocessorOptions& options
)
    : from_chip_(from_chip), to_chip_(to_chip), options_(options) {
    format_.baud = kBootRate;
    // The read order follows ImageKind, radio first (index 0) and application second (index 1),
    // which is how slot() and install() index slots_.
    if (!options_.slot_folder.empty()) {
        slots_[0] = read_file(slot_path(ImageKind::radio));
        slots_[1] = read_file(slot_path(ImageKind::application));
    }
    from_chip_.connect(this);
    reset_pin_.set_pull(Pull::up);
    boot_pin_.set_pull(Pull::up);
    boot.connect(boot_pin_);
    reset.connect(reset_pin_);
    reset_pin_.on_edge([this](bool high) { reset_edge(high); });
}

// Callbacks are detached before events are cancelled, so that nothing calls back into the object
// being destroyed.
CoprocessorBootloader::~CoprocessorBootloader() {
    reset_pin_.on_edge(nullptr);
    from_chip_.connect(nullptr);
    cancel_events();
}

const std::vector<uint8_t>& CoprocessorBootloader::slot(ImageKind kind) const {
    return slots_[static_cast<size_t>(kind)];
}

std::string CoprocessorBootloader::slot_path(ImageKind kind) const {
    return options_.slot_folder + "/" +
           (kind == ImageKind::radio ? kCoprocessorRadioSlotFile : kCoprocessorApplicationSlotFile);
}

void CoprocessorBootloader::cancel_events() {
    for (EventId id : events_) {
        cancel(id);
    }
    events_.clear();
    cancel(output_event_);
    output_event_ = 0;
    output_.clear();
}

// Every edge of either polarity drops pending events, queued output, the receiver and any changed
// rate, so each reset starts from scratch.
void CoprocessorBootloader::reset_edge(bool high) {
    cancel_events();
    set_rate(kBootRate);
    kermit_.reset();
    if (!high) {
        mode_ = Mode::held_in_reset;
        return;
    }
    // The boot-mode strap is sampled as the reset is released.
    if (boot_pin_.level()) {
        mode_ = Mode::firmware;
        return;
    }
    mode_ = Mode::bootloader;
    step_ = Step::starting;
    events_.push_back(schedule_after(options_.startup_ns, [this] { start_bootloader(); }));
}

void CoprocessorBootloader::start_bootloader() {
    step_ = Step::await_leader;
    say(kBanner);
}

void CoprocessorBootloader::set_rate(uint32_t baud) {
    format_.baud = baud;
}

// The result is frame bits times 10^12 divided by the baud rate. For example, a 10-bit frame at
// 115200 baud gives about 86,805,555 ps.
Picoseconds CoprocessorBootloader::character_ps() const {
    return format_.frame_bits() * 1'000'000'000'000ull / format_.baud;
}

void CoprocessorBootloader::send_now(const std::string& text) {
    to_chip_.set_format(format_);
    for (unsigned char c : text) {
        to_chip_.send(c);
    }
}

// The first text-pause rule whose text occurs, with at strictly inside it, splits the text there.
// The first half keeps the caller's pause and the second half gets the rule's pause; both halves
// recurse, so other rules still apply to them.
void CoprocessorBootloader::say(const std::string& text, Nanoseconds pause) {
    if (options_.silent) {
        return;
    }
    for (const CoprocessorTextPause& split : options_.text_pauses) {
        const size_t at = text.find(split.text);
        if (at != std::string::npos && split.at > 0 && split.at < split.text.size()) {
            say(text.substr(0, at + split.at), pause);
            say(text.substr(at + split.at), split.pause);
            return;
        }
    }
    output_.push_back({text, pause});
    send_output();
}

void CoprocessorBootloader::send_output() {
    // Output stays in order: nothing is sent while a timed entry waits, and the loop resumes from
    // that event.
    while (!output_.empty() && output_event_ == 0) {
        Output& next = output_.front();
        if (next.pause == 0) {
            send_now(next.text);
            output_.pop_front();
            continue;
        }
        // idle_at is in picoseconds and is rounded up to whole nanoseconds, so 1,500 ps becomes 2
        // ns. The pause then runs from whichever is later, the line falling idle or now.
        const Nanoseconds line_free = (to_chip_.idle_at() + 999) / 1000;
        const Nanoseconds at = std::max(line_free, now()) + next.pause;
        // The pause is cleared, so that when the event fires this entry goes out at once through
        // the pause == 0 branch.
        next.pause = 0;
        output_event_ = schedule_at(at, [this] {
            output_event_ = 0;
            send_output();
        });
    }
}

void CoprocessorBootloader::show_menu(Nanoseconds pause) {
    say(kMenu, pause);
    say(kMenuPrompt, options_.prompt_pause_ns);
}

void CoprocessorBootloader::uart_receive(const UartCharacter& character) {
    if (mode_ != Mode::bootloader || options_.silent || step_ == Step::installing) {
        return; // installing, it does not listen (the break packet's end of line comes then)
    }
    // The character is decoded at the boot-loader's current rate, so a byte sent at the old rate
    // after a rate switch shows up as a framing error.
    const UartReading reading = read_character(format_, character);
    if (!reading.started) {
        return;
    }
    const bool misread = reading.framing_error || reading.parity_error;
    if (step_ == Step::transfer) {
        transfer_byte(static_cast<uint8_t>(reading.data), misread);
        return;
    }
    // Outside a transfer, misread bytes are dropped and never recorded in commands_. During a
    // transfer they are passed on flagged, so the receiver can refuse the packet.
    if (!misread) {
        commands_.push_back({static_cast<char>(reading.data), format_.baud});
        command(static_cast<char>(reading.data));
    }
}

void CoprocessorBootloader::command(char c) {
    switch (step_) {
    case Step::await_leader:
        if (c == 'U') {
            step_ = Step::menu;
            show_menu(0);
        }
        break;
    case Step::menu:
        if (c == 'b') {
            step_ = Step::rate_choice;
            say(kRateMenu);
        } else if (c == 'B' || c == '4') {
            kind_ = c == 'B' ? ImageKind::radio : ImageKind::application;
            step_ = Step::slot_choice;
            say(kind_ == ImageKind::radio ? "\r\nEnter Wireless Image No(0-f)"
                                          : "\r\nEnter M4 Image No(1-f)");
        }
        break; // leader bytes and anything else are not commands
    case Step::rate_choice: {
        const auto* rate =
            std::find_if(std::begin(kRates), std::end(kRates), [c](const RateChoice& r) {
                return r.choice == c;
            });
        if (rate == std::end(kRates)) {
            step_ = Step::menu;
            show_menu(0);
            break;
        }
        // The new rate applies at once but is not confirmed; nothing is answered until a 'U'
        // arrives at that rate.
        set_rate(rate->baud);
        step_ = Step::await_new_leader;
        break;
    }
    case Step::await_new_leader:
        if (c == 'U') {
            say("U");
            say(kRateChanged);
            step_ = Step::menu;
            show_menu(options_.prompt_pause_ns);
        }
        break;
    case Step::slot_choice:
        // A character that is not a valid slot is ignored and the prompt stays, so the sender may
        // retry.
        if (!is_slot(c, kind_ == ImageKind::radio ? '0' : '1')) {
            break;
        }
        slot_choice_ = c;
        step_ = Step::transfer;
        transfer_bytes_ = 0;
        // Each transfer gets a new receiver. Each reply adds to bytes_sent, and finished becomes
        // the moment the line falls idle after that reply is queued, so the last value belongs to
        // the break packet's acknowledgement.
        kermit_ =
            std::make_unique<KermitReceiver>(options_.kermit, [this](const std::string& packet) {
                timing_.bytes_sent += packet.size();
                say(packet);
                timing_.finished = to_chip_.idle_at();
            });
        say(kind_ == ImageKind::radio ? "\r\nSend NWP firmware(*.rps) "
                                      : "\r\nSend MCU firmware(*.rps)");
        break;
    case Step::starting:
    case Step::transfer:
    case Step::installing:
        break;
    }
}

void CoprocessorBootloader::transfer_byte(uint8_t byte, bool misread) {
    // The first byte resets the timing. The start is backdated one character, because the byte is
    // delivered once its frame has ended.
    if (transfer_bytes_++ == 0) {
        timing_ = {};
        timing_.baud = format_.baud;
        timing_.started = now_ps() - character_ps();
    }
    timing_.bytes_received = transfer_bytes_;
    // The fault counter is 1-based: transfer_bytes_ has already been incremented, so a fault with
    // byte = 1 hits the first byte. A dropped byte still counts in bytes_received, and each
    // matching corrupt fault flips bit 2 again.
    for (const CoprocessorLineFault& fault : options_.line_faults) {
        if (fault.byte != transfer_bytes_ || (fault.baud != 0 && fault.baud != format_.baud)) {
            continue;
        }
        if (fault.kind == CoprocessorLineFault::Kind::drop) {
            return;
        }
        byte ^= 0x04;
    }
    kermit_->receive(byte, misread);
    switch (kermit_->state()) {
    case KermitReceiver::State::done:
        transfer_finished();
        break;
    // An error packet from the sender ends the transfer with the failure text and returns to the
    // menu, without installing anything.
    case KermitReceiver::State::aborted:
        say(kInstallFailure);
        step_ = Step::menu;
        show_menu(options_.prompt_pause_ns);
        break;
    default:
        break;
    }
}

void CoprocessorBootloader::transfer_finished() {
    received_ = kermit_->file();
    // Moving to the installing step makes uart_receive() ignore the line until install() runs,
    // install_ns later.
    step_ = Step::installing;
    say(kInstalling);
    events_.push_back(schedule_after(options_.install_ns, [this] { install(); }));
}

void CoprocessorBootloader::install() {
    // A rejected image leaves the slot and its file unchanged. received_ still holds it for
    // last_received().
    if (!options_.image_rule.accepts(received_)) {
        say(kInstallFailure);
    } else {
        slots_[static_cast<size_t>(kind_)] = received_;
        ++installs_;
        if (!options_.slot_folder.empty()) {
            // The file is truncated, so it always holds exactly the image just installed.
            std::ofstream out(slot_path(kind_), std::ios::binary | std::ios::trunc);
            out.write(
                reinterpret_cast<const char*>(received_.data()),
                static_cast<std::streamsize>(received_.size())
            );
        }
        say(kInstallSuccess);
    }
    step_ = Step::menu;
    show_menu(options_.prompt_pause_ns);
}

} // namespace sim
