// The sink's object and its queue, before the peripheral is touched: what alloc creates and
// what each client call puts on the queue for the power service's loop.

#include "power_usb_pd.h"
#include "power_usb_pd_i.h"
#include "power_usb_pd_report.h"

#include <core/message_queue.h>
#include <core/mutex.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Takes the head message with a zero timeout, so a call that posted nothing fails the expectation
// here and returns a zeroed message instead of blocking the test.
PdMessage take(KoviMessageQueue* queue) {
    PdMessage message = {};
    EXPECT_EQ(kovi_message_queue_get(queue, &message, 0), KoviStatusOk);
    return message;
}

// A fresh sink's queue is the one returned through the out-parameter, empty with room for 16
// messages. The transmit semaphore holds its single token, neither timer runs, nothing is started,
// and a zero-timeout acquire shows the capability mutex is free.
TEST(PowerUsbPdQueueTest, AllocCreatesAnIdleSink) {
    KoviMessageQueue* queue = nullptr;
    PowerUsbPd* pd = power_usb_pd_alloc(&queue);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(queue, pd->message_queue);
    EXPECT_EQ(kovi_message_queue_get_space(queue), 16u);
    EXPECT_EQ(kovi_message_queue_get_count(queue), 0u);
    EXPECT_EQ(kovi_semaphore_get_count(pd->tx_idle_sem), 1u);
    EXPECT_EQ(kovi_semaphore_get_space(pd->tx_idle_sem), 0u);
    EXPECT_FALSE(kovi_timer_is_running(pd->cc_poll_timer));
    EXPECT_FALSE(kovi_timer_is_running(pd->pps_keep_alive_timer));
    EXPECT_FALSE(pd->started);
    EXPECT_EQ(kovi_mutex_acquire(pd->cap_mutex, 0), KoviStatusOk);
    kovi_mutex_release(pd->cap_mutex);
}

// One row per client call: the event it must post and, for requests, the payload it must carry.
struct PostCase {
    const char* name;
    std::function<void(PowerUsbPd*)> call;
    PdEventId event;
    uint32_t voltage_mv;
    uint32_t current_ma;
};

// Each row gets its own sink, so a count of exactly one shows the call only posts. Started stays
// false because no loop ever handles the message.
TEST(PowerUsbPdQueueTest, ClientCallsPostOneMessageEach) {
    const PostCase cases[] = {
        {"start", [](PowerUsbPd* pd) { power_usb_pd_start(pd); }, PdEventIdStart, 0, 0},
        {"9 V at the maximum",
         [](PowerUsbPd* pd) { power_usb_pd_request_power(pd, 9000, 0); },
         PdEventIdRequest,
         9000,
         0},
        {"5 V at 1.5 A",
         [](PowerUsbPd* pd) { power_usb_pd_request_power(pd, 5000, 1500); },
         PdEventIdRequest,
         5000,
         1500},
    };
    for (const PostCase& test : cases) {
        SCOPED_TRACE(test.name);
        KoviMessageQueue* queue = nullptr;
        PowerUsbPd* pd = power_usb_pd_alloc(&queue);
        test.call(pd);
        ASSERT_EQ(kovi_message_queue_get_count(queue), 1u);
        const PdMessage message = take(queue);
        EXPECT_EQ(message.event, test.event);
        // Only request messages carry a payload; the start message is matched on its event alone.
        if (test.event == PdEventIdRequest) {
            EXPECT_EQ(message.request_power.voltage_mv, test.voltage_mv);
            EXPECT_EQ(message.request_power.current_ma, test.current_ma);
        }
        EXPECT_FALSE(pd->started);
    }
}

TEST(PowerUsbPdQueueTest, CapabilitiesAreCopiedOut) {
    KoviMessageQueue* queue = nullptr;
    PowerUsbPd* pd = power_usb_pd_alloc(&queue);
    PowerUsbPdCapability caps;
    // The fill pattern shows that get_capabilities overwrites the caller's struct: every checked
    // field comes back zero from a fresh sink.
    memset(&caps, 0xA5, sizeof(caps));
    power_usb_pd_get_capabilities(pd, &caps);
    EXPECT_EQ(caps.cap_number, 0u);
    EXPECT_EQ(caps.cc_line, 0u);
    EXPECT_EQ(caps.passive_mode_current, 0u);

    // The object's stored caps are written directly, so the second copy shows a read returns
    // whatever is stored at that moment.
    pd->caps.cap_number = 1;
    pd->caps.cap[0] = PowerUsbPdCap{9000, 9000, 2000, 2, true};
    pd->caps.cap_id_current = 2;
    power_usb_pd_get_capabilities(pd, &caps);
    EXPECT_EQ(caps.cap_number, 1u);
    EXPECT_EQ(caps.cap[0].current_max, 2000u);
    EXPECT_EQ(caps.cap_id_current, 2u);
}

} // namespace

// The sink reports to the power service; these tests never get that far.
extern "C" void power_on_usb_pd_update(Power*, uint32_t, uint32_t) {
    // Defined here so the sink links. Any call fails the test, because none of these cases runs
    // the loop that would report.
    ADD_FAILURE() << "no report expected before the sink starts";
}
