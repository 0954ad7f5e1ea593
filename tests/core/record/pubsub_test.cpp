// The publish/subscribe hub: newest subscriber first, the message and each subscriber's context
// passed through, unsubscribing, and the lock held for a whole publication.

#include "event_loop_test_support.h"

#include <core/kernel.h>
#include <core/pubsub.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using event_loop_test::PrintTo;
using event_loop_test::RuntimeThread;

using PubSubTest = event_loop_test::RuntimeTest;

/// One subscriber's name and a shared log of (name, message) calls.
struct Listener {
    std::string name;
    std::vector<std::pair<std::string, int>>* calls;
};

void record_call(const void* message, void* context) {
    auto* listener = static_cast<Listener*>(context);
    listener->calls->emplace_back(listener->name, *static_cast<const int*>(message));
}

using Calls = std::vector<std::pair<std::string, int>>;

struct OrderCase {
    const char* name;
    std::vector<std::string> subscribe;
    std::vector<std::string> unsubscribe;
    std::vector<std::string> expected_order;
};

class PubSubOrder : public PubSubTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PubSubOrder, NewestSubscriberHearsFirst) {
    const OrderCase& param = GetParam();
    Calls calls;
    std::vector<Listener> listeners;
    // The reserve keeps every Listener at a fixed address: each subscription holds a pointer to
    // one, so a push_back that reallocated would leave the earlier contexts dangling.
    listeners.reserve(param.subscribe.size());
    std::vector<KoviPubSubSubscription*> subscriptions;
    KoviPubSub* pubsub = kovi_pubsub_alloc();
    for (const std::string& name : param.subscribe) {
        listeners.push_back({name, &calls});
        // The subscriptions vector is filled in the same loop as listeners, so index N of one
        // belongs to index N of the other, which the unsubscribe loop relies on.
        subscriptions.push_back(kovi_pubsub_subscribe(pubsub, record_call, &listeners.back()));
    }
    for (const std::string& name : param.unsubscribe) {
        for (size_t index = 0; index < listeners.size(); index++) {
            if (listeners[index].name == name) {
                kovi_pubsub_unsubscribe(pubsub, subscriptions[index]);
                // Nulling the entry marks it as already removed, so the cleanup loop below skips
                // it instead of unsubscribing it a second time.
                subscriptions[index] = nullptr;
            }
        }
    }

    int message = 42;
    // The pointer to the local int goes unchanged to every callback, which is why each recorded
    // pair carries 42.
    kovi_pubsub_publish(pubsub, &message);

    Calls expected;
    for (const std::string& name : param.expected_order) {
        expected.emplace_back(name, 42);
    }
    // Comparing the whole log checks the order and also that no removed subscriber was called. For
    // example, in MiddleRemoved S1, S2 and S3 subscribe and S2 leaves, so the log must read S3 and
    // then S1.
    EXPECT_EQ(calls, expected);

