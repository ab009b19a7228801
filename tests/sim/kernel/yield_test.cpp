// The yield in virtual time: a task that only yields while nothing else at its priority or above is
// ready waits as a poll on the chip would, so time goes on to the next event at once; with another
// task ready at its priority the yield hands the processor over and no time is skipped.
#include <gtest/gtest.h>

#include <atomic>

#include "cmsis_core.h"
#include "kernel_test_util.h"
#include "sim_control.h"

namespace {

constexpr unsigned kLine = 41;
constexpr UBaseType_t kPriority = 10;
constexpr uint64_t kTickNs = 1000000;

std::atomic<bool> g_fired{false};

// A model event `delay_ns` from now that sets g_fired.
void schedule_event(uint64_t delay_ns) {
    g_fired = false;
    sim_irq_set_handler(kLine, [] { g_fired = true; });
    NVIC_SetPriority((IRQn_Type)kLine, 6);
    NVIC_EnableIRQ((IRQn_Type)kLine);
    sim_irq_schedule(kLine, delay_ns);
}

TEST(Yield, APollThatOnlyYieldsReachesTheEventInVirtualTime) {
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    sim_run_in_task(
        [] {
            vTaskDelay(1);
            const uint64_t start = sim_time_now_ns();
            schedule_event(5 * kTickNs + 1234);
            unsigned yields = 0;
            // Bounded: a yield that passes no time would poll for ever.
            while (!g_fired && yields < 1000) {
                taskYIELD();
                yields++;
            }
            ASSERT_TRUE(g_fired) << "still before the event after " << yields << " yields";
            EXPECT_GE(sim_time_now_ns() - start, 5 * kTickNs + 1234);
            // Each yield goes on to the next event (a tick or the model's): a handful, not the
            // millions a yield that passes no time would take.
            EXPECT_LE(yields, 8u);
            EXPECT_GE(yields, 5u) << "the ticks on the way are events too";
        },
        SimTaskOptions{"poller", kPriority});
}

// One yield of a task polling at kPriority beside another task made ready just before it, at the
// given priority (none: alone).
struct Case {
    const char* name;
    int other_priority;  // -1: no other task
    bool jumps;
};

const Case kCases[] = {
    {"Alone", -1, true},
    {"BesideALowerPriorityTask", (int)kPriority - 1, true},
    {"BesideATaskOfEqualPriority", (int)kPriority, false},
};

class YieldBeside : public testing::TestWithParam<Case> {};

TEST_P(YieldBeside, JumpsOnlyWhenNothingElseAtItsPriorityIsReady) {
    const Case c = GetParam();
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    sim_run_in_task(
        [c] {
            static std::atomic<bool> other_ran{false};
            other_ran = false;
            vTaskDelay(1);  // just past a tick: the next one is almost a whole period away
            schedule_event(100 * kTickNs);
            if (c.other_priority >= 0) {
                spawn("other", (UBaseType_t)c.other_priority, [] { other_ran = true; });
            }
            const TickType_t tick = xTaskGetTickCount();
            const uint64_t before = sim_time_now_ns();
            taskYIELD();
            const uint64_t passed = sim_time_now_ns() - before;
            if (c.jumps) {
                EXPECT_EQ(xTaskGetTickCount(), tick + 1) << "time went on to the next tick";
                EXPECT_GT(passed, kTickNs / 2);
                EXPECT_LE(passed, kTickNs);
            } else {
                EXPECT_TRUE(other_ran) << "the yield handed over to the equal-priority task";
                EXPECT_EQ(xTaskGetTickCount(), tick);
                EXPECT_LT(passed, kTickNs / 10);
            }
            EXPECT_FALSE(g_fired);
            vTaskDelay(2);  // a lower-priority task gets its turn
            if (c.other_priority >= 0) EXPECT_TRUE(other_ran);
        },
        SimTaskOptions{"poller", kPriority});
}

INSTANTIATE_TEST_SUITE_P(Cases, YieldBeside, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Tasks of one priority that only yield to each other: every yield costs time (a preemption point's),
// as on the chip, so
// ticks come and a third task's timed wait ends on its tick, whether it is above them or one of
// their equals (then its turn comes within a round of yields). Each yielder has a budget of yields,
// so a yield that passed no time ends the yielders, not the test.
struct Yielders {
    const char* name;
    unsigned count;
    UBaseType_t waiter_priority;
};
class YieldingTasks : public testing::TestWithParam<Yielders> {};

TEST_P(YieldingTasks, LetTimePassAndATimedWaitOfAThirdTaskEndsOnItsTick) {
    static Yielders c;
    c = GetParam();
    static std::atomic<unsigned> running;
    static TickType_t waited;
    static uint64_t waited_ns;
    static bool yielders_ran_throughout;
    static std::atomic<bool> waiter_done;
    running = 0;
    waiter_done = false;
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    sim_run_in_task(
        [] {
            for (unsigned i = 0; i < c.count; i++) {
                running++;
                spawn("yielder", kPriority, [] {
                    for (unsigned k = 0; k < 2000000 / c.count && !waiter_done; k++) taskYIELD();
                    running--;
                });
            }
            spawn("waiter", c.waiter_priority, [] {
                vTaskDelay(1);  // at a tick
                const TickType_t k0 = xTaskGetTickCount();
                const uint64_t t0 = sim_time_now_ns();
                vTaskDelay(5);
                waited = xTaskGetTickCount() - k0;
                waited_ns = sim_time_now_ns() - t0;
                yielders_ran_throughout = running == c.count;
                waiter_done = true;
            });
            while (running > 0) vTaskDelay(1);
        },
        SimTaskOptions{"main", kPriority + 2});
    EXPECT_TRUE(yielders_ran_throughout) << "the yielders ended before the wait did";
    EXPECT_EQ(waited, 5u);
    EXPECT_GE(waited_ns, 5 * kTickNs - kTickNs / 10);
    EXPECT_LE(waited_ns, 5 * kTickNs + kTickNs / 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, YieldingTasks,
                         testing::Values(Yielders{"TwoBelowTheWaiter", 2, kPriority + 1},
                                         Yielders{"SixteenBelowTheWaiter", 16, kPriority + 1},
                                         Yielders{"TwoBesideTheWaiter", 2, kPriority},
                                         Yielders{"SixteenBesideTheWaiter", 16, kPriority}),
                         [](const testing::TestParamInfo<Yielders>& i) { return std::string(i.param.name); });

}  // namespace
