// The co-processor's boot-loader as the chip meets it on USART2 and the two control nets: the
// boot-mode strap sampled at the reset's release, the menu walk with its exact prompts, the rate
// change after which only the new rate is understood, the Kermit receiver's answers (Send-Init
// parameters, acknowledgements, refusals of damaged or out-of-order packets, a repeat answered
// again), the install verdict after the install time against the image rule, the faults given as
// data, and the slots kept as files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "board.h"
#include "coprocessor_bootloader.h"
#include "kermit_receiver.h"
#include "kernel_test.h"

namespace {

using sim::CoprocessorBootloader;
using sim::CoprocessorLineFault;
using sim::CoprocessorOptions;
using ImageKind = CoprocessorBootloader::ImageKind;

// Nanoseconds in one millisecond, for the virtual times given to the options.
constexpr sim::Nanoseconds kMs = 1'000'000;

// --- A Kermit sender written for the test from the protocol's definition. -------------------

char tochar(uint32_t value) {
    // Kermit's character encoding: adding 32 turns the values 0 to 94 into the printable
    // characters from space to tilde; tochar(94) is '~'.
    return static_cast<char>(value + 32);
}

// The type 1 block check: the sum's bits 6 and 7 are added back into it, then six bits are kept
// and encoded. For a sum of 200, bits 6 and 7 give 3, and 203 & 63 is 11, sent as tochar(11).
char block_check(const std::string& covered) {
    uint32_t sum = 0;
    for (unsigned char c : covered) {
        sum += c;
    }
    return tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

// LEN counts SEQ, TYPE, the data and the check character, hence data size plus 3; "abc" gives LEN
// tochar(6). The check covers everything from LEN up to the end of the data.
std::string normal_packet(uint8_t seq, char type, const std::string& data) {
    const std::string covered =
        std::string() + tochar(static_cast<uint32_t>(data.size()) + 3) + tochar(seq) + type + data;
    return "\x01" + covered + block_check(covered) + "\r";
}

// A LEN of tochar(0) marks the extended format. LENX1 and LENX2 hold the data-plus-check length in
// base 95: 1000 data bytes give 1001, sent as 10 and 51. The header check covers the five header
// characters, and the final check covers the header with its check plus the data.
std::string long_packet(uint8_t seq, char type, const std::string& data) {
    const uint32_t length = static_cast<uint32_t>(data.size()) + 1;
    std::string header =
        std::string() + tochar(0) + tochar(seq) + type + tochar(length / 95) + tochar(length % 95);
    header += block_check(header);
    return "\x01" + header + data + block_check(header + data) + "\r";
}

// Bytes with bits 5 and 6 both clear (0x00 to 0x1F, 0x80 to 0x9F) or with low seven bits 0x7F are
// sent as '#' plus the byte XOR 0x40, so 0x0D becomes "#M". '#' is doubled, and every other byte,
// 8-bit ones included, goes unchanged because no 8th-bit prefix is used.
std::string prefixed(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t c : bytes) {
        if ((c & 0x60) == 0 || (c & 0x7F) == 0x7F) {
            out += '#';
            out += static_cast<char>(c ^ 0x40);
        } else if (c == '#') {
            out += "##";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

/// The Send-Init parameters the device's sender offers (MAXL 94, long packets of 9024).
const std::string kSenderInit = "~\" @-#N1 \" ~~";

// A decoded answer; check_ok holds only when both its length field and its block check agree with
// the bytes received.
struct Reply {
    uint8_t seq = 0;
    char type = 0;
    std::string data;
    bool check_ok = false;
};

// --- USART2 as the test plays it. -----------------------------------------------------------

class ChipSide : public sim::UartReceiver {
  public:
    sim::UartFormat format;
    std::string received;
    // Counts characters read with a framing or parity error; they are still appended to received,
    // so a wrong rate leaves garbage in the text as well as in this count.
    uint64_t misread = 0;

    sim::UartFormat uart_format() const override { return format; }
    void uart_receive(const sim::UartCharacter& character) override {
        const sim::UartReading reading = sim::read_character(format, character);
        // A reading that found no start bit yields no character at all.
        if (!reading.started) {
            return;
        }
        if (reading.framing_error || reading.parity_error) {
            ++misread;
        }
        received.push_back(static_cast<char>(reading.data));
    }
};

// The fixture owns the lines, nets and pins, so they outlive each device that make() replaces, and
// chip_ keeps reading USART2 for the whole test.
class Coprocessor : public ::testing::Test {
  protected:
    Coprocessor() {
        from_coprocessor_.connect(&chip_);
        reset_.connect(reset_out_);
        boot_.connect(boot_out_);
    }
    // chip_ is destroyed before from_coprocessor_, so it is detached first and the line is never
    // left holding a pointer to a dead receiver.
    ~Coprocessor() override { from_coprocessor_.connect(nullptr); }

    void make(const CoprocessorOptions& options = {}) {
        // Without this reset, the new device would be built while the old one is still attached to
        // the same lines.
        coprocessor_.reset(); // one device on the lines at a time
        coprocessor_ = std::make_unique<CoprocessorBootloader>(
            to_coprocessor_, from_coprocessor_, reset_, boot_, options
        );
    }

    /// The reset the updater gives: both lines preset high, boot-mode low for the boot-loader,
    /// reset low for 20 ms, boot-mode held 150 ms more, both released.
    void reset_into(bool bootloader) {
        // The level is set before push-pull drive is turned on, so each net goes straight to high
        // instead of briefly driving a stale level.
        for (sim::Pin* pin : {&reset_out_, &boot_out_}) {
            pin->set_output(true);
            pin->set_drive(sim::Drive::push_pull);
        }
        boot_out_.set_output(!bootloader);
        reset_out_.set_output(false);
        vTaskDelay(20);
        reset_out_.set_output(true);
        if (bootloader) {
            vTaskDelay(150);
        }
        // Both pins become inputs again, leaving the nets to the device's pull-ups.
        reset_out_.set_drive(sim::Drive::input);
        boot_out_.set_drive(sim::Drive::input);
    }

    void send(const std::string& text, uint32_t baud = 115200) {
        // The format is set on every call, so each piece of text goes out at the rate its caller
        // asks for, and a mismatched rate reaches the device as framing errors.
        to_coprocessor_.set_format({baud});
        for (unsigned char c : text) {
            to_coprocessor_.send(c);
        }
    }

    /// Waits up to `ms` of virtual time for `text` after what earlier waits took; takes it and
    /// what came before it.
    bool wait_for(const std::string& text, uint32_t ms = 1000) {
        // Polls once per virtual millisecond, ms + 1 times. The search starts at consumed_, so a
        // text already taken by an earlier wait is not found again, and a match moves consumed_
        // past everything up to its end.
        for (uint32_t waited = 0; waited <= ms; ++waited) {
            const size_t at = chip_.received.find(text, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            vTaskDelay(1);
        }
        return false;
    }
    /// Whatever arrived and no wait took yet.
    std::string unread() const { return chip_.received.substr(consumed_); }

    /// Walks the menu at 115200 baud up to the Kermit transfer of `kind`.
    void walk_to_transfer(ImageKind kind) {
        reset_into(true);
        ASSERT_TRUE(wait_for("Enter 'U'"));
        send("U");
        ASSERT_TRUE(wait_for("Enter Next Command"));
        send(kind == ImageKind::radio ? "B" : "4");
        ASSERT_TRUE(wait_for(kind == ImageKind::radio ? "(0-f)" : "(1-f)"));
        send(kind == ImageKind::radio ? "0" : "1");
        ASSERT_TRUE(wait_for(
            kind == ImageKind::radio ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)"
        ));
    }

    /// Sends one packet and reads the answer.
    Reply exchange(const std::string& packet, uint32_t baud = 115200) {
        send(packet, baud);
        Reply reply;
        // Waits for the SOH that opens an answer and then for its CR; after that, consumed_ sits
        // just past the CR.
        if (!wait_for("\x01", 5000) || !wait_for("\r", 100)) {
            ADD_FAILURE() << "no answer to a packet";
            return reply;
        }
        // For "\x01# Y>\r": end is 5, mark is 0, covered is "# Y" and the check is '>'. Only
        // normal-format answers decode correctly, since LEN is compared with the size of covered.
        const size_t end = consumed_ - 1;
        const size_t mark = chip_.received.rfind('\x01', end);
        const std::string covered = chip_.received.substr(mark + 1, end - mark - 2);
        reply.seq = static_cast<uint8_t>(covered[1] - 32);
        reply.type = covered[2];
        reply.data = covered.substr(3);
        reply.check_ok = static_cast<size_t>(covered[0] - 32) == covered.size() &&
                         block_check(covered) == chip_.received[end - 1];
        return reply;
    }

    /// A whole transfer in long packets of up to `chunk` file bytes; every answer must be an
    /// intact acknowledgement of the packet sent.
    void transfer(const std::vector<uint8_t>& image, size_t chunk = 1000, uint32_t baud = 115200) {
        // Sequence numbers run modulo 64; the lambda checks that each acknowledgement carries the
        // number of the packet just sent, then advances it.
        uint8_t seq = 0;
        const auto acknowledged = [&](const std::string& packet) {
            const Reply reply = exchange(packet, baud);
            EXPECT_EQ(reply.type, 'Y');
            EXPECT_EQ(reply.seq, seq);
            EXPECT_TRUE(reply.check_ok);
            seq = static_cast<uint8_t>((seq + 1) & 63);
            return reply;
        };
        acknowledged(normal_packet(seq, 'S', kSenderInit));
        acknowledged(normal_packet(seq, 'F', "FIRMWA.RPS"));
        // The last chunk may be shorter: 5000 bytes in chunks of 1000 make five D packets, and an
        // empty image sends none.
        for (size_t at = 0; at < image.size(); at += chunk) {
            const std::vector<uint8_t> part(
                image.begin() + static_cast<std::ptrdiff_t>(at),
                image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + chunk))
            );
            acknowledged(long_packet(seq, 'D', prefixed(part)));
        }
        acknowledged(normal_packet(seq, 'Z', ""));
        acknowledged(normal_packet(seq, 'B', ""));
    }

    static std::vector<uint8_t> every_byte_value(size_t size) {
        std::vector<uint8_t> image(size);
        for (size_t i = 0; i < size; ++i) {
            // Multiplying by 7, which is odd, visits every residue modulo 256 in each block of 256
            // indices, and i / 256 shifts each later block, so every size of 256 or more holds
            // every byte value.
            image[i] = static_cast<uint8_t>(i * 7 + i / 256);
        }
        return image;
    }

    sim::UartLine to_coprocessor_{"usart2_tx"};
    sim::UartLine from_coprocessor_{"usart2_rx"};
    sim::Net reset_{"coprocessor_reset"};
    sim::Net boot_{"coprocessor_boot"};
    sim::Pin reset_out_{"PA4"};
    sim::Pin boot_out_{"PC7"};
    ChipSide chip_;
    std::unique_ptr<CoprocessorBootloader> coprocessor_;
    // The index in chip_.received up to which waits have taken text.
    size_t consumed_ = 0;
};

TEST_F(Coprocessor, ReceiverBlockCheckFoldsTheTopBitsOfTheSum) {
    // An empty acknowledgement of packet 0: sum 156, plus its bits 6-7 (2), modulo 64 is 30.
    EXPECT_EQ(sim::KermitReceiver::packet(0, 'Y'), std::string("\x01# Y>\r"));
    // The receiver's packet builder must agree byte for byte with the test's own, independently
    // written one.
    EXPECT_EQ(sim::KermitReceiver::packet(5, 'N'), normal_packet(5, 'N', ""));
}

TEST_F(Coprocessor, BootModeStrapAtTheResetsReleaseChoosesBootLoaderOrSilentFirmware) {
    struct Case {
        bool bootloader;
        CoprocessorBootloader::Mode mode;
        bool banner;
    };
    const Case cases[] = {
        {true, CoprocessorBootloader::Mode::bootloader, true},
        {false, CoprocessorBootloader::Mode::firmware, false},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bootloader);
        // The received text is kept across cases, so the check below searches only text that
        // arrived after this case began.
        const size_t before = chip_.received.size();
        reset_into(c.bootloader);
        EXPECT_EQ(coprocessor_->mode(), c.mode);
        EXPECT_EQ(wait_for("Enter 'U'", 100), c.banner);
        send("U");
        // In firmware mode the "U" must still draw no menu after 50 ms.
        vTaskDelay(50);
        EXPECT_EQ(
            chip_.received.find("Change UART Baud Rate", before) != std::string::npos, c.banner
        );
    }
}

TEST_F(Coprocessor, HeldInResetItIgnoresTheLineAndForgetsTheMenu) {
    make();
    walk_to_transfer(ImageKind::radio);
    // Pulling reset low after the menu walk puts the device back in reset at once; the "U" that
    // follows must produce nothing.
    reset_out_.set_drive(sim::Drive::push_pull);
    reset_out_.set_output(false);
    EXPECT_EQ(coprocessor_->mode(), CoprocessorBootloader::Mode::held_in_reset);
    const std::string before = chip_.received;
    send("U");
    vTaskDelay(50);
    EXPECT_EQ(chip_.received, before);
}

TEST_F(Coprocessor, BannerComesAfterTheStartUpTime) {
    CoprocessorOptions options;
    options.startup_ns = 60 * kMs;
    make(options);
    reset_out_.set_drive(sim::Drive::push_pull);
    boot_out_.set_drive(sim::Drive::push_pull);
    // Boot-mode is driven low before the release, which selects the boot-loader, so the banner is
    // expected.
    boot_out_.set_output(false);
    reset_out_.set_output(false);
    vTaskDelay(1);
    reset_out_.set_output(true);
    const sim::Nanoseconds released = sim::now();
    ASSERT_TRUE(wait_for("Enter 'U'"));
    // 24 characters of 10 bits each (start, 8 data, stop) at 115200 baud take 2,083,333 ns.
    const sim::Nanoseconds banner_time = 24 * 10 * 1'000'000'000ull / 115200; // 24 characters
    EXPECT_GE(sim::now() - released, options.startup_ns + banner_time);
    EXPECT_LE(sim::now() - released, options.startup_ns + banner_time + 2 * kMs);
}

TEST_F(Coprocessor, MenuPromptsAndImageChoices) {
    struct Case {
        const char* type;
        const char* slot_prompt;
        const char* refused_slot;
        const char* slot;
        const char* send_prompt;
        ImageKind kind;
    };
    const Case cases[] = {
        {"B",
         "Enter Wireless Image No(0-f)",
         "g",
         "0",
         "Send NWP firmware(*.rps) ",
         ImageKind::radio},
        {"4",
         "Enter M4 Image No(1-f)",
         "0",
         "1",
         "Send MCU firmware(*.rps)",
         ImageKind::application},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        reset_into(true);
        ASSERT_TRUE(wait_for("Enter 'U'"));
        // Any character other than "U" before the menu must leave the boot-loader at its banner.
        send("x"); // not the leader: no menu
        vTaskDelay(10);
        EXPECT_EQ(unread().find("Change"), std::string::npos);
        send("U");
        ASSERT_TRUE(wait_for("Change UART Baud Rate\r\n"));
        ASSERT_TRUE(wait_for("Enter Next Command"));
        send(c.type);
        ASSERT_TRUE(wait_for(c.slot_prompt));
        // "g" is past f for the radio and "0" is below 1 for the application, so neither may lead
        // to a send prompt.
        send(c.refused_slot);
        vTaskDelay(10);
        EXPECT_EQ(unread().find("Send"), std::string::npos) << "a slot out of range is no choice";
        send(c.slot);
        ASSERT_TRUE(wait_for(c.send_prompt));
        EXPECT_EQ(coprocessor_->last_slot_choice(), c.slot[0]);
    }
}

TEST_F(Coprocessor, RateChoiceMakesOnlyTheNewRateWork) {
    struct Case {
        char choice;
        uint32_t baud;
    };
    const Case cases[] = {
        {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600}};
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // The previous case left the receiver at its new rate, so each case starts again at
        // 115200.
        chip_.format.baud = 115200;
        reset_into(true);
        ASSERT_TRUE(wait_for("Enter 'U'"));
        send("U");
        ASSERT_TRUE(wait_for("Enter Next Command"));
        send("b");
        ASSERT_TRUE(wait_for("5 115200\r\n"));
        send(std::string(1, c.choice));
        // Gives the rate choice time to take effect before anything is sent at either rate.
        vTaskDelay(2);
        if (c.baud != 115200) {
            send("U", 115200); // the old rate: framing errors, no answer
            vTaskDelay(20);
            EXPECT_EQ(unread(), "");
        }
        chip_.format.baud = c.baud;
        send("U", c.baud);
        // The "U" is echoed ahead of the confirmation, which is why the expected text begins with
        // it.
        ASSERT_TRUE(wait_for("UBaud Rate was updated successfully!\r\n", 200));
        ASSERT_TRUE(wait_for("Enter Next Command", 200));
        EXPECT_EQ(chip_.misread, 0u);
        // Extra "U" leaders must neither answer nor disturb the menu: "B" still brings the slot
        // prompt and nothing else.
        send("UUU", c.baud); // more leaders are no commands
        send("B", c.baud);
        EXPECT_TRUE(wait_for("Enter Wireless Image No(0-f)", 200));
        EXPECT_EQ(unread(), "");
    }
}

