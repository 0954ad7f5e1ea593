// The event loop on the simulated core in virtual time: how work is handed out pass by pass
// (one subscription callback and at most one timer or tick per pass), level and edge
// subscriptions, timers and the tick, custom events, pending callbacks, stopping, and misuse.
//
// Passes are made visible with markers: a callback that pends a marker callback (or sets a
// custom event) sees the marker run at the start of the next pass, so "A P B" shows that A and B
// ran in two passes while "A B P" would show them sharing one.

#include "event_loop_test_support.h"

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/kovi_stream_buffer.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using event_loop_test::Action;
using event_loop_test::call_action;
using event_loop_test::call_event_action;
using event_loop_test::LoopRun;
using event_loop_test::PrintTo;
using event_loop_test::RuntimeThread;
using event_loop_test::Trace;
using Strings = std::vector<std::string>;

using EventLoopTest = event_loop_test::RuntimeTest;

// Allocates a queue of uint32_t messages and fills it with 1..messages, so queue_holding(4, 3)
// holds 1, 2, 3. Puts use a timeout of 0, so asking for more messages than the capacity fails an
// EXPECT instead of blocking.
KoviMessageQueue* queue_holding(uint32_t capacity, uint32_t messages) {
    KoviMessageQueue* queue = kovi_message_queue_alloc(capacity, sizeof(uint32_t));
    for (uint32_t message = 1; message <= messages; message++) {
        EXPECT_EQ(kovi_message_queue_put(queue, &message, 0), KoviStatusOk);
    }
    return queue;
}

// Non-blocking get that returns the taken message. On failure the EXPECT reports it and the value
// returned is 0.
uint32_t take(KoviMessageQueue* queue) {
    uint32_t message = 0;
    EXPECT_EQ(kovi_message_queue_get(queue, &message, 0), KoviStatusOk);
    return message;
}

// --- Subscriptions ------------------------------------------------------------------------------

TEST_F(EventLoopTest, LevelSubscriptionFiresAtSubscribeAndTakesOneMessagePerPass) {
    // Trace entries carry the virtual tick after '@', as the expected strings show. Every entry
    // here is at tick 0 because nothing waits.
    Trace trace;
    KoviMessageQueue* queue = queue_holding(4, 3);
    Action on_message;
    // The custom-event callback is the pass marker for this test.
    event_loop_test::CustomAction on_custom = [&](uint32_t) { trace.add("pass"); };

    LoopRun run(10);
    run.setup = [&](KoviEventLoop* loop) {
        // Each call takes exactly one message and sets a custom event, whose marker then shows
        // where the next pass begins.
        on_message = [&, loop] {
            trace.add("Q" + std::to_string(take(queue)));
            kovi_event_loop_set_custom_event(loop, 1);
        };
        kovi_event_loop_set_custom_event_callback(
            loop, event_loop_test::call_custom_action, &on_custom
        );
        kovi_event_loop_subscribe_message_queue(
            loop, queue, KoviEventLoopEventIn, call_event_action, &on_message
        );
    };
    // Unsubscribes before LoopRun frees the loop, so the loop is freed with no subscription left.
    run.teardown = [&](KoviEventLoop* loop) { kovi_event_loop_unsubscribe(loop, queue); };
    run.execute();

    // One message per pass: the marker of a pass shows up between the calls.
    EXPECT_EQ(trace.entries, (Strings{"Q1@0", "Q2@0", "pass@0", "Q3@0", "pass@0", "pass@0"}));
    // All three messages were taken, so the level subscription found the queue empty and stopped
    // firing.
    EXPECT_EQ(kovi_message_queue_get_count(queue), 0u);
    kovi_message_queue_free(queue);
}

// Two ready level subscriptions alternate one call per pass, A1 B1 A2 B2, rather than one draining
// its queue before the other runs.
TEST_F(EventLoopTest, ReadySubscriptionsTakeTurnsPassByPass) {
    Trace trace;
    KoviMessageQueue* first = queue_holding(4, 2);
    KoviMessageQueue* second = queue_holding(4, 2);
    Action on_first = [&] { trace.add("A" + std::to_string(take(first))); };
    Action on_second = [&] { trace.add("B" + std::to_string(take(second))); };

    LoopRun run(10);
    run.setup = [&](KoviEventLoop* loop) {
        kovi_event_loop_subscribe_message_queue(
            loop, first, KoviEventLoopEventIn, call_event_action, &on_first
        );
        kovi_event_loop_subscribe_message_queue(
            loop, second, KoviEventLoopEventIn, call_event_action, &on_second
        );
    };
    run.teardown = [&](KoviEventLoop* loop) {
        kovi_event_loop_unsubscribe(loop, first);
        kovi_event_loop_unsubscribe(loop, second);
    };
    run.execute();

    EXPECT_EQ(trace.entries, (Strings{"A1@0", "B1@0", "A2@0", "B2@0"}));
    kovi_message_queue_free(first);
    kovi_message_queue_free(second);
}

// puts_per_burst messages are put each time the producer fires, over bursts firings; expected is
// the trace the edge subscription must leave.
struct EdgeCase {
    const char* name;
    uint32_t puts_per_burst;
    uint32_t bursts;
    Strings expected;
};

class EdgeSubscription : public EventLoopTest, public ::testing::WithParamInterface<EdgeCase> {};

