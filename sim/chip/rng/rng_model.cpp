/*
 * Hands out pseudo-random words through DR on a virtual-time schedule. A CR write that starts the
 * generator schedules the first word kStartupNs later. Each DR read that finds DRDY takes the word
 * and schedules the next one kWordNs later. schedule_word cancels any pending event first, so at
 * most one word is ever on the way. Injected errors only change SR. Clearing SEIS restarts
 * generation with the startup delay and marks the next kPipelineWords reads as polluted.
 */
#include "rng_model.h"

#include <cstddef>

namespace sim {
namespace {

constexpr size_t kCr = offsetof(KoviRngRegisters, CR);
constexpr size_t kSr = offsetof(KoviRngRegisters, SR);
constexpr size_t kDr = offsetof(KoviRngRegisters, DR);
// Software clears only these two flags, by writing 0. Writing 1 to them, or anything to the other
// SR bits, has no effect.
constexpr uint32_t kLatchedErrors = RNG_SR_CEIS | RNG_SR_SEIS;

} // namespace

RandomNumberGenerator::RandomNumberGenerator(uint64_t seed)
    : BlockModel(KOVI_RNG_BASE), state_(seed) {
    reset(ResetKind::power_on);
}

RandomNumberGenerator::~RandomNumberGenerator() {
    cancel(word_event_);
}

void RandomNumberGenerator::reset(ResetKind) {
    cancel(word_event_);
    word_event_ = 0;
    cr_ = 0;
    sr_ = 0;
    word_ = 0;
    polluted_left_ = 0;
    clear_registers();
}

// Generation needs RNGEN set and no standing seed error; a clock error alone does not stop it.
bool RandomNumberGenerator::running() const {
    return (cr_ & RNG_CR_RNGEN) != 0 && (sr_ & RNG_SR_SECS) == 0;
}

uint32_t RandomNumberGenerator::next_word() {
    // splitmix64: a full-period sequence whose words pass the usual statistical tests.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The word is bits 16 to 47 of the mixed 64-bit value.
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}

void RandomNumberGenerator::schedule_word(Nanoseconds delay) {
    cancel(word_event_);
    word_event_ = schedule_after(delay, [this] {
        word_event_ = 0;
        word_ = next_word();
        sr_ |= RNG_SR_DRDY;
    });
}

uint32_t RandomNumberGenerator::read32(size_t offset) {
    switch (offset) {
    case kCr:
        return cr_;
    case kSr:
        return sr_;
    case kDr: {
        if ((sr_ & RNG_SR_DRDY) == 0) {
            return 0;
        }
        const uint32_t word = word_;
        sr_ &= ~RNG_SR_DRDY;
        ++words_read_;
        if (polluted_left_ > 0) {
            --polluted_left_;
            ++polluted_words_read_;
        }
        schedule_word(kWordNs);
        return word;
    }
    default:
        return BlockModel::read32(offset);
    }
}

void RandomNumberGenerator::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr: {
        const bool was_running = running();
        cr_ = value;
        // Only the off-to-on edge schedules a first word, so rewriting CR while running leaves the
        // pending word and its timing alone. Any write that leaves it stopped drops the pending
        // event and DRDY, so DR reads 0.
        if (running() && !was_running) {
            schedule_word(kStartupNs);
        } else if (!running()) {
            cancel(word_event_);
            word_event_ = 0;
            sr_ &= ~RNG_SR_DRDY;
        }
        break;
    }
    case kSr: {
        // The latched flags clear on a written 0; the rest is read-only.
        const uint32_t cleared = kLatchedErrors & ~value & sr_;
        if ((cleared & RNG_SR_CEIS) != 0) {
            sr_ &= ~(RNG_SR_CEIS | RNG_SR_CECS);
        }
        if ((cleared & RNG_SR_SEIS) != 0) {
            sr_ &= ~(RNG_SR_SEIS | RNG_SR_SECS);
            // The count restarts rather than adds, so a second seed error before the polluted
            // words are read marks kPipelineWords again, not twice that.
            polluted_left_ = kPipelineWords;
            if (running()) {
                schedule_word(kStartupNs);
            }
        }
        break;
    }
    default:
        BlockModel::write32(offset, value);
        break;
    }
}

void RandomNumberGenerator::inject_clock_error() {
    sr_ |= RNG_SR_CECS | RNG_SR_CEIS;
}

void RandomNumberGenerator::inject_seed_error() {
    sr_ |= RNG_SR_SECS | RNG_SR_SEIS;
    sr_ &= ~RNG_SR_DRDY;
    cancel(word_event_);
    word_event_ = 0;
}

} // namespace sim
