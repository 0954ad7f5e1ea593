#pragma once
// The Wi-Fi/Bluetooth co-processor's UART boot-loader, as a board device on USART2's two lines
// and on the co-processor's reset and boot-mode nets.
//
// The co-processor samples its boot-mode line when its reset line is released: held low, it
// starts its boot-loader; otherwise it starts its firmware, which says nothing on this line. The
// boot-loader talks 8N1 at 115200 baud:
//
//   after start-up      "...Enter 'U'"                      waits for the leader byte 'U'
//   'U'                 the main menu, "Enter Next Command"
//   'b'                 the rate menu, ending "5 115200\r\n"
//   '0'...'5'           switches to that rate; from then on only the new rate works (bytes at
//                       the old rate arrive as framing errors and are ignored)
//   'U' at the new rate answers 'U', "Baud Rate was updated successfully!", then the main menu
//   'B' / '4'           radio / application image: "Enter Wireless Image No(0-f)" /
//                       "Enter M4 Image No(1-f)"
//   the slot            "Send NWP firmware(*.rps) " / "Send MCU firmware(*.rps)", then a Kermit
//                       receiver takes the image
//   the break packet    "Installing image", the install time, then "Upgradation Successful" or
//                       "Upgradation Failed" (the image against the validity rule), and the main
//                       menu again
//
// A successful install replaces the kind's slot, kept as a file when a folder is given so that
// it survives the run and can be compared with the package's files. Faults are data: a silent
// co-processor, bytes lost or changed on the line during the transfer (at any rate or only at
// some), packets refused, a slow install, an image the rule rejects.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "coprocessor_options.h"
#include "core.h"
#include "kermit_receiver.h"
#include "pin.h"
#include "uart.h"

namespace sim {

class CoprocessorBootloader : public UartReceiver {
  public:
    enum class ImageKind : uint8_t { radio, application };
    enum class Mode : uint8_t { held_in_reset, firmware, bootloader };
    /// A byte of the dialogue as read, with the rate the boot-loader was at.
    struct Command {
        char c;
        uint32_t baud;
        bool operator==(const Command&) const = default;
    };
    /// The line time of the last transfer: from the first byte's start bit to the end of the
    /// answer to the break packet, and the bytes that crossed the line both ways.
    struct TransferTiming {
        Picoseconds started = 0;
        Picoseconds finished = 0;
        uint64_t bytes_received = 0;
        uint64_t bytes_sent = 0;
        uint32_t baud = 0;
    };

    /// `from_chip`: USART2's transmit line, `to_chip` its receive line; `reset` and `boot` the
    /// co-processor's nets, which its pull-ups hold high while nobody drives them.
    CoprocessorBootloader(
        UartLine& from_chip,
        UartLine& to_chip,
        Net& reset,
        Net& boot,
        const CoprocessorOptions& options
    );
    ~CoprocessorBootloader() override;
    CoprocessorBootloader(const CoprocessorBootloader&) = delete;
    CoprocessorBootloader& operator=(const CoprocessorBootloader&) = delete;

    Mode mode() const { return mode_; }
    /// The image installed in the kind's slot (read from its file when a folder is given).
    const std::vector<uint8_t>& slot(ImageKind kind) const;
    /// The slot character chosen for the last transfer.
    char last_slot_choice() const { return slot_choice_; }
    /// The bytes of the last transfer as received, whether or not they were installed.
    const std::vector<uint8_t>& last_received() const { return received_; }
    /// The receiver of the transfer in progress or last finished, or null before any.
    const KermitReceiver* kermit() const { return kermit_.get(); }
    uint64_t installs() const { return installs_; }
    /// Every byte read outside a transfer since the boot-loader was made.
    const std::vector<Command>& commands() const { return commands_; }
    const TransferTiming& transfer_timing() const { return timing_; }

    UartFormat uart_format() const override { return format_; }
    void uart_receive(const UartCharacter& character) override;

  private:
    enum class Step : uint8_t {
        starting,
        await_leader,
        menu,
        rate_choice,
        await_new_leader,
        slot_choice,
        transfer,
        installing,
    };
    void reset_edge(bool high);
    void start_bootloader();
    void command(char c);
    void transfer_byte(uint8_t byte, bool misread);
    void transfer_finished();
    void install();
    /// Sends `text` once the line is free, `pause` after what is already on it, with the
    /// configured pauses inside it.
    void say(const std::string& text, Nanoseconds pause = 0);
    void send_now(const std::string& text);
    /// Sends what waits in the output, each text once its pause after the line fell idle ended.
    void send_output();
    /// One character's time on the line at the present rate.
    Picoseconds character_ps() const;
    void show_menu(Nanoseconds pause);
    void set_rate(uint32_t baud);
    void cancel_events();
    std::string slot_path(ImageKind kind) const;

    UartLine& from_chip_;
    UartLine& to_chip_;
    CoprocessorOptions options_;
    Pin reset_pin_{"coprocessor_nreset_in"};
    Pin boot_pin_{"coprocessor_boot_in"};
    UartFormat format_;
    Mode mode_ = Mode::firmware;
    Step step_ = Step::starting;
    ImageKind kind_ = ImageKind::radio;
    char slot_choice_ = 0;
    std::unique_ptr<KermitReceiver> kermit_;
    uint64_t transfer_bytes_ = 0;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> slots_[2];
    uint64_t installs_ = 0;
    std::vector<EventId> events_;
    struct Output {
        std::string text;
        Nanoseconds pause;
    };
    std::deque<Output> output_;
    EventId output_event_ = 0;
    std::vector<Command> commands_;
    TransferTiming timing_;
};

} // namespace sim