// A producer timer in the loop puts the messages: while it runs, the loop is busy with other
// work, so every put of one burst lands on a subscription that is already waiting.
TEST_P(EdgeSubscription, IsCalledOncePerNotificationWhateverTheQueueHolds) {
    const EdgeCase& param = GetParam();
    Trace trace;
    // Capacity 8 holds every message of both cases (3 at most), since the callback never takes
    // any.
    KoviMessageQueue* queue = kovi_message_queue_alloc(8, sizeof(uint32_t));
    uint32_t bursts = 0;
    KoviEventLoopTimer* producer = nullptr;
    // Reports the queue count and takes nothing, so the count shows how many puts one call covers.
    Action on_message = [&] {
        trace.add("edge" + std::to_string(kovi_message_queue_get_count(queue)));
    };
    // Stops its own periodic timer after the last burst, so no further puts happen during the rest
    // of the run.
    Action on_producer = [&] {
        for (uint32_t put = 0; put < param.puts_per_burst; put++) {
            EXPECT_EQ(kovi_message_queue_put(queue, &put, 0), KoviStatusOk);
        }
        if (++bursts == param.bursts) {
            kovi_event_loop_timer_stop(producer);
        }
    };

    LoopRun run(50);
    run.setup = [&](KoviEventLoop* loop) {
        kovi_event_loop_subscribe_message_queue(
            loop,
            queue,
            static_cast<KoviEventLoopEvent>(KoviEventLoopEventIn | KoviEventLoopEventFlagEdge),
            call_event_action,
            &on_message
        );
        producer = kovi_event_loop_timer_alloc(
            loop, call_action, KoviEventLoopTimerTypePeriodic, &on_producer
        );
        // With a 5-tick period, bursts land at ticks 5, 10 and 15.
        kovi_event_loop_timer_start(producer, 5);
    };
    run.teardown = [&](KoviEventLoop* loop) {
        kovi_event_loop_timer_free(producer);
        kovi_event_loop_unsubscribe(loop, queue);
    };
    run.execute();

    EXPECT_EQ(trace.entries, param.expected);
    kovi_message_queue_free(queue);
}

