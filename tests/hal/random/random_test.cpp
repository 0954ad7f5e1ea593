// Random numbers from the simulated generator: the seeding of rand(), repeatable words for a
// board seed, and the clock and seed errors.

#include <hal/random/random.h>

#include <board.h>
#include <kernel_test.h>
#include <rng.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Two boards built with the same rng_seed give the same stream of generator words.
sim::BoardOptions seeded(uint64_t seed) {
    sim::BoardOptions options;
    options.rng_seed = seed;
    return options;
}

// Reads count words in order through the HAL.
std::vector<uint32_t> words(size_t count) {
    std::vector<uint32_t> values;
    for (size_t i = 0; i < count; ++i) {
        values.push_back(kovi_hal_random_get());
    }
    return values;
}

class RandomTest : public ::testing::Test {
  protected:
    // Each test starts the shared runtime before it builds its own board.
    void SetUp() override { core_test::ensure_runtime(); }
};

// Init must read exactly one word and seed rand() with it. A second board with the same seed
// replays that first word by hand, and the next three rand() values must then match the ones
// recorded after init.
TEST_F(RandomTest, InitSeedsRandWithTheGeneratorsFirstWord) {
    std::vector<int> after_init;
    {
        sim::Board board(seeded(11));
        kovi_hal_random_init();
        EXPECT_EQ(board.rng().words_read(), 1u);
        for (int i = 0; i < 3; ++i) {
            after_init.push_back(rand());
        }
    }
    // The same seed's first word, read straight from the registers.
    sim::Board board(seeded(11));
    // Enables the generator, waits until a word is ready, then seeds rand() with it, as init is
    // expected to do.
    RNG->CR = RNG_CR_RNGEN;
    while ((RNG->SR & RNG_SR_DRDY) == 0) {
    }
    srand(RNG->DR);
    for (const int value : after_init) {
        EXPECT_EQ(rand(), value);
    }
}

// Four words from seed 7 must repeat for seed 7 and differ for seed 8. Two consecutive words must
// differ. The generator must be off again once a word has been read.
TEST_F(RandomTest, WordsFollowTheBoardSeedAndTheGeneratorIsOffBetweenCalls) {
    struct Case {
        uint64_t seed_a;
        uint64_t seed_b;
        bool same;
    };
    const Case cases[] = {{7, 7, true}, {7, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.same ? "same seed" : "other seed");
        std::vector<uint32_t> first;
        {
            sim::Board board(seeded(c.seed_a));
            kovi_hal_random_init();
            first = words(4);
            EXPECT_EQ(RNG->CR & RNG_CR_RNGEN, 0u);
        }
        sim::Board board(seeded(c.seed_b));
        kovi_hal_random_init();
        const std::vector<uint32_t> second = words(4);
        EXPECT_EQ(first == second, c.same);
        EXPECT_NE(second[0], second[1]);
    }
}

TEST_F(RandomTest, ClockAndSeedErrorsAreClearedAndAWordStillComes) {
    struct Case {
        const char* name;
        // The member of the simulated generator that raises one kind of error.
        void (sim::RandomNumberGenerator::*inject)();
        uint64_t words_read;
        uint64_t discarded;
    };
    // A clock error costs no extra reads. A seed error makes the HAL read 13 words, discarding the
    // 12 polluted ones, before it returns a good word.
    const Case cases[] = {
        {"clock error", &sim::RandomNumberGenerator::inject_clock_error, 1, 0},
        {"seed error", &sim::RandomNumberGenerator::inject_seed_error, 13, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        kovi_hal_random_init();
        const uint64_t before = board.rng().words_read();
        (board.rng().*c.inject)();
        EXPECT_NE(RNG->SR & (RNG_SR_CEIS | RNG_SR_SEIS), 0u);
        const uint32_t word = kovi_hal_random_get();
        // After the read, the interrupt and current-status bits of both errors must be clear.
        EXPECT_EQ(RNG->SR & (RNG_SR_CEIS | RNG_SR_SEIS | RNG_SR_CECS | RNG_SR_SECS), 0u);
        EXPECT_EQ(board.rng().words_read() - before, c.words_read);
        EXPECT_EQ(board.rng().polluted_words_read(), c.discarded) << "the pipeline was flushed";
        // A zero result would indicate the data register was read with no word ready.
        EXPECT_NE(word, 0u) << "a word the generator produced, not DR's empty reading";
    }
}

} // namespace