TEST_F(Coprocessor, TextPauseSplitsAPromptAndTheDialogueIsRecordedWithItsRates) {
    CoprocessorOptions options;
    // The prompt pauses 40 ms after its first 8 characters, which are "Enter Ne".
    options.text_pauses = {{"Enter Next Command", 8, 40 * kMs}};
    make(options);
    reset_into(true);
    ASSERT_TRUE(wait_for("Enter 'U'"));
    send("U");
    ASSERT_TRUE(wait_for("Enter Ne"));
    const sim::Nanoseconds first_half = sim::now();
    EXPECT_EQ(unread(), "");
    ASSERT_TRUE(wait_for("xt Command", 100));
    EXPECT_GE(sim::now() - first_half, 40 * kMs);
    send("b");
    ASSERT_TRUE(wait_for("5 115200\r\n"));
    send("2");
    vTaskDelay(1);
    send("U", 230400);
    vTaskDelay(5);
    // Every command is recorded with the rate it was read at: the "U" after choice "2" arrives at
    // 230400.
    const std::vector<CoprocessorBootloader::Command> expected = {
        {'U', 115200}, {'b', 115200}, {'2', 115200}, {'U', 230400}};
    EXPECT_EQ(coprocessor_->commands(), expected);
}

TEST_F(Coprocessor, KermitTransferInstallsTheImageAfterTheInstallTime) {
    CoprocessorOptions options;
    options.install_ns = 1500 * kMs;
    make(options);
    const std::vector<uint8_t> image = every_byte_value(5000);
    for (ImageKind kind : {ImageKind::radio, ImageKind::application}) {
        SCOPED_TRACE(static_cast<int>(kind));
        walk_to_transfer(kind);
        transfer(image);
        const sim::Nanoseconds finished = sim::now();
        ASSERT_TRUE(wait_for("Installing image"));
        ASSERT_TRUE(wait_for("Upgradation Successful", 2000));
        EXPECT_GE(sim::now() - finished, options.install_ns);
        // The verdict must follow the last acknowledgement by the install time plus at most 10 ms.
        EXPECT_LE(sim::now() - finished, options.install_ns + 10 * kMs);
        EXPECT_EQ(coprocessor_->slot(kind), image);
        EXPECT_EQ(coprocessor_->kermit()->file_name(), "FIRMWA.RPS");
        const auto& timing = coprocessor_->transfer_timing();
        EXPECT_EQ(timing.baud, 115200u);
        // More bytes arrive than the image holds, because of packet framing and the control
        // prefixes.
        EXPECT_GT(timing.bytes_received, image.size());
        // Each empty acknowledgement is 6 bytes on the line (SOH, LEN, SEQ, TYPE, check, CR); the
        // Send-Init answer is its 13 parameters plus those 6.
        EXPECT_EQ(timing.bytes_sent, 8 * 6u + 19)
            << "empty acknowledgements of F, five D, Z and B, and the answer to Send-Init";
        EXPECT_LT(timing.started, timing.finished);
        EXPECT_TRUE(wait_for("Enter Next Command")) << "the menu again";
    }
    EXPECT_EQ(coprocessor_->installs(), 2u);
}