    // Every remaining subscription is removed before the hub is freed.
    for (KoviPubSubSubscription* subscription : subscriptions) {
        if (subscription) {
            kovi_pubsub_unsubscribe(pubsub, subscription);
        }
    }
    kovi_pubsub_free(pubsub);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PubSubOrder,
    ::testing::Values(
        OrderCase{"NoSubscribers", {}, {}, {}},
        OrderCase{"TwoSubscribers", {"S1", "S2"}, {}, {"S2", "S1"}},
        OrderCase{"ThreeSubscribers", {"S1", "S2", "S3"}, {}, {"S3", "S2", "S1"}},
        OrderCase{"MiddleRemoved", {"S1", "S2", "S3"}, {"S2"}, {"S3", "S1"}},
        OrderCase{"NewestRemoved", {"S1", "S2", "S3"}, {"S3"}, {"S2", "S1"}},
        OrderCase{"OldestRemoved", {"S1", "S2", "S3"}, {"S1"}, {"S3", "S2"}},
        OrderCase{"AllRemoved", {"S1", "S2"}, {"S1", "S2"}, {}}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// One callback registered twice is told apart only by its context. Each publication reaches both
// subscriptions, the newer one first, and the second publication starts only after the first has
// made both calls.
TEST_F(PubSubTest, SameCallbackWithTwoContextsIsTwoSubscriptions) {
    Calls calls;
    Listener first{"first", &calls};
    Listener second{"second", &calls};
    KoviPubSub* pubsub = kovi_pubsub_alloc();
    KoviPubSubSubscription* a = kovi_pubsub_subscribe(pubsub, record_call, &first);
    KoviPubSubSubscription* b = kovi_pubsub_subscribe(pubsub, record_call, &second);
    EXPECT_NE(a, b);

    int message = 1;
    kovi_pubsub_publish(pubsub, &message);
    message = 2;
    kovi_pubsub_publish(pubsub, &message);
    EXPECT_EQ(calls, (Calls{{"second", 1}, {"first", 1}, {"second", 2}, {"first", 2}}));

    kovi_pubsub_unsubscribe(pubsub, a);
    kovi_pubsub_unsubscribe(pubsub, b);
    kovi_pubsub_free(pubsub);
}

// A slow subscriber keeps the publication going for 10 ticks; meanwhile a more urgent thread
// removes the subscriber that is still to be called. The removal waits for the publication to
// end, so that subscriber still hears this message.
TEST_F(PubSubTest, UnsubscribingDuringAPublicationWaitsForItToEnd) {
    Calls calls;
    Listener victim{"victim", &calls};
    uint32_t publication_ended_at = 0;
    uint32_t unsubscribed_at = 0;
    KoviPubSub* pubsub = kovi_pubsub_alloc();
    KoviPubSubSubscription* victim_subscription =
        kovi_pubsub_subscribe(pubsub, record_call, &victim);
    KoviPubSubSubscription* slow_subscription = kovi_pubsub_subscribe(
        pubsub,
        [](const void* message, void* context) {
            // The slow subscriber logs first and then holds the publication for 10 ticks. Because
            // it subscribed after victim, it is called first, so victim is still waiting to be
            // called during the delay.
            static_cast<Calls*>(context)->emplace_back("slow", *static_cast<const int*>(message));
            kovi_delay_tick(10);
        },
        &calls
    );

    const uint32_t start = kovi_get_tick();
    // The publisher runs at low priority so the remover can preempt it when its own delay ends.
    RuntimeThread publisher(
        "Publisher",
        [&] {
            int message = 5;
            kovi_pubsub_publish(pubsub, &message);
            publication_ended_at = kovi_get_tick();
        },
        KoviThreadPriorityLow
    );
    RuntimeThread remover(
        "Remover",
        [&] {
            // After 3 ticks the remover wakes in the middle of the slow callback's delay. Its
            // unsubscribe then has to wait until the publication ends.
            kovi_delay_tick(3);
            kovi_pubsub_unsubscribe(pubsub, victim_subscription);
            unsubscribed_at = kovi_get_tick();
        },
        KoviThreadPriorityHigh
    );
    // Both threads are joined before their results are read, because they write into locals
    // captured by reference.
    remover.join();
    publisher.join();

    // Victim still hears message 5, because removing it could not take effect until the
    // publication ended.
    EXPECT_EQ(calls, (Calls{{"slow", 5}, {"victim", 5}}));
    EXPECT_EQ(publication_ended_at - start, 10u);
    // The unsubscribe returns in the same tick the publication ends, which shows it was waiting
    // for it rather than finishing at tick 3.
    EXPECT_EQ(unsubscribed_at, publication_ended_at);

    int message = 6;
    kovi_pubsub_publish(pubsub, &message);
    // After the removal only the slow subscriber is left, so the last log entry must be its call
    // with 6.
    EXPECT_EQ(calls.back(), (std::pair<std::string, int>{"slow", 6}));
    kovi_pubsub_unsubscribe(pubsub, slow_subscription);
    kovi_pubsub_free(pubsub);
}

TEST_F(PubSubTest, UnsubscribingASubscriptionOfAnotherHubCrashes) {
    // The statement runs in a death-test child process. Unsubscribing a subscription through a hub
    // it does not belong to fails a kovi_check, which halts the run with the exit code checked
    // below.
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            KoviPubSub* first = kovi_pubsub_alloc();
            KoviPubSub* second = kovi_pubsub_alloc();
            KoviPubSubSubscription* subscription = kovi_pubsub_subscribe(
                first, [](const void*, void*) {}, nullptr
            );
            kovi_pubsub_unsubscribe(second, subscription);
        },
        ::testing::ExitedWithCode(event_loop_test::halt_exit_code),
        ::testing::HasSubstr("[CRASH][gtest] kovi_check failed")
    );
}

} // namespace