// One burst of three puts at tick 5 gives a single call that sees 3 messages. Three single-put
// bursts give three calls at ticks 5, 10 and 15, seeing counts 1, 2 and 3 because nothing is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Puts,
    EdgeSubscription,
    ::testing::Values(
        EdgeCase{"ThreePutsWhileBusyGiveOneCall", 3, 1, {"edge3@5"}},
        EdgeCase{"ThreePutsEachProcessedGiveThreeCalls", 1, 3, {"edge1@5", "edge2@10", "edge3@15"}}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// The subscription ends either by unsubscribing inside its own callback or through the once flag;
// event is the mask passed to subscribe.
struct RemovalCase {
    const char* name;
    KoviEventLoopEvent event;
    bool unsubscribe_in_callback;
};

class SubscriptionRemoval : public EventLoopTest,
                            public ::testing::WithParamInterface<RemovalCase> {};

// The callback leaves the messages in the queue, so a subscription that survived would be called
// again in every pass.
TEST_P(SubscriptionRemoval, EndsAfterTheFirstCallAndFreesTheObjectForANewSubscription) {
    const RemovalCase& param = GetParam();
    Trace trace;
    KoviMessageQueue* queue = queue_holding(4, 2);
    // Captured by the callback, which needs the loop to unsubscribe itself.
    KoviEventLoop* owner = nullptr;
    Action on_message = [&] {
        trace.add("message");
        if (param.unsubscribe_in_callback) {
            kovi_event_loop_unsubscribe(owner, queue);
        }
    };
    Action on_again = [&] { trace.add("again"); };

    LoopRun run(10);
    run.setup = [&](KoviEventLoop* loop) {
        owner = loop;
        kovi_event_loop_subscribe_message_queue(
            loop, queue, param.event, call_event_action, &on_message
        );
    };
    run.teardown = [&](KoviEventLoop* loop) {
        // The link and the loop's map entry are free again: subscribing anew must not crash, and
        // the still-ready queue notifies the new subscription at once.
        kovi_event_loop_subscribe_message_queue(
            loop, queue, KoviEventLoopEventIn, call_event_action, &on_again
        );
        kovi_event_loop_unsubscribe(loop, queue);
    };
    run.execute();

    EXPECT_EQ(trace.entries, (Strings{"message@0"}));
    // Both messages are still in the queue because neither callback takes one.
    EXPECT_EQ(kovi_message_queue_get_count(queue), 2u);
    kovi_message_queue_free(queue);
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    SubscriptionRemoval,
    ::testing::Values(
        RemovalCase{"UnsubscribeInsideOwnCallback", KoviEventLoopEventIn, true},
        RemovalCase{
            "OnceFlag",
            static_cast<KoviEventLoopEvent>(KoviEventLoopEventIn | KoviEventLoopEventFlagOnce),
            false}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// First and second are both ready at subscribe. A runs first and unsubscribes B, whose message is
// still queued.
TEST_F(EventLoopTest, UnsubscribingAWaitingSubscriptionTakesItOffTheWaitingList) {
    Trace trace;
    // Holds one message each, so both subscriptions are ready when the loop starts.
    KoviMessageQueue* first = queue_holding(4, 1);
    KoviMessageQueue* second = queue_holding(4, 1);
    KoviEventLoop* owner = nullptr;
    Action on_first = [&] {
        trace.add("A" + std::to_string(take(first)));
        kovi_event_loop_unsubscribe(owner, second);
    };
    Action on_second = [&] { trace.add("B" + std::to_string(take(second))); };

    LoopRun run(10);
    run.setup = [&](KoviEventLoop* loop) {
        owner = loop;
        kovi_event_loop_subscribe_message_queue(
            loop, first, KoviEventLoopEventIn, call_event_action, &on_first
        );
        kovi_event_loop_subscribe_message_queue(
            loop, second, KoviEventLoopEventIn, call_event_action, &on_second
        );
    };
    // Only first is still subscribed at teardown; second was removed in A's callback.
    run.teardown = [&](KoviEventLoop* loop) { kovi_event_loop_unsubscribe(loop, first); };
    run.execute();

    // B was already waiting, with its message still in the queue, when A removed it.
    EXPECT_EQ(trace.entries, (Strings{"A1@0"}));
    // B's message stays, showing that B's pending call was dropped rather than run.
    EXPECT_EQ(kovi_message_queue_get_count(second), 1u);
    kovi_message_queue_free(first);
    kovi_message_queue_free(second);
}

// Every object the loop can subscribe, made ready from a real interrupt handler while the loop
// sleeps; the level callback takes what the handler gave, in the loop's thread.
struct InterruptSourceCase {
    const char* name;
    std::function<void*()> make;
    std::function<void(KoviEventLoop*, void*, KoviEventLoopEventCallback, void*)> subscribe;
    std::function<void(void*)> from_interrupt;
    std::function<void(void*)> in_callback;
    std::function<void(void*)> free;
};

class InterruptSource : public EventLoopTest,
                        public ::testing::WithParamInterface<InterruptSourceCase> {};

TEST_P(InterruptSource, WakesTheLoopWhichCallsTheSubscriberInItsOwnThread) {
    const InterruptSourceCase& param = GetParam();
    // Each object starts not ready for the direction it is subscribed on, so nothing fires at
    // subscribe, as the empty check below confirms.
    void* object = param.make();
    std::vector<std::pair<uint32_t, bool>> calls; // tick, ran in the loop's thread
    KoviThreadId loop_thread = nullptr;
    KoviEventLoop* shared_loop = nullptr;
    Action on_ready = [&] {
        // Each entry records the tick and whether the callback ran on the loop's own thread.
        calls.emplace_back(kovi_get_tick(), kovi_thread_get_current_id() == loop_thread);
        // Undoes what the handler did, so the level subscription is not ready again and fires only
        // once.
        param.in_callback(object);
    };

    // The checks right after construction expect the thread to have already reached
    // kovi_event_loop_run, with shared_loop set and no call made.
    RuntimeThread thread("Loop", [&] {
        loop_thread = kovi_thread_get_current_id();
        KoviEventLoop* loop = kovi_event_loop_alloc();
        param.subscribe(loop, object, call_event_action, &on_ready);
        shared_loop = loop;
        kovi_event_loop_run(loop);
        // Unsubscribes after run returns and before the loop is freed.
        kovi_event_loop_unsubscribe(loop, object);
        kovi_event_loop_free(loop);
    });
    ASSERT_NE(shared_loop, nullptr);
    EXPECT_TRUE(calls.empty());

    // Lets the loop sleep for 7 ticks, so the call can only come from the handler's wake-up.
    vTaskDelay(7);
    const uint32_t fired_at = kovi_get_tick();
    event_loop_test::run_in_interrupt([&] { param.from_interrupt(object); });
    // Stops the loop from interrupt context after the ready event, so the single call below is the
    // only one.
    event_loop_test::run_in_interrupt([&] { kovi_event_loop_stop(shared_loop); });
    thread.join();

    ASSERT_EQ(calls.size(), 1u);
    // The subscriber runs in the same tick the handler fired, with no extra tick of delay.
    EXPECT_EQ(calls[0].first, fired_at);
    EXPECT_TRUE(calls[0].second);
    param.free(object);
}

INSTANTIATE_TEST_SUITE_P(
    Objects,
    InterruptSource,
    ::testing::Values(
        InterruptSourceCase{
            "MessageQueuePut",
            [] { return static_cast<void*>(kovi_message_queue_alloc(2, sizeof(uint32_t))); },
            [](KoviEventLoop* loop, void* object, KoviEventLoopEventCallback callback, void* context
            ) {
                kovi_event_loop_subscribe_message_queue(
                    loop,
                    static_cast<KoviMessageQueue*>(object),
                    KoviEventLoopEventIn,
                    callback,
                    context
                );
            },
            [](void* object) {
                const uint32_t message = 42;
                EXPECT_EQ(
                    kovi_message_queue_put(static_cast<KoviMessageQueue*>(object), &message, 0),
                    KoviStatusOk
                );
            },
            [](void* object) { EXPECT_EQ(take(static_cast<KoviMessageQueue*>(object)), 42u); },
            [](void* object) { kovi_message_queue_free(static_cast<KoviMessageQueue*>(object)); }},
        InterruptSourceCase{
            "MessageQueueGetMakesRoom",
            [] { return static_cast<void*>(queue_holding(2, 2)); },
            [](KoviEventLoop* loop, void* object, KoviEventLoopEventCallback callback, void* context
            ) {
                // The queue starts full (2 of 2), so the out direction is not ready until the
                // handler takes a message.
                kovi_event_loop_subscribe_message_queue(
                    loop,
                    static_cast<KoviMessageQueue*>(object),
                    KoviEventLoopEventOut,
                    callback,
                    context
                );
            },
            [](void* object) {
                uint32_t message = 0;
                EXPECT_EQ(
                    kovi_message_queue_get(static_cast<KoviMessageQueue*>(object), &message, 0),
                    KoviStatusOk
                );
            },
            [](void* object) {
                // Refills the queue to full, so out is not ready again after the call.
                const uint32_t message = 7;
                EXPECT_EQ(
                    kovi_message_queue_put(static_cast<KoviMessageQueue*>(object), &message, 0),
                    KoviStatusOk
                );
            },
            [](void* object) { kovi_message_queue_free(static_cast<KoviMessageQueue*>(object)); }},
        InterruptSourceCase{
            "SemaphoreRelease",
            [] { return static_cast<void*>(kovi_semaphore_alloc(3, 0)); },
            [](KoviEventLoop* loop, void* object, KoviEventLoopEventCallback callback, void* context
            ) {
                // The in direction becomes ready when the handler releases; the callback acquires
                // that release back.
                kovi_event_loop_subscribe_semaphore(
                    loop,
                    static_cast<KoviSemaphore*>(object),
                    KoviEventLoopEventIn,
                    callback,
                    context
                );
            },
            [](void* object) {
                EXPECT_EQ(
                    kovi_semaphore_release(static_cast<KoviSemaphore*>(object)), KoviStatusOk
                );
            },
            [](void* object) {
                EXPECT_EQ(
                    kovi_semaphore_acquire(static_cast<KoviSemaphore*>(object), 0), KoviStatusOk
                );
            },
            [](void* object) { kovi_semaphore_free(static_cast<KoviSemaphore*>(object)); }},
        InterruptSourceCase{
            "SemaphoreAcquireMakesRoom",
            [] { return static_cast<void*>(kovi_semaphore_alloc(1, 1)); },
            [](KoviEventLoop* loop, void* object, KoviEventLoopEventCallback callback, void* context
            ) {
                // Out starts not ready; the handler's acquire makes it ready and the callback's
                // release undoes that.
                kovi_event_loop_subscribe_semaphore(
                    loop,
                    static_cast<KoviSemaphore*>(object),
                    KoviEventLoopEventOut,
                    callback,
                    context
                );
            },
            [](void* object) {
                EXPECT_EQ(
                    kovi_semaphore_acquire(static_cast<KoviSemaphore*>(object), 0), KoviStatusOk
                );
            },
            [](void* object) {
                EXPECT_EQ(
                    kovi_semaphore_release(static_cast<KoviSemaphore*>(object)), KoviStatusOk
                );
            },
            [](void* object) { kovi_semaphore_free(static_cast<KoviSemaphore*>(object)); }},
        InterruptSourceCase{
            "StreamBufferSend",
            [] { return static_cast<void*>(kovi_stream_buffer_alloc(16, 1)); },
            [](KoviEventLoop* loop, void* object, KoviEventLoopEventCallback callback, void* context
            ) {
                kovi_event_loop_subscribe_stream_buffer(
                    loop,
                    static_cast<KoviStreamBuffer*>(object),
                    KoviEventLoopEventIn,
                    callback,
                    context
                );
            },
            [](void* object) {
                // The send returns 3 bytes written. It uses a timeout of 0 because it runs inside
                // an interrupt handler.
                EXPECT_EQ(
                    kovi_stream_buffer_send(static_cast<KoviStreamBuffer*>(object), "abc", 3, 0), 3u
                );
            },
            [](void* object) {
                // The zeroed 8-byte buffer leaves a terminator after the 3 received bytes, so
                // EXPECT_STREQ can compare it as a C string.
                char bytes[8] = {};
                EXPECT_EQ(
                    kovi_stream_buffer_receive(
                        static_cast<KoviStreamBuffer*>(object), bytes, sizeof(bytes), 0
                    ),
                    3u
                );
                EXPECT_STREQ(bytes, "abc");
            },
            [](void* object) { kovi_stream_buffer_free(static_cast<KoviStreamBuffer*>(object)); }}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// --- Timers and the tick ------------------------------------------------------------------------

struct StartOrderCase {
    // start_order gives the timer names in the order their timers are allocated and started;
    // expected is the resulting trace.
    const char* name;
    std::vector<const char*> start_order;
    Strings expected;
};

class TimerStartOrder : public EventLoopTest,
                        public ::testing::WithParamInterface<StartOrderCase> {};

// Timers that start with the same 10-tick interval are all due at tick 10. Each one fires in its
// own pass, in start order, with a marker between them.
TEST_P(TimerStartOrder, EqualTimersFireInStartOrderInConsecutivePasses) {
    Trace trace;
    std::vector<Action> on_fire;
    std::vector<KoviEventLoopTimer*> timers;
    Action marker = [&] { trace.add("pass"); };
    // Reserving first stops push_back from reallocating, because each timer keeps the address of
    // on_fire.back(). A reallocation would leave earlier timers pointing at freed storage.
    on_fire.reserve(GetParam().start_order.size());

    LoopRun run(20);
    run.setup = [&](KoviEventLoop* loop) {
        for (const char* name : GetParam().start_order) {
            // Each firing pends the marker, so a "pass" entry between two names proves the two
            // timers ran in different passes.
            on_fire.push_back([&, loop, name] {
                trace.add(name);
                kovi_event_loop_pend_callback(loop, call_action, &marker);
            });
            timers.push_back(kovi_event_loop_timer_alloc(
                loop, call_action, KoviEventLoopTimerTypeOnce, &on_fire.back()
            ));
        }
        for (KoviEventLoopTimer* timer : timers) {
            kovi_event_loop_timer_start(timer, 10);
        }
    };
    run.teardown = [&](KoviEventLoop*) {
        for (KoviEventLoopTimer* timer : timers) {
            kovi_event_loop_timer_free(timer);
        }
    };
    run.execute();

    EXPECT_EQ(trace.entries, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders,
    TimerStartOrder,
    ::testing::Values(
        StartOrderCase{"FirstAllocatedFirst", {"A", "B"}, {"A@10", "pass@10", "B@10", "pass@10"}},
        StartOrderCase{"LastAllocatedFirst", {"B", "A"}, {"B@10", "pass@10", "A@10", "pass@10"}},
        StartOrderCase{
            "Three", {"C", "A", "B"}, {"C@10", "pass@10", "A@10", "pass@10", "B@10", "pass@10"}}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// The custom-event callback blocks the loop from tick 0 to 350, while the periodic timer is due at
// 100, 200 and 300. It fires once at 350, not three times, and then keeps its phase by firing at
// 400 rather than 450.
TEST_F(EventLoopTest, BlockedPeriodicTimerFiresOnceThenKeepsItsPhase) {
    Trace trace;
    KoviEventLoopTimer* periodic = nullptr;
    Action on_periodic = [&] { trace.add("periodic"); };
    event_loop_test::CustomAction block = [&](uint32_t) {
        trace.add("blocked");
        kovi_delay_tick(350);
    };

    LoopRun run(420);
    run.setup = [&](KoviEventLoop* loop) {
        periodic = kovi_event_loop_timer_alloc(
            loop, call_action, KoviEventLoopTimerTypePeriodic, &on_periodic
        );
        kovi_event_loop_timer_start(periodic, 100);
        kovi_event_loop_set_custom_event_callback(
            loop, event_loop_test::call_custom_action, &block
        );
        kovi_event_loop_set_custom_event(loop, 1);
    };
    run.teardown = [&](KoviEventLoop*) { kovi_event_loop_timer_free(periodic); };
    run.execute();

    // The run lasts long enough for the 400 firing but not for the one at 500.
    EXPECT_EQ(trace.entries, (Strings{"blocked@0", "periodic@350", "periodic@400"}));
}

// The tick and the timer are both due at tick 8. The timer runs first and the tick follows in the
// next pass, after the marker. The tick then repeats at 16.
TEST_F(EventLoopTest, TimerAndTickDueTogetherRunInTwoPasses) {
    Trace trace;
    KoviEventLoopTimer* timer = nullptr;
    Action marker = [&] { trace.add("pass"); };
    Action on_tick = [&] { trace.add("tick"); };
    KoviEventLoop* owner = nullptr;
    Action on_timer = [&] {
        trace.add("timer");
        kovi_event_loop_pend_callback(owner, call_action, &marker);
    };

    LoopRun run(20);
    run.setup = [&](KoviEventLoop* loop) {
        owner = loop;
        kovi_event_loop_tick_set(loop, 8, call_action, &on_tick);
        timer =
            kovi_event_loop_timer_alloc(loop, call_action, KoviEventLoopTimerTypeOnce, &on_timer);
        kovi_event_loop_timer_start(timer, 8);
    };
    run.teardown = [&](KoviEventLoop*) { kovi_event_loop_timer_free(timer); };
    run.execute();

    EXPECT_EQ(trace.entries, (Strings{"timer@8", "pass@8", "tick@8", "tick@16"}));
}

// The tick has an interval of 8 and the loop is blocked from 0 to 20, so the ticks due at 8 and 16
// are late. Both run at 20 in two passes, one interval each. The next ticks come at 24 and 32,
// still on the original grid of multiples of 8.
TEST_F(EventLoopTest, LateTickCatchesUpOneIntervalPerPassWithoutDrift) {
    Trace trace;
    Action on_tick = [&] { trace.add("tick"); };
    event_loop_test::CustomAction block = [&](uint32_t) { kovi_delay_tick(20); };

    LoopRun run(35);
    run.setup = [&](KoviEventLoop* loop) {
        kovi_event_loop_tick_set(loop, 8, call_action, &on_tick);
        kovi_event_loop_set_custom_event_callback(
            loop, event_loop_test::call_custom_action, &block
        );
        kovi_event_loop_set_custom_event(loop, 1);
    };
    run.execute();

    EXPECT_EQ(trace.entries, (Strings{"tick@20", "tick@20", "tick@24", "tick@32"}));
}

// A once timer of 15 ticks restarts itself from its callback twice and then frees itself on the
// third firing. That gives firings at 15, 30 and 45, and the test needs no teardown for it.
TEST_F(EventLoopTest, TimerCallbackMayRestartAndFreeItsOwnTimer) {
    Trace trace;
    KoviEventLoopTimer* timer = nullptr;
    std::vector<uint32_t> remaining;
    int fired = 0;
    Action on_timer = [&] {
        trace.add("timer");
        // Read inside the callback, the remaining time is 0 each time, before any restart.
        remaining.push_back(kovi_event_loop_timer_get_remaining_time(timer));
        if (++fired < 3) {
            kovi_event_loop_timer_restart(timer);
        } else {
            kovi_event_loop_timer_free(timer);
        }
    };

    LoopRun run(100);
    run.setup = [&](KoviEventLoop* loop) {
        timer =
            kovi_event_loop_timer_alloc(loop, call_action, KoviEventLoopTimerTypeOnce, &on_timer);
        kovi_event_loop_timer_start(timer, 15);
    };
    run.execute();

    EXPECT_EQ(trace.entries, (Strings{"timer@15", "timer@30", "timer@45"}));
    EXPECT_EQ(remaining, (std::vector<uint32_t>{0, 0, 0}));
}

// The probe fires at tick 15 and reads the 40-tick timer. The interval is 40 and the remaining
// time is 40 - 15 = 25.
TEST_F(EventLoopTest, TimerReportsItsIntervalAndRemainingTime) {
    std::vector<uint32_t> seen;
    KoviEventLoopTimer* probe = nullptr;
    KoviEventLoopTimer* timer = nullptr;
    Action on_probe = [&] {
        seen.push_back(kovi_event_loop_timer_get_interval(timer));
        seen.push_back(kovi_event_loop_timer_get_remaining_time(timer));
    };
    Action nothing = [] {};

    LoopRun run(50);
    run.setup = [&](KoviEventLoop* loop) {
        timer =
            kovi_event_loop_timer_alloc(loop, call_action, KoviEventLoopTimerTypeOnce, &nothing);
        probe =
            kovi_event_loop_timer_alloc(loop, call_action, KoviEventLoopTimerTypeOnce, &on_probe);
        kovi_event_loop_timer_start(timer, 40);
        kovi_event_loop_timer_start(probe, 15);
    };
    run.teardown = [&](KoviEventLoop*) {
        kovi_event_loop_timer_free(timer);
        kovi_event_loop_timer_free(probe);
    };
    run.execute();

    EXPECT_EQ(seen, (std::vector<uint32_t>{40, 25}));
}

// The periodic timer fires at 10 and 20. The stopper at 25 stops it, so the 30 firing never
// happens.
TEST_F(EventLoopTest, StoppedTimerDoesNotFire) {
    Trace trace;
    KoviEventLoopTimer* timer = nullptr;
    KoviEventLoopTimer* stopper = nullptr;
    Action on_timer = [&] { trace.add("timer"); };
    Action on_stopper = [&] {
        trace.add("stopper");
        kovi_event_loop_timer_stop(timer);
    };

    LoopRun run(40);
    run.setup = [&](KoviEventLoop* loop) {
        timer = kovi_event_loop_timer_alloc(
            loop, call_action, KoviEventLoopTimerTypePeriodic, &on_timer
        );
        stopper =
            kovi_event_loop_timer_alloc(loop, call_action, KoviEventLoopTimerTypeOnce, &on_stopper);
        kovi_event_loop_timer_start(timer, 10);
        kovi_event_loop_timer_start(stopper, 25);
    };
    run.teardown = [&](KoviEventLoop*) {
        kovi_event_loop_timer_free(timer);
        kovi_event_loop_timer_free(stopper);
    };
    run.execute();

    EXPECT_EQ(trace.entries, (Strings{"timer@10", "timer@20", "stopper@25"}));
}

// --- Custom events, pending callbacks, stop ------------------------------------------------------

TEST_F(EventLoopTest, CustomEventsSetBeforeTheCallbackAreDeliveredOredTogether) {
    std::vector<uint32_t> delivered;
    event_loop_test::CustomAction on_custom = [&](uint32_t events) { delivered.push_back(events); };

    LoopRun run(10);
    run.setup = [&](KoviEventLoop* loop) {
        kovi_event_loop_set_custom_event(loop, 0x1);
        kovi_event_loop_set_custom_event(loop, 0x4);
        kovi_event_loop_set_custom_event_callback(
            loop, event_loop_test::call_custom_action, &on_custom
        );
    };
    run.execute();

    EXPECT_EQ(delivered, (std::vector<uint32_t>{0x5}));
}

TEST_F(EventLoopTest, CustomEventFromAnInterruptHandlerReachesTheLoopThread) {
    std::vector<std::pair<uint32_t, bool>> delivered; // events, ran in the loop's thread
    KoviThreadId loop_thread = nullptr;
    KoviEventLoop* shared_loop = nullptr;
    event_loop_test::CustomAction on_custom = [&](uint32_t events) {
        delivered.emplace_back(events, kovi_thread_get_current_id() == loop_thread);
    };

    RuntimeThread thread("Loop", [&] {
        loop_thread = kovi_thread_get_current_id();
        KoviEventLoop* loop = kovi_event_loop_alloc();
        kovi_event_loop_set_custom_event_callback(
            loop, event_loop_test::call_custom_action, &on_custom
        );
        shared_loop = loop;
        kovi_event_loop_run(loop);
        kovi_event_loop_free(loop);
    });
    // Each handler's event is delivered on its own rather than ORed with the other's, so the loop
    // thread has run between the two handlers.
    event_loop_test::run_in_interrupt([&] { kovi_event_loop_set_custom_event(shared_loop, 0x20); });
    event_loop_test::run_in_interrupt([&] { kovi_event_loop_set_custom_event(shared_loop, 0x03); });
    // Stopped from the test thread after both events have been delivered.
    kovi_event_loop_stop(shared_loop);
    thread.join();

    EXPECT_EQ(delivered, (std::vector<std::pair<uint32_t, bool>>{{0x20, true}, {0x03, true}}));
}

TEST_F(EventLoopTest, PendingCallbacksFromAnotherThreadRunInTheLoopThread) {
    std::vector<bool> in_loop_thread;
    KoviThreadId loop_thread = nullptr;
    KoviEventLoop* shared_loop = nullptr;
    Action pending = [&] { in_loop_thread.push_back(kovi_thread_get_current_id() == loop_thread); };

    RuntimeThread thread("Loop", [&] {
        loop_thread = kovi_thread_get_current_id();
        shared_loop = kovi_event_loop_alloc();
        kovi_event_loop_run(shared_loop);
        kovi_event_loop_free(shared_loop);
    });
    // The check right after the two pends expects both callbacks to have already run, and to have
    // run in the loop thread.
    kovi_event_loop_pend_callback(shared_loop, call_action, &pending);
    kovi_event_loop_pend_callback(shared_loop, call_action, &pending);
    EXPECT_EQ(in_loop_thread, (std::vector<bool>{true, true}));
    kovi_event_loop_stop(shared_loop);
    thread.join();
}

struct StopCase {
    const char* name;
    bool from_interrupt;
};

class StopFrom : public EventLoopTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopFrom, MakesRunReturnAndLetsTheLoopBeFreed) {
    KoviEventLoop* shared_loop = nullptr;
    bool returned = false;
    RuntimeThread thread("Loop", [&] {
        shared_loop = kovi_event_loop_alloc();
        kovi_event_loop_run(shared_loop);
        returned = true;
        kovi_event_loop_free(shared_loop);
    });
    // After 30 ticks with nothing to do, run must still be blocked.
    vTaskDelay(30);
    EXPECT_FALSE(returned);
    if (GetParam().from_interrupt) {
        event_loop_test::run_in_interrupt([&] { kovi_event_loop_stop(shared_loop); });
    } else {
        kovi_event_loop_stop(shared_loop);
    }
    thread.join();
    EXPECT_TRUE(returned);
}

INSTANTIATE_TEST_SUITE_P(
    Contexts,
    StopFrom,
    ::testing::Values(StopCase{"AnotherThread", false}, StopCase{"InterruptHandler", true}),
    [](const auto& info) { return std::string(info.param.name); }
);

// may_free keeps the loop thread from freeing until the custom event has been set after stop. That
// leaves a wake-up unprocessed when free runs.
TEST_F(EventLoopTest, NotificationAfterStopIsReportedWhenTheLoopIsFreed) {
    core_test::LogCapture capture;
    kovi_log_set_level(KoviLogLevelDebug);
    KoviEventLoop* shared_loop = nullptr;
    KoviSemaphore* may_free = kovi_semaphore_alloc(1, 0);
    RuntimeThread thread("Loop", [&] {
        shared_loop = kovi_event_loop_alloc();
        kovi_event_loop_run(shared_loop);
        EXPECT_EQ(kovi_semaphore_acquire(may_free, KoviWaitForever), KoviStatusOk);
        kovi_event_loop_free(shared_loop);
    });
    kovi_event_loop_stop(shared_loop);
    kovi_event_loop_set_custom_event(shared_loop, 1);
    kovi_semaphore_release(may_free);
    thread.join();
    // Restores the info level, so later tests do not capture debug lines.
    kovi_log_set_level(KoviLogLevelInfo);

    ASSERT_EQ(capture.pieces().size(), 3u);
    EXPECT_NE(capture.pieces()[0].find("[D][KoviEventLoop] "), std::string::npos);
    // The reported mask is the loop's wake-up bit, not the custom value 1 passed above.
    EXPECT_EQ(capture.pieces()[1], "Some events were not processed: 0x10");
    kovi_semaphore_free(may_free);
}

// Stopping a loop with nothing pending leaves nothing to report on free, even at debug level.
TEST_F(EventLoopTest, FreeingALoopWithNothingLeftLogsNothing) {
    core_test::LogCapture capture;
    kovi_log_set_level(KoviLogLevelDebug);
    KoviEventLoop* shared_loop = nullptr;
    RuntimeThread thread("Loop", [&] {
        shared_loop = kovi_event_loop_alloc();
        kovi_event_loop_run(shared_loop);
        kovi_event_loop_free(shared_loop);
    });
    kovi_event_loop_stop(shared_loop);
    thread.join();
    kovi_log_set_level(KoviLogLevelInfo);
    EXPECT_TRUE(capture.pieces().empty());
}

// LoopRun with no setup of its own still leaves one wake-up behind after its run. Free reports it
// as 0x4 in the second of three captured pieces.
TEST_F(EventLoopTest, TimerFreedAfterRunIsReportedAsAnUnprocessedWakeUp) {
    core_test::LogCapture capture;
    kovi_log_set_level(KoviLogLevelDebug);
    LoopRun run(5);
    run.execute();
    kovi_log_set_level(KoviLogLevelInfo);
    ASSERT_EQ(capture.pieces().size(), 3u);
    EXPECT_EQ(capture.pieces()[1], "Some events were not processed: 0x4");
}

// Both loops are freed without running. The later loop must neither deliver the earlier loop's
// custom event nor log it as unprocessed.
TEST_F(EventLoopTest, NewLoopIgnoresWakeUpsLeftForAnEarlierLoopOfTheThread) {
    core_test::LogCapture capture;
    kovi_log_set_level(KoviLogLevelDebug);
    std::vector<uint32_t> delivered;
    event_loop_test::CustomAction on_custom = [&](uint32_t events) { delivered.push_back(events); };
    RuntimeThread thread("Loop", [&] {
        KoviEventLoop* earlier = kovi_event_loop_alloc();
        // Left behind without a run: its wake-up bit sits in the thread's notification slot.
        kovi_event_loop_set_custom_event(earlier, 1);
        // The later loop installs a callback, so a wake-up it wrongly took as its own would appear
        // in delivered.
        KoviEventLoop* later = kovi_event_loop_alloc();
        kovi_event_loop_set_custom_event_callback(
            later, event_loop_test::call_custom_action, &on_custom
        );
        kovi_event_loop_free(later);
        kovi_event_loop_free(earlier);
    });
    thread.join();
    kovi_log_set_level(KoviLogLevelInfo);
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(capture.pieces().empty());
}

// While running, the loop installs a thread signal callback. About-to-exit and custom signals
// return false and leave the loop running. Exit returns true and stops it, and run removes the
// callback before returning.
TEST_F(EventLoopTest, RunInstallsItsSignalCallbackWhichStopsOnExit) {
    std::vector<bool> results;
    bool installed_while_running = false;
    bool removed_after_run = false;
    KoviThread* loop_thread = nullptr;
    KoviEventLoop* shared_loop = nullptr;
    RuntimeThread thread("Loop", [&] {
        loop_thread = kovi_thread_get_current();
        shared_loop = kovi_event_loop_alloc();
        kovi_event_loop_run(shared_loop);
        removed_after_run = kovi_thread_get_signal_callback(loop_thread) == nullptr;
        kovi_event_loop_free(shared_loop);
    });
    // Read from the test thread while the loop thread is blocked in run.
    KoviThreadSignalCallback callback = kovi_thread_get_signal_callback(loop_thread);
    installed_while_running = callback != nullptr;
    ASSERT_TRUE(installed_while_running);
    for (uint32_t signal : {KoviSignalAboutToExit, KoviSignalCustom}) {
        results.push_back(callback(signal, nullptr, shared_loop));
    }
    // Five ticks after the non-exit signals, the loop thread is still running, so those signals
    // did not stop it.
    vTaskDelay(5);
    EXPECT_EQ(kovi_thread_get_state(loop_thread), KoviThreadStateRunning);
    // Only this signal makes run return, which lets the join below complete.
    results.push_back(callback(KoviSignalExit, nullptr, shared_loop));
    thread.join();

    EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(removed_after_run);
}

// A thread's own signal callback that never handles any signal.
bool keep_own_signal(uint32_t, void*, void*) {
    return false;
}

// A callback the thread set before run must still be in place while the loop runs and after run
// returns.
TEST_F(EventLoopTest, RunLeavesAThreadsOwnSignalCallbackInPlace) {
    std::vector<bool> own_callback; // while running, after run
    KoviEventLoop* shared_loop = nullptr;
    RuntimeThread thread("Loop", [&] {
        kovi_thread_set_signal_callback(kovi_thread_get_current(), keep_own_signal, nullptr);
        shared_loop = kovi_event_loop_alloc();
        kovi_event_loop_run(shared_loop);
        own_callback.push_back(
            kovi_thread_get_signal_callback(kovi_thread_get_current()) == keep_own_signal
        );
        kovi_event_loop_free(shared_loop);
    });
    own_callback.push_back(kovi_thread_get_signal_callback(thread.thread()) == keep_own_signal);
    kovi_event_loop_stop(shared_loop);
    thread.join();
    EXPECT_EQ(own_callback, (std::vector<bool>{true, true}));
}

// --- Misuse --------------------------------------------------------------------------------------

struct MisuseCase {
    // message is the text expected after the crash context. thread is the context the crash names,
    // and it defaults to the test's own thread.
    const char* name;
    const char* message;
    std::function<void()> misuse;
    const char* thread = "gtest"; ///< where the crash happens
};

class EventLoopMisuse : public EventLoopTest, public ::testing::WithParamInterface<MisuseCase> {};

// Logging is sent to stderr inside the child, so the crash line reaches the matcher. The child
// must end with the halt exit code.
TEST_P(EventLoopMisuse, Crashes) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            GetParam().misuse();
        },
        ::testing::ExitedWithCode(event_loop_test::halt_exit_code),
        ::testing::HasSubstr(
            std::string("[CRASH][") + GetParam().thread + "] " + GetParam().message
        )
    );
}

void nothing(void*) {}
void free_loop(void* loop) {
    kovi_event_loop_free(static_cast<KoviEventLoop*>(loop));
}
void nothing_on_event(KoviEventLoopObject*, void*) {}

// Edge-triggered in direction, used to show that another loop's claim on the in direction is
// refused whatever the flags.
KoviEventLoopEvent edge_in() {
    return static_cast<KoviEventLoopEvent>(KoviEventLoopEventIn | KoviEventLoopEventFlagEdge);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    EventLoopMisuse,
    ::testing::Values(
        MisuseCase{
            "SubscribingAnObjectTwice",
            "kovi_check failed",
            [] {
                // The second subscribe fails even though it asks for the other direction; one loop
                // may subscribe an object only once.
                KoviEventLoop* loop = kovi_event_loop_alloc();
                KoviMessageQueue* queue = kovi_message_queue_alloc(1, 1);
                kovi_event_loop_subscribe_message_queue(
                    loop, queue, KoviEventLoopEventIn, nothing_on_event, nullptr
                );
                kovi_event_loop_subscribe_message_queue(
                    loop, queue, KoviEventLoopEventOut, nothing_on_event, nullptr
                );
            }},
        MisuseCase{
            "SubscribingADirectionAnotherLoopHolds",
            "kovi_check failed",
            [] {
                KoviEventLoop* first = kovi_event_loop_alloc();
                KoviEventLoop* second = kovi_event_loop_alloc();
                KoviMessageQueue* queue = kovi_message_queue_alloc(1, 1);
                kovi_event_loop_subscribe_message_queue(
                    first, queue, KoviEventLoopEventIn, nothing_on_event, nullptr
                );
                kovi_event_loop_subscribe_message_queue(
                    second, queue, edge_in(), nothing_on_event, nullptr
                );
            }},
        MisuseCase{
            "SubscribingBothDirections",
            "Fatal Error",
            [] {
                // A mask with both directions set is refused.
                KoviEventLoop* loop = kovi_event_loop_alloc();
                KoviMessageQueue* queue = kovi_message_queue_alloc(1, 1);
                kovi_event_loop_subscribe_message_queue(
                    loop, queue, KoviEventLoopEventMask, nothing_on_event, nullptr
                );
            }},
        MisuseCase{
            "SubscribingNoDirection",
            "Fatal Error",
            [] {
                // The edge flag alone names no direction and is refused.
                KoviEventLoop* loop = kovi_event_loop_alloc();
                KoviMessageQueue* queue = kovi_message_queue_alloc(1, 1);
                kovi_event_loop_subscribe_message_queue(
                    loop, queue, KoviEventLoopEventFlagEdge, nothing_on_event, nullptr
                );
            }},
        MisuseCase{
            "SubscribingWithoutCallback",
            "kovi_assert failed",
            [] {
                KoviEventLoop* loop = kovi_event_loop_alloc();
                KoviMessageQueue* queue = kovi_message_queue_alloc(1, 1);
                kovi_event_loop_subscribe_message_queue(
                    loop, queue, KoviEventLoopEventIn, nullptr, nullptr
                );
            }},
        MisuseCase{
            "UnsubscribingAnObjectNotSubscribed",
            "kovi_check failed",
            [] {
                KoviEventLoop* loop = kovi_event_loop_alloc();
                KoviMessageQueue* queue = kovi_message_queue_alloc(1, 1);
                kovi_event_loop_unsubscribe(loop, queue);
            }},
        MisuseCase{
            "TickWithIntervalZero",
            "kovi_check failed",
            [] { kovi_event_loop_tick_set(kovi_event_loop_alloc(), 0, nothing, nullptr); }},
        MisuseCase{
            "TimerOfUnknownType",
            "kovi_check failed",
            [] {
                // Type 2 is neither Once nor Periodic and is refused at allocation.
                kovi_event_loop_timer_alloc(
                    kovi_event_loop_alloc(),
                    nothing,
                    static_cast<KoviEventLoopTimerType>(2),
                    nullptr
                );
            }},
        MisuseCase{
            "TimerRequestAfterFree",
            "kovi_check failed",
            [] {
                // Starting a timer after it was freed is checked and crashes.
                KoviEventLoopTimer* timer = kovi_event_loop_timer_alloc(
                    kovi_event_loop_alloc(), nothing, KoviEventLoopTimerTypeOnce, nullptr
                );
                kovi_event_loop_timer_free(timer);
                kovi_event_loop_timer_start(timer, 10);
            }},
        MisuseCase{
            "FreeingALoopWithAnActiveTimer",
            "kovi_check failed",
            [] {
                KoviEventLoop* loop = kovi_event_loop_alloc();
                // The timer is left active when the loop is freed.
                kovi_event_loop_timer_start(
                    kovi_event_loop_timer_alloc(loop, nothing, KoviEventLoopTimerTypeOnce, nullptr),
                    10
                );
                kovi_event_loop_free(loop);
            }},
        MisuseCase{
            "FreeingALoopWithAWaitingSubscription",
            "kovi_check failed",
            [] {
                KoviEventLoop* loop = kovi_event_loop_alloc();
                KoviMessageQueue* queue = kovi_message_queue_alloc(1, 1);
                // The message is put before subscribing, so the subscription is already waiting
                // when the loop is freed.
                const uint8_t message = 1;
                kovi_message_queue_put(queue, &message, 0);
                kovi_event_loop_subscribe_message_queue(
                    loop, queue, KoviEventLoopEventIn, nothing_on_event, nullptr
                );
                kovi_event_loop_free(loop);
            }},
        MisuseCase{
            "FreeingARunningLoop",
            "kovi_check failed",
            [] {
                // The pended callback frees the loop from inside its own run. The crash therefore
                // names the "Loop" thread rather than the default.
                LoopRun run(10);
                run.setup = [](KoviEventLoop* loop) {
                    kovi_event_loop_pend_callback(loop, free_loop, loop);
                };
                run.execute();
            },
            "Loop"},
        MisuseCase{
            "RunningOutsideARuntimeThread",
            "kovi_check failed",
            [] { kovi_event_loop_run(kovi_event_loop_alloc()); }},
        MisuseCase{
            "UsingTheLoopFromAnotherThread",
            "kovi_check failed",
            [] {
                // The loop is allocated in thread Other, which has finished by the end of the
                // inner block. Setting the tick then comes from the test thread, which does not
                // own the loop.
                KoviEventLoop* loop = nullptr;
                {
                    RuntimeThread other("Other", [&] { loop = kovi_event_loop_alloc(); });
                }
                kovi_event_loop_tick_set(loop, 10, nothing, nullptr);
            }}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

} // namespace
