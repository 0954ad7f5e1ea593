// The synchronisation objects as tables: the status of every call by context (thread or a real
// interrupt handler of the simulated core), state and timeout, with the virtual time it took;
// and the direction each successful operation reports to an event loop watching the object.

#include "event_loop_test_support.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/kovi_stream_buffer.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <semphr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using event_loop_test::Action;
using event_loop_test::PrintTo;
using event_loop_test::RuntimeThread;
using Strings = std::vector<std::string>;

// --- Results by context, state and timeout -------------------------------------------------------

enum class Context { Thread, Interrupt };

/// One object of each kind in a known state, fresh for every case.
struct Objects {
    // Each queue holds two uint32_t messages; the constructor fills this one to capacity, so put
    // fails on it and get succeeds, while empty_queue has both slots free.
    KoviMessageQueue* empty_queue = kovi_message_queue_alloc(2, sizeof(uint32_t));
    KoviMessageQueue* full_queue = kovi_message_queue_alloc(2, sizeof(uint32_t));
    // The arguments are the maximum and the initial count, as the table bears out: releasing
    // full_semaphore fails at 3 of 3, and after one acquire its count and space read 2 and 1.
    KoviSemaphore* empty_semaphore = kovi_semaphore_alloc(3, 0);
    KoviSemaphore* full_semaphore = kovi_semaphore_alloc(3, 3);
    // With a maximum of one, these two act as binary semaphores, one given and one taken at
    // creation.
    KoviSemaphore* given_two_state = kovi_semaphore_alloc(1, 1);
    KoviSemaphore* taken_two_state = kovi_semaphore_alloc(1, 0);
    KoviMutex* plain = kovi_mutex_alloc(KoviMutexTypeNormal);
    KoviMutex* recursive = kovi_mutex_alloc(KoviMutexTypeRecursive);
    // Free here; the Holder thread in the test takes it before the case's call, so it is owned by
    // another thread.
    KoviMutex* held_elsewhere = kovi_mutex_alloc(KoviMutexTypeNormal);
    // The constructor sets bit 0x1, so every flag case starts from flags 0x1.
    KoviEventFlag* flag_one = kovi_event_flag_alloc();
    // 16 bytes of room with a trigger level of 1; the constructor fills full_stream with 16 zero
    // bytes, leaving no room.
    KoviStreamBuffer* empty_stream = kovi_stream_buffer_alloc(16, 1);
    KoviStreamBuffer* full_stream = kovi_stream_buffer_alloc(16, 1);
    uint32_t message = 7;

    Objects() {
        // Two puts with no wait reach the queue's capacity of two.
        for (int index = 0; index < 2; index++) {
            kovi_message_queue_put(full_queue, &message, 0);
        }
        kovi_event_flag_set(flag_one, 1);
        const char bytes[16] = {};
        // Exactly 16 bytes fill the 16-byte stream, so 16 are available and no space is left.
        kovi_stream_buffer_send(full_stream, bytes, sizeof(bytes), 0);
    }

    // Runs at the end of the test, after the gate was released and the Holder joined, so
    // held_elsewhere is no longer held when it is freed.
    ~Objects() {
        kovi_message_queue_free(empty_queue);
        kovi_message_queue_free(full_queue);
        for (KoviSemaphore* semaphore :
             {empty_semaphore, full_semaphore, given_two_state, taken_two_state}) {
            kovi_semaphore_free(semaphore);
        }
        for (KoviMutex* mutex : {plain, recursive, held_elsewhere}) {
            kovi_mutex_free(mutex);
        }
        kovi_event_flag_free(flag_one);
        kovi_stream_buffer_free(empty_stream);
        kovi_stream_buffer_free(full_stream);
    }
};

// One row of a result table: call runs against fresh Objects and returns either a status or a
// packed number, which is compared with expected.
struct ResultCase {
    const char* name;
    Context context;
    // Returns int64_t so that several results can be packed into one value, for example a count
    // times ten plus a space.
    std::function<int64_t(Objects&)> call;
    int64_t expected;
    uint32_t ticks; ///< virtual time the call takes in a thread
};

