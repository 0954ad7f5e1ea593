#include "sample_data.h"

#include <array>

namespace sample_data {
namespace {

class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    uint32_t below(uint32_t limit) { return static_cast<uint32_t>(next() % limit); }

  private:
    uint64_t state_;
};

constexpr std::array<std::string_view, 40> kWords = {
    "the",   "update", "package", "card",   "firmware", "resource", "archive", "of",
    "and",   "to",     "a",       "device", "display",  "battery",  "is",      "written",
    "in",    "flash",  "file",    "with",   "checks",   "manifest", "that",    "stage",
    "reads", "back",   "power",   "on",     "serial",   "every",    "thread",  "waits",
    "for",   "the",    "next",    "record", "progress", "screen",   "bytes",   "window",
};

std::vector<uint8_t> make_text(size_t size, Random& random) {
    std::vector<uint8_t> out;
    out.reserve(size + 16);
    size_t words_in_sentence = 0;
    while (out.size() < size) {
        const std::string_view word = kWords[random.below(kWords.size())];
        out.insert(out.end(), word.begin(), word.end());
        words_in_sentence++;
        if (words_in_sentence > 5 && random.below(6) == 0) {
            out.push_back('.');
            out.push_back(random.below(4) == 0 ? '\n' : ' ');
            words_in_sentence = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> make_random(size_t size, Random& random) {
    std::vector<uint8_t> out(size);
    for (auto& byte : out) {
        byte = static_cast<uint8_t>(random.next() >> 56);
    }
    return out;
}

// Looks like a microcontroller image: a vector table, Thumb code built from a handful of
// instruction shapes with varying registers, immediates and branch offsets, literal pools of
// peripheral and RAM addresses, a CRC table, message strings and erased-flash padding.
class FirmwareBuilder {
  public:
    explicit FirmwareBuilder(Random& random) : random_(random) {
        for (auto& snippet : snippets_) {
            snippet = make_snippet();
        }
    }

    std::vector<uint8_t> build(size_t size) {
        vector_table();
        while (out_.size() < size) {
            switch (random_.below(10)) {
            case 0:
                strings();
                break;
            case 1:
                constant_table();
                break;
            case 2:
                erased_padding();
                break;
            default:
                function();
                break;
            }
        }
        out_.resize(size);
        return std::move(out_);
    }

  private:
    void u16(uint32_t value) {
        out_.push_back(static_cast<uint8_t>(value));
        out_.push_back(static_cast<uint8_t>(value >> 8));
    }

    void u32(uint32_t value) {
        u16(value & 0xFFFF);
        u16(value >> 16);
    }

    void vector_table() {
        u32(0x20040000);
        const uint32_t default_handler = 0x08000400 | 1;
        for (int i = 1; i < 128; i++) {
            u32(random_.below(4) == 0 ? 0x08000400 + random_.below(0x8000) * 2 + 1 : default_handler
            );
        }
    }

    // Compiled code repeats itself: the same short instruction sequences (register moves, loads
    // of a structure field, compare-and-branch) recur with small changes, and calls differ by
    // their target. Snippets are picked with a skew so some are much more common than others.
    void function() {
        u16(0xB500 | kPushMasks[random_.below(kPushMasks.size())]); // push {..., lr}
        const uint32_t length = 3 + random_.below(10);
        for (uint32_t i = 0; i < length; i++) {
            const auto& snippet = snippets_[random_.below(random_.below(kSnippets) + 1)];
            for (size_t k = 0; k + 1 < snippet.size(); k += 2) {
                // The register allocator rarely picks exactly the same registers twice.
                const uint8_t low =
                    random_.below(3) == 0
                        ? static_cast<uint8_t>((snippet[k] & ~7u) | random_.below(8))
                        : snippet[k];
                out_.push_back(low);
                out_.push_back(snippet[k + 1]);
            }
            if (random_.below(3) == 0) {
                u32(0xF800F000 | random_.below(0x800) << 16 | random_.below(0x40)); // bl
            }
        }
        u16(0xBD00 | kPushMasks[random_.below(kPushMasks.size())]); // pop {..., pc}
        if (out_.size() % 4 != 0) {
            u16(0xBF00); // nop to align the pool
        }
        const uint32_t pool = random_.below(4);
        for (uint32_t i = 0; i < pool; i++) {
            const bool peripheral = random_.below(2) == 0;
            u32(peripheral ? 0x40020000 + random_.below(16) * 0x400
                           : 0x20000000 + random_.below(0x400) * 4);
        }
    }

    std::vector<uint8_t> make_snippet() {
        std::vector<uint8_t> snippet;
        auto put = [&snippet](uint32_t value) {
            snippet.push_back(static_cast<uint8_t>(value));
            snippet.push_back(static_cast<uint8_t>(value >> 8));
        };
        const uint32_t length = 2 + random_.below(5);
        for (uint32_t i = 0; i < length; i++) {
            // Low registers, mostly r0 to r3 as the calling convention favours.
            const uint32_t rd = random_.below(random_.below(8) + 1);
            const uint32_t rn = random_.below(random_.below(8) + 1);
            switch (random_.below(7)) {
            case 0: // movs rd, #imm8
                put(0x2000 | rd << 8 | random_.below(16));
                break;
            case 1: // ldr rd, [rn, #imm5]
                put(0x6800 | random_.below(8) << 6 | rn << 3 | rd);
                break;
            case 2: // str rd, [rn, #imm5]
                put(0x6000 | random_.below(8) << 6 | rn << 3 | rd);
                break;
            case 3: // adds rd, rn, #imm3
                put(0x1C00 | random_.below(8) << 6 | rn << 3 | rd);
                break;
            case 4: // cmp rd, #imm8 then a short conditional branch
                put(0x2800 | rd << 8 | random_.below(8));
                put(0xD000 | random_.below(14) << 8 | random_.below(32));
                break;
            case 5: // ldr rd, [pc, #imm8] from the literal pool
                put(0x4800 | rd << 8 | random_.below(32));
                break;
            default: // mov rd, rn
                put(0x4600 | rn << 3 | rd);
                break;
            }
        }
        return snippet;
    }

    void strings() {
        const uint32_t count = 1 + random_.below(6);
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t words = 2 + random_.below(6);
            for (uint32_t w = 0; w < words; w++) {
                const std::string_view word = kWords[random_.below(kWords.size())];
                out_.insert(out_.end(), word.begin(), word.end());
                out_.push_back(w + 1 < words ? ' ' : '\0');
            }
            while (out_.size() % 4 != 0) {
                out_.push_back(0);
            }
        }
    }

    // One CRC table per image; other constant tables hold small, slowly changing values.
    void constant_table() {
        if (!crc_table_done_) {
            crc_table();
            crc_table_done_ = true;
            return;
        }
        const uint32_t count = 16 + random_.below(64);
        uint32_t value = random_.below(4096);
        for (uint32_t i = 0; i < count; i++) {
            value += random_.below(64);
            u16(value & 0xFFFF);
        }
    }

    void crc_table() {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            u32(c);
        }
    }

    void erased_padding() {
        const size_t aligned = (out_.size() + 255) / 256 * 256;
        out_.resize(aligned, 0xFF);
    }

    static constexpr uint32_t kSnippets = 256;
    static constexpr std::array<uint32_t, 4> kPushMasks = {0x10, 0x30, 0x70, 0xF0};

    bool crc_table_done_ = false;
    Random& random_;
    std::array<std::vector<uint8_t>, kSnippets> snippets_;
    std::vector<uint8_t> out_;
};

} // namespace

std::vector<uint8_t> make(Kind kind, size_t size, uint64_t seed) {
    Random random(seed);
    switch (kind) {
    case Kind::Text:
        return make_text(size, random);
    case Kind::Random:
        return make_random(size, random);
    case Kind::Firmware:
        return FirmwareBuilder(random).build(size);
    }
    return {};
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::Text:
        return "text";
    case Kind::Random:
        return "random";
    case Kind::Firmware:
        return "firmware";
    }
    return "unknown";
}

} // namespace sample_data