TEST_F(Coprocessor, SendInitIsAnsweredWithThirteenParameters) {
    make();
    walk_to_transfer(ImageKind::radio);
    const Reply reply = exchange(normal_packet(0, 'S', kSenderInit));
    EXPECT_EQ(reply.type, 'Y');
    EXPECT_TRUE(reply.check_ok);
    ASSERT_EQ(reply.data.size(), 13u);
    EXPECT_EQ(reply.data[0], tochar(94));      // MAXL
    EXPECT_EQ(reply.data[4], tochar(13));      // end of line
    EXPECT_EQ(reply.data.substr(5, 3), "#N1"); // prefix, no 8th bit, check type 1
    EXPECT_EQ(reply.data[9], tochar(2));       // long packets
    // 9024 is 94 * 95 + 94, so both extended-length characters are tochar(94).
    EXPECT_EQ((reply.data[11] - 32) * 95 + (reply.data[12] - 32), 9024);
}

TEST_F(Coprocessor, DamagedOrOutOfOrderPacketsAreRefusedAndARepeatIsAnsweredAgain) {
    struct Case {
        const char* name;
        std::string packet; // sent after S (0) and F (1) were acknowledged
        char type;
        uint8_t seq;
    };
    std::string bad_check = long_packet(2, 'D', "abc");
    // Flips the low bit of the block check, the character just before the CR.
    bad_check[bad_check.size() - 2] ^= 1;
    std::string bad_header = long_packet(2, 'D', "abc");
    // Index 6 is the header check, after SOH, LEN, SEQ, TYPE, LENX1 and LENX2.
    bad_header[6] ^= 1;
    std::string short_packet = long_packet(2, 'D', "abcdef");
    // Removing index 9, the 'c', makes the packet one byte shorter than its length field claims.
    short_packet.erase(9, 1); // a byte lost: the end of line arrives early
    const Case cases[] = {
        {"intact", long_packet(2, 'D', "abc"), 'Y', 2},
        {"bad block check", bad_check, 'N', 2},
        {"bad header check", bad_header, 'N', 2},
        {"lost byte", short_packet, 'N', 2},
        {"normal length over MAXL", "\x01\x7F\"Dxyz\r", 'N', 2},
        {"sequence ahead", long_packet(3, 'D', "abc"), 'N', 2},
        {"repeat of the file header", normal_packet(1, 'F', "FIRMWA.RPS"), 'Y', 1},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        walk_to_transfer(ImageKind::radio);
        ASSERT_EQ(exchange(normal_packet(0, 'S', kSenderInit)).type, 'Y');
        ASSERT_EQ(exchange(normal_packet(1, 'F', "FIRMWA.RPS")).type, 'Y');
        const Reply reply = exchange(c.packet);
        EXPECT_EQ(reply.type, c.type);
        EXPECT_EQ(reply.seq, c.seq);
        EXPECT_TRUE(reply.check_ok);
        // The transfer goes on from where the receiver is.
        const Reply next = exchange(long_packet(2, 'D', "xyz"));
        EXPECT_EQ(next.type, 'Y');
        EXPECT_EQ(next.seq, 2);
    }
}

