// Indexed task notifications: set and increment, the wait's clear-on-entry and clear-on-exit rules,
// the state and value clears, and independence of the three indexes.
#include <gtest/gtest.h>

#include "kernel_test_util.h"
#include "sim_control.h"

namespace {

struct WaitCase {
    const char* name;
    bool pending;     // a notification arrives before the wait
    uint32_t preset;  // the value before
    uint32_t entry_clear;
    uint32_t exit_clear;
    uint32_t sent;  // eSetBits value (before the wait if pending, else during it)
    bool arrives;   // a notification comes during the wait
    BaseType_t ret;
    uint32_t reported;
    uint32_t after;  // the value afterwards
};

class NotifyWait : public testing::TestWithParam<WaitCase> {};

TEST_P(NotifyWait, FollowsTheEntryAndExitRules) {
    static WaitCase c;
    c = GetParam();
    sim_run_in_task([] {
        static TaskHandle_t me;
        me = xTaskGetCurrentTaskHandle();
        xTaskNotifyIndexed(me, 1, c.preset, eSetValueWithOverwrite);
        xTaskNotifyStateClearIndexed(nullptr, 1);
        if (c.pending) xTaskNotifyIndexed(me, 1, c.sent, eSetBits);
        if (c.arrives) {
            spawn("sender", 10, [] { xTaskNotifyIndexed(me, 1, c.sent, eSetBits); });
        }
        uint32_t v = 0xDEAD;
        TickType_t t0 = xTaskGetTickCount();
        BaseType_t r = xTaskNotifyWaitIndexed(1, c.entry_clear, c.exit_clear, &v, 10);
        EXPECT_EQ(r, c.ret);
        EXPECT_EQ(v, c.reported);
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0), c.after);
        EXPECT_EQ(xTaskGetTickCount() - t0, (!c.pending && !c.arrives) ? 10u : 0u);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(nullptr, 1), pdFAIL) << "the wait consumed the notification";
    });
}

INSTANTIATE_TEST_SUITE_P(
    Notify, NotifyWait,
    testing::Values(
        // pending: returns at once; the entry clear does not apply; exit clear after reporting
        WaitCase{"Pending", true, 0x10, 0xFF, 0x01, 0x01, false, pdTRUE, 0x11, 0x10},
        // none pending: the entry clear applies, then the notification that arrives
        WaitCase{"Arrives", false, 0x30, 0x10, 0x04, 0x04, true, pdTRUE, 0x24, 0x20},
        // timeout: pdFALSE, the current value (after the entry clear), no exit clear
        WaitCase{"Timeout", false, 0x0F, 0x01, 0xFF, 0, false, pdFALSE, 0x0E, 0x0E}),
    [](const testing::TestParamInfo<WaitCase>& i) { return i.param.name; });

}  // namespace

TEST(Notify, ActionsAndQueryOfThePreviousValue) {
    sim_run_in_task([] {
        TaskHandle_t me = xTaskGetCurrentTaskHandle();
        uint32_t prev = 0;
        xTaskNotifyIndexed(me, 0, 0x5, eSetValueWithOverwrite);
        xTaskNotifyAndQueryIndexed(me, 0, 0x2, eSetBits, &prev);
        EXPECT_EQ(prev, 0x5u);
        xTaskNotifyAndQueryIndexed(me, 0, 0, eIncrement, &prev);
        EXPECT_EQ(prev, 0x7u);
        EXPECT_EQ(xTaskNotifyIndexed(me, 0, 0x99, eSetValueWithoutOverwrite), pdFAIL) << "one is pending";
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 0, 0), 0x8u);
        // eNoAction leaves the value and marks the task notified
        xTaskNotifyStateClearIndexed(nullptr, 2);
        xTaskNotifyAndQueryIndexed(me, 2, 0x1234, eNoAction, &prev);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(nullptr, 2), pdPASS);
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 2, 0), 0u);
    });
}

TEST(Notify, ValueClearReturnsTheValueBeforeAndMaskZeroChangesNothing) {
    sim_run_in_task([] {
        TaskHandle_t me = xTaskGetCurrentTaskHandle();
        xTaskNotifyIndexed(me, 1, 0xF0F0, eSetValueWithOverwrite);
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(me, 1, 0), 0xF0F0u);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(me, 1), pdPASS) << "mask 0 left the state alone";
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0x00F0), 0xF0F0u);
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0), 0xF000u);
    });
}

TEST(Notify, IndexesAreIndependent) {
    sim_run_in_task([] {
        static TaskHandle_t me;
        me = xTaskGetCurrentTaskHandle();
        spawn("other-index", 10, [] { xTaskNotifyIndexed(me, 2, 1, eSetBits); });
        // a notification on index 2 does not end a wait on index 1
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, nullptr, 5), pdFALSE);
        uint32_t v = 0;
        EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &v, 0), pdTRUE);
        EXPECT_EQ(v, 1u);
    });
}

TEST(Notify, FromAnInterruptReportsTheWokenTaskAndSwitchesAtHandlerExit) {
    sim_run_in_task([] {
        static TaskHandle_t waiter;
        waiter = spawn("waiter", 20, [] {
            uint32_t v;
            xTaskNotifyWaitIndexed(1, 0, ~0u, &v, portMAX_DELAY);
            note("waiter " + std::to_string(v));
        });
        sim_irq_inject(9, 5, [] {
            BaseType_t w = pdFALSE;
            xTaskNotifyIndexedFromISR(waiter, 1, 0x40, eSetBits, &w);
            EXPECT_EQ(w, pdTRUE);
            note("isr end");
            portYIELD_FROM_ISR(w);
        });
        note("task");
    });
    EXPECT_EQ(events(), (std::vector<std::string>{"isr end", "waiter 64", "task"}));
}
