// Timers on the virtual clock: periods, repeat counts, pausing, timers that delete or create
// timers, the time until the next one and the periodic handler.
#include "lvgl_test_support.h"

#include <vector>

namespace {

class Timers : public ::testing::Test {
  protected:
    // Each test starts from tick 1000 with an empty record. runs is static because the timer
    // callbacks are captureless lambdas.
    Timers() {
        test_tick_set(1000);
        runs.clear();
    }
    // Deletes only the timers still listed; forget drops the ones that end on their own.
    ~Timers() override {
        for (lv_timer_t* t : owned) {
            lv_timer_delete(t);
        }
    }
    // The id travels through the timer's user data as an integer stored in the pointer.
    lv_timer_t* make(uint32_t period, int id) {
        lv_timer_t* t = lv_timer_create(
            [](lv_timer_t* timer) {
                runs.push_back(
                    static_cast<int>(reinterpret_cast<intptr_t>(lv_timer_get_user_data(timer)))
                );
            },
            period,
            reinterpret_cast<void*>(static_cast<intptr_t>(id))
        );
        owned.push_back(t);
        return t;
    }
    void forget(lv_timer_t* t) { std::erase(owned, t); }

    static std::vector<int> runs;
    std::vector<lv_timer_t*> owned;
};

std::vector<int> Timers::runs;

TEST_F(Timers, RunWhenTheirPeriodHasPassed) {
    make(10, 1);
    make(25, 2);
    struct Step {
        uint32_t advance;
        std::vector<int> expected;
    };
    // Timer 1 every 10 ms, timer 2 every 25 ms: after 9 ms none, at 10 timer 1, at 20 timer 1, at
    // 25 timer 2, at 30 timer 1.
    for (const Step& step :
         {Step{9, {}}, Step{1, {1}}, Step{10, {1}}, Step{5, {2}}, Step{5, {1}}}) {
        runs.clear();
        test_tick_advance(step.advance);
        lv_timer_handler();
        EXPECT_EQ(step.expected, runs) << "after " << step.advance;
    }
}

TEST_F(Timers, HandlerReturnsTheTimeUntilTheNextTimer) {
    make(10, 1);
    make(25, 2);
    // Right after creation timer 1 is 10 ms away; after 4 ms it is 6.
    EXPECT_EQ(10u, lv_timer_handler());
    test_tick_advance(4);
    EXPECT_EQ(6u, lv_timer_handler());
}

TEST_F(Timers, RepeatCountEndsTheTimer) {
    lv_timer_t* t = make(5, 1);
    lv_timer_set_repeat_count(t, 2);
    // After its second run LVGL deletes it, so the fixture must not delete it again.
    forget(t); // deletes itself
    for (int i = 0; i < 4; i++) {
        test_tick_advance(5);
        lv_timer_handler();
    }
    EXPECT_EQ((std::vector<int>{1, 1}), runs);
}

TEST_F(Timers, PausedTimersWaitAndReadyTimersRunAtOnce) {
    lv_timer_t* t = make(10, 1);
    lv_timer_pause(t);
    test_tick_advance(50);
    lv_timer_handler();
    EXPECT_TRUE(runs.empty());
    lv_timer_resume(t);
    // The period has long passed, so resuming alone makes it run.
    lv_timer_handler();
    EXPECT_EQ((std::vector<int>{1}), runs);
    // lv_timer_ready makes it due without any time passing.
    lv_timer_ready(t);
    lv_timer_handler();
    EXPECT_EQ((std::vector<int>{1, 1}), runs);
}

TEST_F(Timers, ATimerMayDeleteItselfOrCreateAnother) {
    static lv_timer_t* created;
    created = nullptr;
    lv_timer_t* self_deleting = lv_timer_create(
        [](lv_timer_t* timer) {
            runs.push_back(9);
            lv_timer_delete(timer);
        },
        5,
        nullptr
    );
    lv_timer_t* creator = lv_timer_create(
        [](lv_timer_t* timer) {
            runs.push_back(8);
            if (created == nullptr) {
                created = lv_timer_create([](lv_timer_t*) { runs.push_back(7); }, 5, nullptr);
            }
            (void)timer;
        },
        5,
        nullptr
    );
    // Only the creator is listed; self_deleting ends itself and created is added once it exists.
    owned.push_back(creator);
    test_tick_advance(5);
    lv_timer_handler();
    // Both ran once; the new timer is not due yet.
    EXPECT_EQ(1, std::count(runs.begin(), runs.end(), 9));
    EXPECT_EQ(1, std::count(runs.begin(), runs.end(), 8));
    EXPECT_EQ(0, std::count(runs.begin(), runs.end(), 7));
    ASSERT_NE(nullptr, created);
    owned.push_back(created);
    runs.clear();
    test_tick_advance(5);
    lv_timer_handler();
    EXPECT_EQ(0, std::count(runs.begin(), runs.end(), 9)) << "a deleted timer ran";
    EXPECT_EQ(1, std::count(runs.begin(), runs.end(), 7));
    (void)self_deleting;
}

TEST_F(Timers, PeriodicHandlerRunsTimersOnlyWhenTheyAreDue) {
    make(16, 1);
    lv_timer_periodic_handler(); // learns that the next timer is 16 ms away
    struct Step {
        uint32_t advance;
        size_t runs;
    };
    // Period 16 from tick 1000: nothing at 1008, a run at 1016, nothing at 1024, a second run at
    // 1032.
    for (const Step& step : {Step{8, 0}, Step{8, 1}, Step{8, 1}, Step{8, 2}}) {
        test_tick_advance(step.advance);
        lv_timer_periodic_handler();
        EXPECT_EQ(step.runs, runs.size());
    }
}

TEST(Time, TickAndDelayCallbacks) {
    test_tick_set(500);
    EXPECT_EQ(500u, lv_tick_get());
    // Elapsed time is now minus the earlier tick: 500 - 480 = 20.
    EXPECT_EQ(20u, lv_tick_elaps(480));
    static uint32_t delayed;
    delayed = 0;
    lv_delay_set_cb([](uint32_t ms) { delayed += ms; });
    lv_delay_ms(7);
    EXPECT_EQ(7u, delayed);
    // Cleared so later code does not call this lambda.
    lv_delay_set_cb(nullptr);
}

} // namespace