TEST_F(Coprocessor, LineFaultsAndRefusalsAsData) {
    struct Case {
        const char* name;
        std::vector<CoprocessorLineFault> faults;
        std::vector<uint64_t> refused;
        uint32_t baud;
        bool naked;
    };
    using Kind = CoprocessorLineFault::Kind;
    const Case cases[] = {
        {"dropped byte", {{Kind::drop, 40, 0}}, {}, 115200, true},
        {"corrupted byte", {{Kind::corrupt, 40, 0}}, {}, 115200, true},
        {"fault at 921600 only, at 921600", {{Kind::corrupt, 40, 921600}}, {}, 921600, true},
        {"fault at 921600 only, at 230400", {{Kind::corrupt, 40, 921600}}, {}, 230400, false},
        {"third packet refused", {}, {3}, 115200, true},
        {"none", {}, {}, 115200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoprocessorOptions options;
        options.line_faults = c.faults;
        options.kermit.refused_packets = c.refused;
        options.install_ns = 10 * kMs;
        make(options);
        // Skips text left from the previous case's device, so waits see only this device's output.
        consumed_ = chip_.received.size();
        chip_.format.baud = 115200;
        reset_into(true);
        ASSERT_TRUE(wait_for("Enter 'U'"));
        send("U");
        ASSERT_TRUE(wait_for("Enter Next Command"));
        send("b");
        ASSERT_TRUE(wait_for("5 115200\r\n"));
        // The menu's choices for the rates used here: "4" for 921600, "2" for 230400, "5" for
        // 115200.
        send(c.baud == 921600 ? "4" : c.baud == 230400 ? "2" : "5");
        vTaskDelay(2);
        chip_.format.baud = c.baud;
        send("U", c.baud);
        ASSERT_TRUE(wait_for("Enter Next Command"));
        send("B0", c.baud);
        ASSERT_TRUE(wait_for("Send NWP firmware(*.rps) "));
        // S (13 bytes of data, 19 on the line), F (16), then the data packet holding byte 40.
        ASSERT_EQ(exchange(normal_packet(0, 'S', kSenderInit), c.baud).type, 'Y');
        ASSERT_EQ(exchange(normal_packet(1, 'F', "FIRMWA.RPS"), c.baud).type, 'Y');
        const Reply reply = exchange(long_packet(2, 'D', std::string(50, 'k')), c.baud);
        EXPECT_EQ(reply.type, c.naked ? 'N' : 'Y');
        EXPECT_EQ(coprocessor_->kermit()->naks_sent(), c.naked ? 1u : 0u);
    }
}

TEST_F(Coprocessor, ImageRuleDecidesTheVerdictAndAFailedInstallKeepsTheSlot) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const char* verdict;
    };
    std::vector<uint8_t> signed_image = every_byte_value(600);
    // The rule requires the signature "RP" at offset 16 and at least 100 bytes; "too small" is 2
    // bytes, and "empty" sends no D packet at all.
    signed_image[16] = 'R';
    signed_image[17] = 'P';
    std::vector<uint8_t> unsigned_image = signed_image;
    unsigned_image[17] = 'Q';
    const Case cases[] = {
        {"signed", signed_image, "Successful\r\n"},
        {"signature wrong", unsigned_image, "Failed\r\n"},
        {"too small", {'R', 'P'}, "Failed\r\n"},
        {"empty", {}, "Failed\r\n"},
    };
    CoprocessorOptions options;
    options.install_ns = 20 * kMs;
    options.image_rule.min_size = 100;
    options.image_rule.signature = {'R', 'P'};
    options.image_rule.signature_offset = 16;
    make(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        walk_to_transfer(ImageKind::application);
        transfer(c.image);
        ASSERT_TRUE(wait_for("\r\nUpgradation "));
        vTaskDelay(2);
        EXPECT_EQ(unread().substr(0, std::string(c.verdict).size()), c.verdict);
        // The last received image is kept even when its install fails.
        EXPECT_EQ(coprocessor_->last_received(), c.image);
        // The slot still holds the first case's signed image after every failed install.
        EXPECT_EQ(coprocessor_->slot(ImageKind::application), signed_image)
            << "only a valid image is installed";
    }
}