// Each INSTANTIATE_TEST_SUITE_P below adds a table of rows to this fixture; the base class brings
// up the runtime and a reaper for every row.
class ObjectResult : public event_loop_test::RuntimeTest,
                     public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ObjectResult, MatchesTheTable) {
    const ResultCase& param = GetParam();
    // Fresh objects for each row, so calls in one row never change the starting state of another.
    Objects objects;

    // A more urgent thread holds `held_elsewhere` until the case is over.
    KoviSemaphore* gate = kovi_semaphore_alloc(1, 0);
    // At the default priority the Holder runs ahead of the test task: it takes held_elsewhere
    // without waiting, then blocks on the empty gate, which returns control here with the mutex
    // still held.
    RuntimeThread holder("Holder", [&] {
        EXPECT_EQ(kovi_mutex_acquire(objects.held_elsewhere, 0), KoviStatusOk);
        EXPECT_EQ(kovi_semaphore_acquire(gate, KoviWaitForever), KoviStatusOk);
        EXPECT_EQ(kovi_mutex_release(objects.held_elsewhere), KoviStatusOk);
    });

    int64_t result = 0;
    // Virtual time is checked only for thread rows; every interrupt row has zero in its ticks
    // column and is not timed.
    const uint32_t start = kovi_get_tick();
    if (param.context == Context::Thread) {
        result = param.call(objects);
        // For example, PutFullWaits10 blocks on the full queue until its 10-tick timeout runs out,
        // so the difference must be exactly 10, while no-wait calls must return within the same
        // tick.
        EXPECT_EQ(kovi_get_tick() - start, param.ticks);
    } else {
        // result is captured by reference, so the value computed in the handler reaches the check
        // below once run_in_interrupt returns.
        event_loop_test::run_in_interrupt([&] { result = param.call(objects); });
    }
    EXPECT_EQ(result, param.expected);

    // The gate opens only after the call has been checked; the Holder then releases held_elsewhere
    // and ends, and join waits for that before the gate is freed.
    kovi_semaphore_release(gate);
    holder.join();
    kovi_semaphore_free(gate);
}

// Puts the value 1; a timeout of 0 means no wait, as the table shows by getting ErrorResource at
// once from a full queue.
int64_t put(KoviMessageQueue* queue, uint32_t timeout) {
    const uint32_t message = 1;
    return kovi_message_queue_put(queue, &message, timeout);
}

int64_t get(KoviMessageQueue* queue, uint32_t timeout) {
    uint32_t message = 0;
    return kovi_message_queue_get(queue, &message, timeout);
}

// The local buffer holds 32 bytes, so length must not exceed 32; returns the number of bytes the
// stream accepted, not a status.
int64_t send(KoviStreamBuffer* stream, size_t length, uint32_t timeout) {
    const char bytes[32] = {};
    return static_cast<int64_t>(kovi_stream_buffer_send(stream, bytes, length, timeout));
}

// Same 32-byte bound; returns how many bytes were taken out, which is 0 when nothing arrived
// before the timeout.
int64_t receive(KoviStreamBuffer* stream, size_t length, uint32_t timeout) {
    char bytes[32] = {};
    return static_cast<int64_t>(kovi_stream_buffer_receive(stream, bytes, length, timeout));
}

// Short names keep the table rows compact.
constexpr Context T = Context::Thread;
constexpr Context I = Context::Interrupt;

