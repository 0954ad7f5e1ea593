/*
 * Provides a host-image-backed SD card, a parser for the text description of the card's identity,
 * and a bus timing estimate. One SdCard registers itself in the file-scope slot pointer. The
 * sim_sd_card_* functions reach it through in_slot() and, with no card object, answer as an empty
 * slot. insert() opens and checks the image and resets per-card state. read() and write() pass
 * through transfer_allowed(), which checks bounds and applies the fault countdown set by
 * fail_after().
 */
#include "sd_card.h"

#include "host_file.h"
#include "image_file.h"
#include "sd_card_registers.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bus and card timing of a 4-bit bus at 25 MHz: 4 bits per clock give 12.5 bytes per
// microsecond; every transfer costs a command/response exchange and the data start latency, and a
// write keeps the card busy programming its flash after the data has arrived.
constexpr uint32_t kBusBytesPerMicrosecondTimes10 = 125;
constexpr uint32_t kCommandOverheadUs = 20;
constexpr uint32_t kWriteProgrammingUs = 250;

std::string trim(const std::string& text) {
    // A line of blanks only becomes an empty string.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool parse_number(const std::string& text, uint64_t max, uint64_t* value) {
    int base = 10;
    const char* begin = text.c_str();
    // The hex prefix needs at least one digit after it. "0x" alone is parsed as decimal and fails
    // at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    const char* end = text.c_str() + text.size();
    uint64_t parsed = 0;
    const auto [rest, ec] = std::from_chars(begin, end, parsed, base);
    // Trailing characters, an empty number or a value above max all fail. For example, "0x1F" with
    // max 255 gives 31, and "256" fails.
    if (ec != std::errc() || rest != end || begin == end || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

// "A.B" or "YYYY-MM": two numbers around one separator, each within its limits.
bool parse_pair(
    const std::string& text,
    char separator,
    uint64_t max_first,
    uint64_t max_second,
    uint64_t* first,
    uint64_t* second
) {
    // The text is split at the first separator, so "1.2.3" fails because "2.3" is not a number.
    const auto at = text.find(separator);
    return at != std::string::npos && parse_number(text.substr(0, at), max_first, first) &&
           parse_number(text.substr(at + 1), max_second, second);
}

bool parse_text(const std::string& value, size_t min_length, size_t max_length, char* out) {
    if (value.size() < min_length || value.size() > max_length) {
        return false;
    }
    // The terminating null is copied as well, so out must hold max_length + 1 bytes.
    std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

bool apply_setting(const std::string& key, const std::string& value, SimSdCardIdentity* identity) {
    uint64_t first = 0;
    uint64_t second = 0;
    // Keys are matched exactly. An unknown key falls through to the final false.
    if (key == "manufacturer_id") {
        if (!parse_number(value, 255, &first)) {
            return false;
        }
        identity->manufacturer_id = static_cast<uint8_t>(first);
        return true;
    }
    if (key == "oem_id") {
        return parse_text(value, 2, 2, identity->oem_id);
    }
    if (key == "product_name") {
        return parse_text(value, 1, 5, identity->product_name);
    }
    if (key == "revision") {
        if (!parse_pair(value, '.', 15, 15, &first, &second)) {
            return false;
        }
        identity->product_revision_major = static_cast<uint8_t>(first);
        identity->product_revision_minor = static_cast<uint8_t>(second);
        return true;
    }
    if (key == "serial") {
        if (!parse_number(value, UINT32_MAX, &first)) {
            return false;
        }
        identity->product_serial_number = static_cast<uint32_t>(first);
        return true;
    }
    if (key == "manufactured") {
        // The CID keeps the year as an offset from 2000 in 8 bits.
        if (!parse_pair(value, '-', 2255, 12, &first, &second) || first < 2000 || second < 1) {
            return false;
        }
        identity->manufacturing_year = static_cast<uint16_t>(first);
        identity->manufacturing_month = static_cast<uint8_t>(second);
        return true;
    }
    if (key == "capacity") {
        if (value != "high" && value != "standard") {
            return false;
        }
        identity->high_capacity = value == "high";
        return true;
    }
    if (key == "kind") {
        constexpr std::pair<const char*, SimSdCardKind> kKinds[] = {
            {"sd_v1", SimSdCardKind::sd_v1},
            {"sd_v2", SimSdCardKind::sd_v2},
            {"mmc", SimSdCardKind::mmc},
        };
        for (const auto& [name, kind] : kKinds) {
            if (value == name) {
                identity->kind = kind;
                return true;
            }
        }
        return false;
    }
    if (key == "wide_bus") {
        if (value != "yes" && value != "no") {
            return false;
        }
        identity->wide_bus = value == "yes";
        return true;
    }
    if (key == "uhs_speed_grade") {
        // Only the grades 0, 1 and 3 are accepted; the single digit is converted by subtracting
        // '0'.
        if (value != "0" && value != "1" && value != "3") {
            return false;
        }
        identity->uhs_speed_grade = static_cast<uint8_t>(value[0] - '0');
        return true;
    }
    return false;
}

// Version 1.x cards predate high capacity.
bool consistent(const SimSdCardIdentity& identity) {
    return !(identity.kind == SimSdCardKind::sd_v1 && identity.high_capacity);
}

} // namespace

SimSdCardIdentity sim_sd_card_default_identity() {
    // Value-initialisation zeroes every field not set below.
    SimSdCardIdentity identity{};
    identity.manufacturer_id = 0x03;
    std::memcpy(identity.oem_id, "VT", 3);
    std::memcpy(identity.product_name, "SIM08", 6);
    identity.product_revision_major = 1;
    identity.product_revision_minor = 0;
    identity.product_serial_number = 0x1234ABCD;
    identity.manufacturing_month = 2;
    identity.manufacturing_year = 2024;
    identity.high_capacity = true;
    identity.kind = SimSdCardKind::sd_v2;
    identity.wide_bus = true;
    identity.uhs_speed_grade = 0;
    return identity;
}

bool sim_sd_card_parse_description(
    const std::string& text, SimSdCardIdentity* identity, std::string* error
) {
    // Work is done on a copy, so a failing description leaves *identity untouched. Settings the
    // text does not mention keep the values passed in.
    SimSdCardIdentity parsed = *identity;
    size_t line_start = 0;
    // The loop runs while line_start <= size, so a last line with no newline is still read. Empty
    // text runs once, on an empty line.
    for (int line_number = 1; line_start <= text.size(); ++line_number) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = text.size();
        }
        std::string line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        // '#' starts a comment anywhere on a line, so no value can contain '#'.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const auto equals = line.find('=');
        const std::string key = trim(line.substr(0, equals));
        // A line with no '=', an unknown key or a bad value fails. The error gives the 1-based
        // line number and the comment-stripped line.
        if (equals == std::string::npos ||
            !apply_setting(key, trim(line.substr(equals + 1)), &parsed)) {
            *error = "card description line " + std::to_string(line_number) + ": bad setting \"" +
                     line + "\"";
            return false;
        }
    }
    // Consistency is checked after every line, so the kind and capacity settings may come in
    // either order.
    if (!consistent(parsed)) {
        *error = "card description: a version 1.x card (sd_v1) has standard capacity only";
        return false;
    }
    *identity = parsed;
    return true;
}

