#pragma once
// Model of the random number generator (RNG). Its words come from a seeded pseudo-random
// sequence, so a run is repeatable: the board's options give the seed.
//
// - RNGEN starts the generator: the first word is ready (DRDY) kStartupNs later, each next one
//   kWordNs after the previous was read from DR. DR reads 0 while no word is ready. Clearing
//   RNGEN stops it and drops the waiting word.
// - Faults as data: a clock error sets CECS and CEIS (words keep coming); a seed error sets
//   SECS and SEIS, drops the waiting word and stops generation. Writing 0 to CEIS or SEIS clears
//   the latched flag and the error with it (an injected error is one event). After a seed error
//   the generator runs again once SEIS is cleared; the next kPipelineWords words still come from
//   the disturbed pipeline (they count in polluted_words_read()), which is why software discards
//   them.

#include <cstdint>

#include "bus.h"
#include "core.h"
#include "rng.h"

namespace sim {

class RandomNumberGenerator : public BlockModel<KoviRngRegisters> {
  public:
    static constexpr Nanoseconds kStartupNs = 2'000;
    static constexpr Nanoseconds kWordNs = 500;
    static constexpr uint32_t kPipelineWords = 12;

    explicit RandomNumberGenerator(uint64_t seed);
    ~RandomNumberGenerator() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    void inject_clock_error();
    void inject_seed_error();

    /// Words handed out through DR so far, and how many of them came after a seed error while
    /// the pipeline was still disturbed.
    uint64_t words_read() const { return words_read_; }
    uint64_t polluted_words_read() const { return polluted_words_read_; }

  private:
    bool running() const;
    uint32_t next_word();
    void schedule_word(Nanoseconds delay);

    uint64_t state_;
    uint32_t cr_ = 0;
    uint32_t sr_ = 0;
    uint32_t word_ = 0;
    uint32_t polluted_left_ = 0;
    EventId word_event_ = 0;
    uint64_t words_read_ = 0;
    uint64_t polluted_words_read_ = 0;
};

} // namespace sim