TEST_F(Coprocessor, SilentCoprocessorNeverAnswers) {
    CoprocessorOptions options;
    options.silent = true;
    make(options);
    reset_into(true);
    EXPECT_EQ(coprocessor_->mode(), CoprocessorBootloader::Mode::bootloader);
    send("UbU");
    vTaskDelay(500);
    EXPECT_EQ(chip_.received, "");
}

TEST_F(Coprocessor, SlotsAreFilesThatANewCoprocessorReadsBack) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("coprocessor_slots_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    CoprocessorOptions options;
    options.install_ns = 5 * kMs;
    options.slot_folder = folder.string();
    make(options);
    const std::vector<uint8_t> image = every_byte_value(3000);
    walk_to_transfer(ImageKind::radio);
    // Chunks of 700 send 3000 bytes in five D packets, the last one 200 bytes.
    transfer(image, 700);
    ASSERT_TRUE(wait_for("Upgradation Successful"));
    std::ifstream in(folder / sim::kCoprocessorRadioSlotFile, std::ios::binary);
    const std::vector<uint8_t> file{
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(file, image);
    // Only the slot that was installed gets a file.
    EXPECT_FALSE(std::filesystem::exists(folder / sim::kCoprocessorApplicationSlotFile));

    // A new device made with the same folder must read the slots back from their files, and a
    // missing file must give an empty slot.
    make(options);
    EXPECT_EQ(coprocessor_->slot(ImageKind::radio), image);
    EXPECT_TRUE(coprocessor_->slot(ImageKind::application).empty());
    std::filesystem::remove_all(folder);
}

TEST(CoprocessorOnTheBoard, ItsPullUpsHoldTheBoardsReleasedControlNetsHigh) {
    sim::Board board;
    CoprocessorBootloader coprocessor(
        board.serial_tx(2),
        board.serial_rx(2),
        board.coprocessor_reset(),
        board.coprocessor_boot(),
        {}
    );
    // Nothing drives the nets, so only the device's pull-ups can hold them high, and a high
    // boot-mode at reset means firmware mode.
    EXPECT_TRUE(board.coprocessor_reset().level());
    EXPECT_TRUE(board.coprocessor_boot().level());
    EXPECT_EQ(coprocessor.mode(), CoprocessorBootloader::Mode::firmware);
}

TEST(CoprocessorOnTheBoard, TheBoardsOptionPutsItOnUsart2WithItsSlotFolder) {
    EXPECT_EQ(sim::Board().coprocessor(), nullptr) << "no co-processor unless asked for";

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("board-coprocessor-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> installed = {0x52, 0x50, 0x53, 0x00, 0xFF};
    std::ofstream(folder / sim::kCoprocessorRadioSlotFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(installed.data()), installed.size());

    sim::BoardOptions options;
    options.coprocessor = CoprocessorOptions{};
    options.coprocessor->slot_folder = folder.string();
    {
        sim::Board board(options);
        ASSERT_NE(board.coprocessor(), nullptr);
        EXPECT_EQ(board.coprocessor()->slot(ImageKind::radio), installed);
        EXPECT_TRUE(board.coprocessor()->slot(ImageKind::application).empty());
        EXPECT_TRUE(board.coprocessor_reset().level());
        EXPECT_EQ(board.coprocessor()->mode(), CoprocessorBootloader::Mode::firmware);
    }

    options.uart_ptys = {"usart2"};
    // Asking for both a pseudo-terminal on usart2 and the co-processor would put two devices on
    // the same lines, which the board refuses with invalid_argument.
    EXPECT_THROW(sim::Board{options}, std::invalid_argument) << "two devices on USART2's lines";
    std::filesystem::remove_all(folder);
}

} // namespace