uint32_t sim_sd_card_transfer_time_us(bool write, uint32_t count) {
    const uint64_t bytes = static_cast<uint64_t>(count) * kSimSdCardBlockSize;
    // The data time is rounded up. One block is 512 bytes, giving 41 µs of data; with the overhead
    // a read takes 61 µs and a write 311 µs.
    const uint64_t data_us =
        (bytes * 10 + kBusBytesPerMicrosecondTimes10 - 1) / kBusBytesPerMicrosecondTimes10;
    return static_cast<uint32_t>(data_us + kCommandOverheadUs + (write ? kWriteProgrammingUs : 0));
}

// The firmware's side: the card in the slot, or an empty slot when the board has none.
namespace {
const std::string kNoSlot = "no SD card slot: the board that has one is not made";
const std::string kNoImage;
const SimSdCardIdentity kNoIdentity{};
} // namespace

bool sim_sd_card_insert(const char* image_path, const SimSdCardIdentity& identity) {
    sim::SdCard* card = sim::SdCard::in_slot();
    return card && card->insert(image_path, identity);
}

void sim_sd_card_remove() {
    if (sim::SdCard* card = sim::SdCard::in_slot()) {
        card->remove();
    }
}

const std::string& sim_sd_card_last_error() {
    const sim::SdCard* card = sim::SdCard::in_slot();
    // Both branches return a reference to an object that outlives the call.
    return card ? card->last_error() : kNoSlot;
}

