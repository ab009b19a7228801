// Event groups: what set, clear and wait return, and the deferral of interrupt-side set and clear
// to the timer task.
#include <gtest/gtest.h>

#include "event_groups.h"
#include "kernel_test_util.h"
#include "sim_control.h"

using Strings = std::vector<std::string>;

namespace {
// Each test that uses this storage creates its group in it anew, so the bits start at 0.
StaticEventGroup_t gb;
EventGroupHandle_t g;

// returned is what the wait gives back, before its own clear; after is what the group holds once
// the wait is over.
struct WaitCase {
    const char* name;
    EventBits_t initial;
    EventBits_t want;
    bool clear;
    bool all;
    EventBits_t set_later;  // set by another task during the wait (0: nothing)
    EventBits_t returned;
    EventBits_t after;
    bool times_out;
};

class EventWait : public testing::TestWithParam<WaitCase> {};

TEST_P(EventWait, ReturnsTheBitsWhenTheConditionHolds) {
    // Static, because the lambdas that run in the simulated tasks capture nothing.
    static WaitCase c;
    c = GetParam();
    sim_run_in_task([] {
        g = xEventGroupCreateStatic(&gb);
        EXPECT_EQ((void*)g, (void*)&gb);
        xEventGroupSetBits(g, c.initial);
        if (c.set_later) spawn("setter", 10, [] { xEventGroupSetBits(g, c.set_later); });
        TickType_t t0 = xTaskGetTickCount();
        EXPECT_EQ(xEventGroupWaitBits(g, c.want, c.clear, c.all, 5), c.returned);
        EXPECT_EQ(xEventGroupGetBits(g), c.after);
        // A condition that is met costs no tick, even when another task has to set the bits. A
        // timeout takes all 5.
        EXPECT_EQ(xTaskGetTickCount() - t0, c.times_out ? 5u : 0u);
    });
}

// In the first case 0x13 shares 0x02 with the wanted 0x06, so the wait returns 0x13 and clears
// 0x06, which leaves 0x11. In the second a timeout clears nothing although clear is set.
INSTANTIATE_TEST_SUITE_P(
    EventGroups, EventWait,
    testing::Values(WaitCase{"AnyMetAtOnce", 0x13, 0x06, true, false, 0, 0x13, 0x11, false},
                    WaitCase{"AllNotMetTimesOut", 0x02, 0x06, true, true, 0, 0x02, 0x02, true},
                    WaitCase{"AllMetLater", 0x02, 0x06, true, true, 0x04, 0x06, 0x00, false},
                    WaitCase{"NoClear", 0x00, 0x80, false, false, 0x81, 0x81, 0x81, false}),
    [](const testing::TestParamInfo<WaitCase>& i) { return i.param.name; });

}  // namespace

TEST(EventGroup, SetReturnsBitsAfterWaitersClearedAndClearReturnsBitsBefore) {
    sim_run_in_task([] {
        g = xEventGroupCreateStatic(&gb);
        spawn("waiter", 20, [] {
            note("got " + std::to_string(xEventGroupWaitBits(g, 0x3, pdTRUE, pdTRUE, portMAX_DELAY)));
        });
        // One of the two wanted bits is not enough, so the waiter stays blocked and the bit
        // remains.
        EXPECT_EQ(xEventGroupSetBits(g, 0x1), 0x1u);
        // The group reaches 0x7 and the waiter is given that value. Its clear of 0x3 is applied
        // before the set returns, hence 0x4.
        EXPECT_EQ(xEventGroupSetBits(g, 0x6), 0x4u) << "the waiter took 0x3 on its way out";
        EXPECT_EQ(xEventGroupClearBits(g, 0x4), 0x4u);
        EXPECT_EQ(xEventGroupGetBits(g), 0x0u);
    });
    EXPECT_EQ(events(), (Strings{"got 7"}));
}

TEST(EventGroup, TwentyFourBits) {
    // The halt ends the process, so the body runs in a child. 0x800000 is bit 23, the highest
    // usable one; 0x1000000 is bit 24, in the top byte that the kernel keeps for itself.
    EXPECT_EXIT(sim_run_in_task([] {
                    g = xEventGroupCreateStatic(&gb);
                    xEventGroupSetBits(g, 0x800000);
                    xEventGroupSetBits(g, 0x1000000);
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "FreeRTOS Assert");
}

TEST(EventGroup, InterruptSetAndClearAreDeferredToTheTimerTask) {
    sim_run_in_task([] {
        g = xEventGroupCreateStatic(&gb);
        sim_trace_start(false);
        sim_irq_inject(11, 6, [] {
            BaseType_t w = pdFALSE;
            EXPECT_EQ(xEventGroupSetBitsFromISR(g, 0x5, &w), pdPASS);
            EXPECT_EQ(w, pdTRUE) << "the timer task outranks the interrupted task";
            EXPECT_EQ(xEventGroupGetBitsFromISR(g), 0x0u) << "not yet set";
            // Queued behind the set, so the timer task makes 0x5 first and then takes 0x1 away.
            EXPECT_EQ(xEventGroupClearBitsFromISR(g, 0x1), pdPASS);
            portYIELD_FROM_ISR(w);
        });
        sim_trace_stop();
        EXPECT_EQ(xEventGroupGetBits(g), 0x4u) << "set, then cleared, in order, by the timer task";
        auto sw = sim_trace_switches();
        // One switch to the timer task and one back: it handles both commands in a single run.
        ASSERT_EQ(sw.size(), 2u);
        EXPECT_EQ(sw[0], "TimersSrv");
        EXPECT_EQ(sw[1], "SimTest");
    });
}

TEST(EventGroup, InterruptSetFailsWhenTheTimerQueueIsFull) {
    sim_run_in_task([] {
        g = xEventGroupCreateStatic(&gb);
        sim_irq_inject(11, 6, [] {
            // The count equals the queue's full length, so it was empty before and has no slot
            // left for the two calls below.
            EXPECT_EQ(sim_timer_queue_fill(), (UBaseType_t)configTIMER_QUEUE_LENGTH);
            BaseType_t w = pdFALSE;
            EXPECT_EQ(xEventGroupSetBitsFromISR(g, 0x1, &w), pdFAIL);
            EXPECT_EQ(xEventGroupClearBitsFromISR(g, 0x1), pdFAIL);
            portYIELD_FROM_ISR(w);
        });
        // Blocks this task so that the timer task can empty the queue.
        vTaskDelay(1);
        // The refused set must leave no trace, even after the queue has been worked off.
        EXPECT_EQ(xEventGroupGetBits(g), 0x0u);
        // the queue drained: deferral works again
        sim_irq_inject(11, 6, [] {
            BaseType_t w = pdFALSE;
            EXPECT_EQ(xEventGroupSetBitsFromISR(g, 0x2, &w), pdPASS);
            portYIELD_FROM_ISR(w);
        });
        EXPECT_EQ(xEventGroupGetBits(g), 0x2u);
    });
}

TEST(EventGroup, DynamicCreationAndDeleteWakesWaiters) {
    sim_run_in_task([] {
        static EventGroupHandle_t d;
        d = xEventGroupCreate();
        ASSERT_NE(d, nullptr);
        spawn("waiter", 20, [] {
            note("woke with " + std::to_string(xEventGroupWaitBits(d, 1, pdFALSE, pdFALSE, portMAX_DELAY)));
        });
        // The waiter is blocked without a timeout, so the delete has to release it. It returns 0,
        // as no bit was set.
        vEventGroupDelete(d);
    });
    EXPECT_EQ(events(), (Strings{"woke with 0"}));
}