// Queue rows: in a thread, a zero timeout fails at once with ErrorResource and a nonzero one
// blocks and ends in ErrorTimeout; from an interrupt, any nonzero timeout is rejected with
// ErrorParameter, even on a queue where the operation would otherwise succeed.
INSTANTIATE_TEST_SUITE_P(
    MessageQueue,
    ObjectResult,
    ::testing::Values(
        ResultCase{
            "PutFullNoWait",
            T,
            [](Objects& o) { return put(o.full_queue, 0); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "PutFullWaits10",
            T,
            [](Objects& o) { return put(o.full_queue, 10); },
            KoviStatusErrorTimeout,
            10},
        ResultCase{
            "PutWithRoom", T, [](Objects& o) { return put(o.empty_queue, 10); }, KoviStatusOk, 0},
        ResultCase{
            "PutNullMessage",
            T,
            [](Objects& o) { return kovi_message_queue_put(o.empty_queue, nullptr, 0); },
            KoviStatusErrorParameter,
            0},
        ResultCase{
            "GetEmptyNoWait",
            T,
            [](Objects& o) { return get(o.empty_queue, 0); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "GetEmptyWaits10",
            T,
            [](Objects& o) { return get(o.empty_queue, 10); },
            KoviStatusErrorTimeout,
            10},
        ResultCase{
            "GetHolding", T, [](Objects& o) { return get(o.full_queue, 10); }, KoviStatusOk, 0},
        ResultCase{
            "IsrPutWithTimeout",
            I,
            [](Objects& o) { return put(o.empty_queue, 5); },
            KoviStatusErrorParameter,
            0},
        ResultCase{
            "IsrPutNullMessage",
            I,
            [](Objects& o) { return kovi_message_queue_put(o.empty_queue, nullptr, 0); },
            KoviStatusErrorParameter,
            0},
        ResultCase{
            "IsrPutFull",
            I,
            [](Objects& o) { return put(o.full_queue, 0); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "IsrPutWithRoom", I, [](Objects& o) { return put(o.empty_queue, 0); }, KoviStatusOk, 0},
        ResultCase{
            "IsrGetWithTimeout",
            I,
            [](Objects& o) { return get(o.full_queue, 5); },
            KoviStatusErrorParameter,
            0},
        ResultCase{
            "IsrGetEmpty",
            I,
            [](Objects& o) { return get(o.empty_queue, 0); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "IsrGetHolding", I, [](Objects& o) { return get(o.full_queue, 0); }, KoviStatusOk, 0},
        ResultCase{
            "IsrCountAndSpace",
            I,
            [](Objects& o) {
                // full_queue's count of 2 times ten plus empty_queue's space of 2 gives 22, both
                // read inside the interrupt.
                return int64_t{kovi_message_queue_get_count(o.full_queue)} * 10 +
                       kovi_message_queue_get_space(o.empty_queue);
            },
            22,
            0}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// Semaphore rows follow the queue rules: no-wait failures give ErrorResource, timed waits end in
// ErrorTimeout after their ticks, and an interrupt call with a timeout gives ErrorParameter.
INSTANTIATE_TEST_SUITE_P(
    Semaphore,
    ObjectResult,
    ::testing::Values(
        ResultCase{
            "AcquireEmptyNoWait",
            T,
            [](Objects& o) { return kovi_semaphore_acquire(o.empty_semaphore, 0); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "AcquireEmptyWaits10",
            T,
            [](Objects& o) { return kovi_semaphore_acquire(o.empty_semaphore, 10); },
            KoviStatusErrorTimeout,
            10},
        ResultCase{
            "ReleaseAtMaximum",
            T,
            [](Objects& o) { return kovi_semaphore_release(o.full_semaphore); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "TwoStateGivenAtCreationOnce",
            T,
            [](Objects& o) {
                // The first acquire takes the single count and the second finds none; since the
                // AcquireFree row requires Ok*10+Ok == Ok, KoviStatusOk is zero, so the packed
                // value is just the second status.
                return kovi_semaphore_acquire(o.given_two_state, 0) * 10 +
                       kovi_semaphore_acquire(o.given_two_state, 0);
            },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "TwoStateReleasedTwice",
            T,
            [](Objects& o) {
                // The first release raises the count to its maximum of one and the second is
                // refused; Ok times ten adds nothing, which leaves ErrorResource.
                return kovi_semaphore_release(o.taken_two_state) * 10 +
                       kovi_semaphore_release(o.taken_two_state);
            },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "CountAndSpace",
            T,
            [](Objects& o) {
                // Taking one count from 3 of 3 leaves count 2 and space 1, packed as 2*10+1 = 21.
                kovi_semaphore_acquire(o.full_semaphore, 0);
                return int64_t{kovi_semaphore_get_count(o.full_semaphore)} * 10 +
                       kovi_semaphore_get_space(o.full_semaphore);
            },
            21,
            0},
        ResultCase{
            "IsrAcquireWithTimeout",
            I,
            [](Objects& o) { return kovi_semaphore_acquire(o.full_semaphore, 5); },
            KoviStatusErrorParameter,
            0},
        ResultCase{
            "IsrAcquireEmpty",
            I,
            [](Objects& o) { return kovi_semaphore_acquire(o.empty_semaphore, 0); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "IsrAcquireHolding",
            I,
            [](Objects& o) { return kovi_semaphore_acquire(o.full_semaphore, 0); },
            KoviStatusOk,
            0},
        ResultCase{
            "IsrReleaseAtMaximum",
            I,
            [](Objects& o) { return kovi_semaphore_release(o.full_semaphore); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "IsrReleaseWithRoom",
            I,
            [](Objects& o) { return kovi_semaphore_release(o.empty_semaphore); },
            KoviStatusOk,
            0},
        ResultCase{
            "IsrCountAndSpace",
            I,
            [](Objects& o) {
                // full_semaphore's count of 3 times ten plus empty_semaphore's space of 3 gives
                // 33.
                return int64_t{kovi_semaphore_get_count(o.full_semaphore)} * 10 +
                       kovi_semaphore_get_space(o.empty_semaphore);
            },
            33,
            0}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// Mutex rows: in these rows, an acquire or release from an interrupt gives ErrorISR, whether the
// mutex is free or held, while reading the owner works there.
INSTANTIATE_TEST_SUITE_P(
    Mutex,
    ObjectResult,
    ::testing::Values(
        ResultCase{
            "AcquireFree",
            T,
            [](Objects& o) {
                // Both calls succeed on a free mutex, so the packed value is Ok*10+Ok, which
                // equals Ok only because Ok is zero.
                return kovi_mutex_acquire(o.plain, 0) * 10 + kovi_mutex_release(o.plain);
            },
            KoviStatusOk,
            0},
        ResultCase{
            "AcquireHeldElsewhereNoWait",
            T,
            [](Objects& o) { return kovi_mutex_acquire(o.held_elsewhere, 0); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "AcquireHeldElsewhereWaits10",
            T,
            [](Objects& o) { return kovi_mutex_acquire(o.held_elsewhere, 10); },
            KoviStatusErrorTimeout,
            10},
        ResultCase{
            "ReleasePlainNobodyHolds",
            T,
            [](Objects& o) { return kovi_mutex_release(o.plain); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "ReleaseRecursiveNotHeld",
            T,
            [](Objects& o) { return kovi_mutex_release(o.recursive); },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "RecursiveTakenTwiceReleasedTwice",
            T,
            [](Objects& o) {
                int64_t sum = 0;
                // Two nested acquires of the recursive mutex, then two releases; with every call
                // succeeding, the sum stays zero.
                sum += kovi_mutex_acquire(o.recursive, 0) + kovi_mutex_acquire(o.recursive, 0);
                sum += kovi_mutex_release(o.recursive) + kovi_mutex_release(o.recursive);
                // After two acquires and two releases the mutex is no longer held, so this fifth
                // call fails and the result is 0*10 plus ErrorResource.
                return sum * 10 + kovi_mutex_release(o.recursive);
            },
            KoviStatusErrorResource,
            0},
        ResultCase{
            "OwnerIsTheHolder",
            T,
            [](Objects& o) {
                // held_elsewhere belongs to the Holder thread, so its owner is set and differs
                // from the test task.
                const KoviThreadId holder = kovi_mutex_get_owner(o.held_elsewhere);
                const bool elsewhere = holder != nullptr && holder != kovi_thread_get_current_id();
                kovi_mutex_acquire(o.plain, 0);
                // plain is owned by the caller while held, and it must have no owner again after
                // the release.
                const bool mine = kovi_mutex_get_owner(o.plain) == kovi_thread_get_current_id();
                kovi_mutex_release(o.plain);
                // Returns 1 only when all three owner checks hold.
                return int64_t{elsewhere && mine && kovi_mutex_get_owner(o.plain) == nullptr};
            },
            1,
            0},
        ResultCase{
            "IsrAcquire",
            I,
            [](Objects& o) { return kovi_mutex_acquire(o.plain, 0); },
            KoviStatusErrorISR,
            0},
        ResultCase{
            "IsrRelease",
            I,
            [](Objects& o) { return kovi_mutex_release(o.held_elsewhere); },
            KoviStatusErrorISR,
            0},
        ResultCase{
            "IsrOwner",
            I,
            [](Objects& o) { return int64_t{kovi_mutex_get_owner(o.held_elsewhere) != nullptr}; },
            1,
            0}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// Flag rows start from flags 0x1, and wait results are either the flags or a KoviFlagError code.
// In a thread, set returns the flags after the change, so 0x800000 on top of 0x1 gives 0x800001;
// from an interrupt, set returns only the bits given (0x6, not 0x7), and clear returns the flags
// before.
INSTANTIATE_TEST_SUITE_P(
    EventFlag,
    ObjectResult,
    ::testing::Values(
        ResultCase{
            "WaitAllMissingNoWait",
            T,
            [](Objects& o) {
                // Mask 3 asks for bits 0x1 and 0x2 together; only 0x1 is set, so the no-wait call
                // fails with ErrorResource.
                return int64_t{kovi_event_flag_wait(o.flag_one, 3, KoviFlagWaitAll, 0)};
            },
            KoviFlagErrorResource,
            0},
        ResultCase{
            "WaitAllMissingWaits10",
            T,
            [](Objects& o) {
                return int64_t{kovi_event_flag_wait(o.flag_one, 3, KoviFlagWaitAll, 10)};
            },
            KoviFlagErrorTimeout,
            10},
        ResultCase{
            "FailedWaitLeavesTheFlag",
            T,
            [](Objects& o) {
                // The failed all-bits wait must not clear 0x1, so the following any-bit wait still
                // finds it and returns 1.
                kovi_event_flag_wait(o.flag_one, 3, KoviFlagWaitAll, 0);
                return int64_t{kovi_event_flag_wait(o.flag_one, 1, KoviFlagWaitAny, 0)};
            },
            1,
            0},
        ResultCase{
            "WaitAnyReturnsTheFlagsAndClears",
            T,
            [](Objects& o) {
                // Flags become 0x41; waiting for any of 0x41 returns 0x41 and clears those bits,
                // so the clear with mask 0 returns the remaining flags, 0, giving 0x41000.
                kovi_event_flag_set(o.flag_one, 0x40);
                const int64_t result = kovi_event_flag_wait(o.flag_one, 0x41, KoviFlagWaitAny, 0);
                return result * 0x1000 + kovi_event_flag_clear(o.flag_one, 0);
            },
            0x41 * 0x1000,
            0},
        ResultCase{
            "ClearReturnsTheFlagsBefore",
            T,
            [](Objects& o) {
                // Clearing 0x3 returns the flags before it, 0x1, scaled to 0x1000; the clear with
                // mask 0 then reads the flags afterwards, 0, so the sum stays 0x1000.
                return int64_t{kovi_event_flag_clear(o.flag_one, 0x3)} * 0x1000 +
                       kovi_event_flag_clear(o.flag_one, 0);
            },
            0x1000,
            0},
        ResultCase{
            "HighestUsableBit",
            T,
            [](Objects& o) { return int64_t{kovi_event_flag_set(o.flag_one, 0x800000)}; },
            0x800001,
            0},
        ResultCase{
            "IsrSetReturnsTheFlagsGiven",
            I,
            [](Objects& o) { return int64_t{kovi_event_flag_set(o.flag_one, 0x6)}; },
            0x6,
            0},
        ResultCase{
            "IsrClearReturnsTheFlagsBefore",
            I,
            [](Objects& o) { return int64_t{kovi_event_flag_clear(o.flag_one, 0x1)}; },
            0x1,
            0}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// Stream rows return byte counts, not statuses: a send takes only what fits, and a timed send to a
// full stream or receive from an empty one returns 0 after its ticks; from an interrupt a timeout
// is ignored rather than rejected.
INSTANTIATE_TEST_SUITE_P(
    StreamBuffer,
    ObjectResult,
    ::testing::Values(
        ResultCase{
            "SendMoreThanItsSize",
            T,
            [](Objects& o) { return send(o.empty_stream, 20, 0); },
            16,
            0},
        ResultCase{
            "SendToFullWaits10", T, [](Objects& o) { return send(o.full_stream, 1, 10); }, 0, 10},
        ResultCase{
            "ReceiveEmptyWaits10",
            T,
            [](Objects& o) { return receive(o.empty_stream, 4, 10); },
            0,
            10},
        ResultCase{
            "ReceivePart",
            T,
            [](Objects& o) {
                // Taking 6 of the 16 bytes leaves 10 available, packed as 6*100+10 = 610.
                return receive(o.full_stream, 6, 0) * 100 +
                       int64_t(kovi_stream_buffer_bytes_available(o.full_stream));
            },
            610,
            0},
        ResultCase{
            "IsrSendIgnoresTheTimeout",
            I,
            [](Objects& o) { return send(o.empty_stream, 3, 50); },
            3,
            0},
        ResultCase{"IsrSendToFull", I, [](Objects& o) { return send(o.full_stream, 3, 0); }, 0, 0},
        ResultCase{"IsrReceive", I, [](Objects& o) { return receive(o.full_stream, 32, 0); }, 16, 0}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// --- Directions reported to an event loop -------------------------------------------------------

// Mutexes and event flags cannot be subscribed through the loop's typed calls, but they keep a
// link right after the kernel's storage, like every object; these contracts reach it so that
// edge subscriptions can observe what they report.
template <typename KernelStorage> KoviEventLoopLink* link_after(KoviEventLoopObject* object) {
    // The arithmetic goes through uint8_t*, so the step is exactly sizeof(KernelStorage) bytes
    // whatever the object's own type.
    return reinterpret_cast<KoviEventLoopLink*>(
        static_cast<uint8_t*>(object) + sizeof(KernelStorage)
    );
}

// Level callback of the two hand-built contracts; both watchers subscribe with
// KoviEventLoopEventFlagEdge, so any call here marks the case failed and reports no level.
bool no_level(KoviEventLoopObject*, KoviEventLoopEvent) {
    ADD_FAILURE() << "an edge subscription never asks for the level";
    return false;
}

// Each contract pairs the link accessor for its kernel storage type with the level callback; the
// queue, semaphore and stream cases use the library's own contracts instead.
const KoviEventLoopContract mutex_contract = {link_after<StaticSemaphore_t>, no_level};
const KoviEventLoopContract event_flag_contract = {link_after<StaticEventGroup_t>, no_level};

// One direction case: make builds the object, operations act on it in the given context, expected
// is the exact sequence the two watchers record together, and free releases the object after the
// watchers are gone.
struct DirectionCase {
    const char* name;
    Context context;
    // A void* lets one case type carry any kind of object; the as_ helpers below cast it back.
    std::function<void*()> make;
    const KoviEventLoopContract* contract;
    std::function<void(void*)> operations;
    Strings expected;
    std::function<void(void*)> free;
};

class ReportedDirection : public event_loop_test::RuntimeTest,
                          public ::testing::WithParamInterface<DirectionCase> {};

// A loop watches one object in one direction only, so two loops, each in its own thread, watch
// the two directions.
class WatchingLoop {
  public:
    // Declaration order matters: on_report_ and loop_ are initialised before thread_ starts the
    // watcher, whose body uses both.
    WatchingLoop(
        void* object,
        const KoviEventLoopContract* contract,
        KoviEventLoopEvent direction,
        Strings& seen
    )
        : on_report_([&seen, direction] {
              // Both watchers push into the same seen vector, so it records the reports of the two
              // directions in the order they were handled.
              seen.push_back(direction == KoviEventLoopEventIn ? "In" : "Out");
          }),
          thread_("Watcher", [this, object, contract, direction] {
              KoviEventLoop* loop = kovi_event_loop_alloc();
              // Edge mode gives one report for each change in the watched direction, so an
              // operation that fails and changes nothing adds no entry.
              kovi_event_loop_object_subscribe(
                  loop,
                  object,
                  contract,
                  static_cast<KoviEventLoopEvent>(direction | KoviEventLoopEventFlagEdge),
                  event_loop_test::call_event_action,
                  &on_report_
              );
              // Set only after the subscription; because the watcher runs ahead of the test task
              // until it blocks in the run, loop_ is set before the constructor returns and stop()
              // can reach it.
              loop_ = loop;
              kovi_event_loop_run(loop);
              // Unsubscribed after the run ends and before the loop is freed, so the object is no
              // longer linked to this loop when it goes away.
              kovi_event_loop_unsubscribe(loop, object);
              kovi_event_loop_free(loop);
          }) {}

    // Stopping makes kovi_event_loop_run return in the watcher thread, which then unsubscribes and
    // frees its loop; join waits for all of that.
    void stop() {
        kovi_event_loop_stop(loop_);
        thread_.join();
    }

  private:
    Action on_report_;
    // volatile because the watcher thread writes it and stop() reads it from the test task.
    KoviEventLoop* volatile loop_ = nullptr;
    // Declared last, so it is built after the fields its body uses and destroyed first, joining
    // the thread before on_report_ goes away.
    RuntimeThread thread_;
};

TEST_P(ReportedDirection, IsSeenByTheWatchingLoop) {
    const DirectionCase& param = GetParam();
    // Created before the watchers and freed after they are gone, so it outlives both
    // subscriptions.
    void* object = param.make();
    Strings seen;
    {
        // Each watcher subscribes and blocks in its loop before its constructor returns, so both
        // directions are watched before any operation runs.
        WatchingLoop in(object, param.contract, KoviEventLoopEventIn, seen);
        WatchingLoop out(object, param.contract, KoviEventLoopEventOut, seen);

        // The watchers are more urgent: they handle each report before the next operation.
        if (param.context == Context::Thread) {
            // In a thread, each change produces a report that a watcher handles at once, so seen
            // gets one entry per change, for example In, In, Out, Out for the queue round.
            param.operations(object);
        } else {
            // Inside one interrupt the watchers can only run after the handler ends, and the
            // interrupt cases expect one entry per direction for a whole round, such as one In and
            // one Out for the queue.
            event_loop_test::run_in_interrupt([&] { param.operations(object); });
            // An interrupt's event-flag change is carried out by the kernel's timer task.
            vTaskDelay(1);
        }
        // Both loops are stopped and joined before the block ends, so seen is complete and no
        // longer written when it is compared.
        in.stop();
        out.stop();
    }
    EXPECT_EQ(seen, param.expected);
    // Freed only now, after both watchers have unsubscribed in their own threads.
    param.free(object);
}

KoviMessageQueue* as_queue(void* object) {
    return static_cast<KoviMessageQueue*>(object);
}
KoviSemaphore* as_semaphore(void* object) {
    return static_cast<KoviSemaphore*>(object);
}
KoviMutex* as_mutex(void* object) {
    return static_cast<KoviMutex*>(object);
}
KoviEventFlag* as_flag(void* object) {
    return static_cast<KoviEventFlag*>(object);
}
KoviStreamBuffer* as_stream(void* object) {
    return static_cast<KoviStreamBuffer*>(object);
}

// Same shapes as in Objects: a queue of two slots, and a semaphore with maximum 2 starting at 0.
void* new_queue() {
    return kovi_message_queue_alloc(2, sizeof(uint32_t));
}
void* new_semaphore() {
    return kovi_semaphore_alloc(2, 0);
}
void* new_flag() {
    return kovi_event_flag_alloc();
}
void* new_stream() {
    // An 8-byte stream with a trigger level of 4, the level stream_round relies on.
    return kovi_stream_buffer_alloc(8, 4);
}
void free_queue(void* object) {
    kovi_message_queue_free(as_queue(object));
}
void free_semaphore(void* object) {
    kovi_semaphore_free(as_semaphore(object));
}
void free_flag(void* object) {
    kovi_event_flag_free(as_flag(object));
}
void free_stream(void* object) {
    kovi_stream_buffer_free(as_stream(object));
}

// Every queue operation of a full and empty round: two puts fill it, the third fails silently.
void queue_round(void* object) {
    EXPECT_EQ(put(as_queue(object), 0), KoviStatusOk);
    EXPECT_EQ(put(as_queue(object), 0), KoviStatusOk);
    // The queue is full, so this put changes nothing and adds no In.
    EXPECT_EQ(put(as_queue(object), 0), KoviStatusErrorResource);
    EXPECT_EQ(get(as_queue(object), 0), KoviStatusOk);
    EXPECT_EQ(get(as_queue(object), 0), KoviStatusOk);
    // The queue is empty again, so this get changes nothing and adds no Out.
    EXPECT_EQ(get(as_queue(object), 0), KoviStatusErrorResource);
}

// Mirrors the queue round with a maximum of 2: two releases report In, the third is refused
// without a report, two acquires report Out, and the third finds zero.
void semaphore_round(void* object) {
    EXPECT_EQ(kovi_semaphore_release(as_semaphore(object)), KoviStatusOk);
    EXPECT_EQ(kovi_semaphore_release(as_semaphore(object)), KoviStatusOk);
    EXPECT_EQ(kovi_semaphore_release(as_semaphore(object)), KoviStatusErrorResource);
    EXPECT_EQ(kovi_semaphore_acquire(as_semaphore(object), 0), KoviStatusOk);
    EXPECT_EQ(kovi_semaphore_acquire(as_semaphore(object), 0), KoviStatusOk);
    EXPECT_EQ(kovi_semaphore_acquire(as_semaphore(object), 0), KoviStatusErrorResource);
}

// The trigger level is 4: the first send stays below it, the second reaches it.
void stream_round(void* object) {
    // 2 bytes stay below the trigger level of 4, so no In is reported yet.
    EXPECT_EQ(send(as_stream(object), 2, 0), 2);
    // The buffer now holds 4 bytes, reaching the trigger level, so this send reports the one In.
    EXPECT_EQ(send(as_stream(object), 2, 0), 2);
    // Each receive that takes bytes out reports Out: 1 byte here, the remaining 3 next, while the
    // last receive returns 0 and reports nothing.
    EXPECT_EQ(receive(as_stream(object), 1, 0), 1);
    EXPECT_EQ(receive(as_stream(object), 8, 0), 3);
    EXPECT_EQ(receive(as_stream(object), 8, 0), 0);
}

void flag_changes(void* object) {
    kovi_event_flag_set(as_flag(object), 0x1);   // new bit: In
    kovi_event_flag_set(as_flag(object), 0x1);   // still shares the bit: In
    kovi_event_flag_clear(as_flag(object), 0x2); // nothing of it was set: no report
    kovi_event_flag_clear(as_flag(object), 0x1); // Out
}

INSTANTIATE_TEST_SUITE_P(
    Objects,
    ReportedDirection,
    ::testing::Values(
        DirectionCase{
            "MessageQueue",
            T,
            new_queue,
            &kovi_message_queue_event_loop_contract,
            queue_round,
            {"In", "In", "Out", "Out"},
            free_queue},
        DirectionCase{
            "MessageQueueFromInterrupt",
            I,
            new_queue,
            &kovi_message_queue_event_loop_contract,
            queue_round,
            {"In", "Out"},
            free_queue},
        DirectionCase{
            "Semaphore",
            T,
            new_semaphore,
            &kovi_semaphore_event_loop_contract,
            semaphore_round,
            {"In", "In", "Out", "Out"},
            free_semaphore},
        DirectionCase{
            "SemaphoreFromInterrupt",
            I,
            new_semaphore,
            &kovi_semaphore_event_loop_contract,
            semaphore_round,
            {"In", "Out"},
            free_semaphore},
        DirectionCase{
            "StreamBuffer",
            T,
            new_stream,
            &kovi_stream_buffer_event_loop_contract,
            stream_round,
            {"In", "Out", "Out"},
            free_stream},
        DirectionCase{
            "StreamBufferFromInterrupt",
            I,
            new_stream,
            &kovi_stream_buffer_event_loop_contract,
            stream_round,
            {"In", "Out"},
            free_stream},
        DirectionCase{
            "Mutex",
            T,
            [] { return static_cast<void*>(kovi_mutex_alloc(KoviMutexTypeRecursive)); },
            &mutex_contract,
            [](void* object) {
                // Acquiring the free mutex reports Out and releasing it reports In; the second
                // release, with the mutex no longer held, fails and reports nothing.
                EXPECT_EQ(kovi_mutex_acquire(as_mutex(object), 0), KoviStatusOk);
                EXPECT_EQ(kovi_mutex_release(as_mutex(object)), KoviStatusOk);
                EXPECT_EQ(kovi_mutex_release(as_mutex(object)), KoviStatusErrorResource);
            },
            {"Out", "In"},
            [](void* object) { kovi_mutex_free(as_mutex(object)); }},
        DirectionCase{
            "EventFlag",
            T,
            new_flag,
            &event_flag_contract,
            flag_changes,
            {"In", "In", "Out"},
            free_flag},
        DirectionCase{
            "EventFlagWait",
            T,
            new_flag,
            &event_flag_contract,
            [](void* object) {
                // The wait on flags 0 fails and changes nothing, so it adds no entry; setting 0x4
                // reports In, and the successful wait, which clears the bit, reports Out.
                EXPECT_EQ(
                    kovi_event_flag_wait(as_flag(object), 0x4, KoviFlagWaitAny, 0),
                    KoviFlagErrorResource
                );
                kovi_event_flag_set(as_flag(object), 0x4);
                EXPECT_EQ(kovi_event_flag_wait(as_flag(object), 0x4, KoviFlagWaitAny, 0), 0x4u);
            },
            {"In", "Out"},
            free_flag},
        // From an interrupt the change itself is left to the timer task, so a set and a clear
        // need two interrupts for the clear to see the bit.
        DirectionCase{
            "EventFlagSetFromInterrupt",
            I,
            new_flag,
            &event_flag_contract,
            [](void* object) { EXPECT_EQ(kovi_event_flag_set(as_flag(object), 0x1), 0x1u); },
            {"In"},
            free_flag},
        DirectionCase{
            "EventFlagClearFromInterrupt",
            I,
            [] {
                // The flags are set to 0x3 in the test task before the watchers subscribe, so this
                // set adds no entry.
                KoviEventFlag* flag = kovi_event_flag_alloc();
                kovi_event_flag_set(flag, 0x3);
                return static_cast<void*>(flag);
            },
            &event_flag_contract,
            [](void* object) {
                // Both clears return the flags before the deferred change, 0x3: the clear of 0x4
                // touches no set bit and reports nothing, and the clear of 0x1 gives the single
                // Out.
                EXPECT_EQ(kovi_event_flag_clear(as_flag(object), 0x4), 0x3u);
                EXPECT_EQ(kovi_event_flag_clear(as_flag(object), 0x1), 0x3u);
            },
            {"Out"},
            free_flag}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

} // namespace