bool sim_sd_card_present() {
    const sim::SdCard* card = sim::SdCard::in_slot();
    return card && card->present();
}

uint32_t sim_sd_card_block_count() {
    const sim::SdCard* card = sim::SdCard::in_slot();
    return card ? card->block_count() : 0;
}

const SimSdCardIdentity& sim_sd_card_identity() {
    const sim::SdCard* card = sim::SdCard::in_slot();
    return card ? card->identity() : kNoIdentity;
}

bool sim_sd_card_read(uint32_t block, uint32_t count, void* data) {
    sim::SdCard* card = sim::SdCard::in_slot();
    return card && card->read(block, count, data);
}

bool sim_sd_card_write(uint32_t block, uint32_t count, const void* data) {
    sim::SdCard* card = sim::SdCard::in_slot();
    return card && card->write(block, count, data);
}

void sim_sd_card_fail_after(size_t transfers) {
    if (sim::SdCard* card = sim::SdCard::in_slot()) {
        card->fail_after(transfers);
    }
}

void sim_sd_card_fail_block_after(size_t blocks, sim::SdDataResult how) {
    if (sim::SdCard* card = sim::SdCard::in_slot()) {
        card->fail_block_after(blocks, how);
    }
}

void sim_sd_card_set_write_observer(
    std::function<void(uint32_t block, const uint8_t* data)> observer
) {
    if (sim::SdCard* card = sim::SdCard::in_slot()) {
        card->set_write_observer(std::move(observer));
    }
}

const std::string& sim_sd_card_image_path() {
    const sim::SdCard* card = sim::SdCard::in_slot();
    return card ? card->image_path() : kNoImage;
}

bool sim_sd_card_save_image(const std::string& path, std::string* error) {
    const sim::SdCard* card = sim::SdCard::in_slot();
    if (!card) {
        *error = kNoSlot;
        return false;
    }
    return card->save_image(path, error);
}

SimSdCardCounters sim_sd_card_counters() {
    const sim::SdCard* card = sim::SdCard::in_slot();
    return card ? card->counters() : SimSdCardCounters{};
}

namespace sim {
namespace {
// The slot holds the one card model that exists; it is set and cleared by that model's lifetime.
SdCard* slot = nullptr;
} // namespace

SdCard::SdCard() {
    // Only one card object may exist at a time, because the slot holds a single pointer.
    if (slot) {
        throw std::logic_error("an SD card is already in the board's slot");
    }
    slot = this;
}

SdCard::~SdCard() {
    // remove() closes the image before the slot is emptied.
    remove();
    slot = nullptr;
}

SdCard* SdCard::in_slot() {
    return slot;
}

bool SdCard::insert(const char* image_path, const SimSdCardIdentity& identity) {
    // The previous card is removed first, so a failed insert leaves the slot empty rather than
    // holding the old image.
    remove();
    if (!consistent(identity)) {
        last_error_ = "a version 1.x SD card has standard capacity only";
        return false;
    }
    // The image is opened read-write so that card writes reach the file. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(image_path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        last_error_ =
            std::string("cannot open SD image ") + image_path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // The image must hold at least one block and a whole number of blocks, and the count must fit
    // in 32 bits. A 1 MiB file gives 2048 blocks; a 1000-byte file is refused.
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kSimSdCardBlockSize) ||
        info.st_size % kSimSdCardBlockSize != 0 ||
        info.st_size / kSimSdCardBlockSize > static_cast<off_t>(UINT32_MAX)) {
        last_error_ = std::string("SD image ") + image_path +
                      " must hold a whole number of 512-byte blocks (1 to 4294967295)";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    block_count_ = static_cast<uint32_t>(info.st_size / kSimSdCardBlockSize);
    identity_ = identity;
    // A new card starts with no scheduled faults and zeroed counters.
    transfers_until_fault_ = SIZE_MAX;
    faulted_ = false;
    counters_ = {};
    last_error_.clear();
    image_path_ = image_path;
    reported_blocks_ = sim::sd_card::reported_blocks(identity, block_count_);
    ext_csd_ = sim::sd_card::ext_csd(identity, block_count_);
    blocks_until_data_fault_ = SIZE_MAX;
    power_up_reset();
    return true;
}

void SdCard::remove() {
    // A card pulled while programming keeps what it had programmed.
    cancel_commits();
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    block_count_ = 0;
    reported_blocks_ = 0;
    image_path_.clear();
}

void SdCard::reset(ResetKind kind) {
    // Only a power-on reset clears faults and pending commits; any other kind leaves the card as
    // it was.
    if (kind == ResetKind::power_on) {
        faulted_ = false;
        transfers_until_fault_ = SIZE_MAX;
        blocks_until_data_fault_ = SIZE_MAX;
        cancel_commits();
        ext_csd_ = sim::sd_card::ext_csd(identity_, block_count_);
        power_up_reset();
    }
}

bool SdCard::transfer_allowed(uint32_t block, uint32_t count) {
    if (fd_ < 0 || faulted_) {
        return false;
    }
    // The sum is taken in 64 bits so block + count cannot wrap. For example, block 0xFFFFFFFF with
    // count 2 would otherwise wrap to 1 and pass.
    if (static_cast<uint64_t>(block) + count > block_count_) {
        return false;
    }
    // A transfer refused by the bounds check does not use up the fault countdown.
    return count_transfer();
}

bool SdCard::count_transfer() {
    // SIZE_MAX means no fault is scheduled. After fail_after(2), transfers 1 and 2 pass and the
    // third sets faulted_. From then on every transfer is refused until fail_after() or a power-on
    // reset.
    if (transfers_until_fault_ != SIZE_MAX) {
        if (transfers_until_fault_ == 0) {
            faulted_ = true;
            return false;
        }
        --transfers_until_fault_;
    }
    return true;
}

namespace {

size_t byte_count(uint32_t count) {
    return static_cast<size_t>(count) * kSimSdCardBlockSize;
}

off_t byte_offset(uint32_t block) {
    return static_cast<off_t>(block) * kSimSdCardBlockSize;
}

} // namespace

bool SdCard::read(uint32_t block, uint32_t count, void* data) {
    if (!transfer_allowed(block, count) ||
        !host_file_read_at(fd_, data, byte_count(count), byte_offset(block))) {
        return false;
    }
    counters_.read_transfers++;
    counters_.read_blocks += count;
    return true;
}

bool SdCard::write(uint32_t block, uint32_t count, const void* data) {
    if (!transfer_allowed(block, count)) {
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    if (write_observer_) {
        // With an observer, each block is shown to it and then written on its own. A host failure
        // part-way leaves the earlier blocks written and the counters unchanged.
        for (uint32_t i = 0; i < count; ++i) {
            const char* block_bytes = bytes + size_t{i} * kSimSdCardBlockSize;
            write_observer_(block + i, reinterpret_cast<const uint8_t*>(block_bytes));
            if (!host_file_write_at(
                    fd_, block_bytes, kSimSdCardBlockSize, byte_offset(block + i)
                )) {
                return false;
            }
        }
    } else if (!host_file_write_at(fd_, bytes, byte_count(count), byte_offset(block))) {
        return false;
    }
    counters_.write_transfers++;
    counters_.write_blocks += count;
    return true;
}

void SdCard::fail_after(size_t transfers) {
    transfers_until_fault_ = transfers;
    // Clearing faulted_ lets a card that has already failed take transfers again.
    faulted_ = false;
}

void SdCard::fail_block_after(size_t blocks, SdDataResult how) {
    blocks_until_data_fault_ = blocks;
    data_fault_ = how;
}

void SdCard::set_write_observer(std::function<void(uint32_t block, const uint8_t* data)> observer) {
    write_observer_ = std::move(observer);
}

bool SdCard::save_image(const std::string& path, std::string* error) const {
    if (fd_ < 0) {
        *error = "no SD card in the slot";
        return false;
    }
    // The copy is made from the image path, not through the open descriptor.
    return copy_image_file(image_path_, path, error);
}

} // namespace sim
