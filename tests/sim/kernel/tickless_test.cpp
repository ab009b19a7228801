// Tickless idle in virtual time: while only the idle task is ready, the ticks at which nothing
// wakes pass in one step. Each scenario runs twice in one process, stepping every tick and with
// the jump, and both runs must record the same wake-ups (tick, overflow count, simulated time,
// order); the delays are also checked against the ticks they must end at.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmsis_core.h"
#include "kernel_test_util.h"
#include "queue.h"
#include "sim_control.h"

namespace {

constexpr unsigned kLine = 40;

// The four fields are compared together, so a jump that wakes a task on the right tick but at the
// wrong simulated time still makes the two runs differ.
struct Record {
    std::string what;
    TickType_t tick;
    BaseType_t overflows;
    uint64_t ns;  // since the scenario's start
    bool operator==(const Record& o) const {
        return what == o.what && tick == o.tick && overflows == o.overflows && ns == o.ns;
    }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << r.what << "@" << r.tick << "/" << r.overflows << "+" << r.ns << "ns";
}

std::vector<Record> g_log;
uint64_t g_t0;

// For task context only: vTaskSetTimeOutState reads the tick and the overflow count as one pair,
// so a wrap cannot fall between the two values.
void record(const std::string& what) {
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    g_log.push_back({what, now.xTimeOnEntering, now.xOverflowCount, sim_time_now_ns() - g_t0});
}

enum class Wait { Delay, QueueTimeout, NotifyTimeout, Spin };

struct Sleeper {
    const char* name;
    UBaseType_t priority;
    Wait how;
    std::vector<TickType_t> waits;  // one after the other; Spin: delay, then busy for 3 ticks
};

struct Scenario {
    const char* name;
    TickType_t initial_tick;
    std::vector<Sleeper> sleepers;
    std::vector<uint64_t> irq_after_ns;  // a model event pending a line
    TickType_t span;                     // the scenario's task waits this long, then ends
};

// The queue is static and nothing ever sends to it, so a receive can only end by timing out, in
// whichever scenario it runs.
void wait_once(const Sleeper& s, TickType_t ticks) {
    static StaticQueue_t qb;
    static uint8_t qs[1];
    static QueueHandle_t q = xQueueCreateStatic(1, 1, qs, &qb);
    uint8_t b;
    switch (s.how) {
        case Wait::Delay:
            vTaskDelay(ticks);
            break;
        case Wait::QueueTimeout:
            EXPECT_EQ(xQueueReceive(q, &b, ticks), errQUEUE_EMPTY);
            break;
        case Wait::NotifyTimeout:
            EXPECT_EQ(ulTaskNotifyTake(pdTRUE, ticks), 0u);
            break;
        case Wait::Spin:
            vTaskDelay(ticks);
            // Each pass ends when the tick count changes. Two spinners of equal priority share the
            // processor here, so the order of their "spun" entries shows whose turn it was after
            // the long wait.
            for (int k = 0; k < 3; k++) {
                TickType_t t = xTaskGetTickCount();
                while (xTaskGetTickCount() == t) {
                }
                record(std::string(s.name) + " spun");
            }
            return;
    }
    record(s.name);
}

// The idle mode and the initial tick are set before the simulation starts. The log is returned by
// value because the next run clears g_log.
std::vector<Record> run(const Scenario& sc, bool tickless) {
    g_log.clear();
    sim_set_tickless_idle(tickless);
    sim_set_initial_tick(sc.initial_tick);
    sim_run_in_task(
        [&sc] {
            g_t0 = sim_time_now_ns();
            sim_irq_set_handler(kLine, [] {
                // An interrupt handler may only use the FromISR call, which gives no overflow
                // count, so 0 is logged in both modes. Across the wrap, the event 300 ms after
                // 0xFFFFFF00 comes 44 ticks past the wrap and still shows 0.
                g_log.push_back({"irq", xTaskGetTickCountFromISR(), 0, sim_time_now_ns() - g_t0});
            });
            NVIC_SetPriority((IRQn_Type)kLine, 6);
            NVIC_EnableIRQ((IRQn_Type)kLine);
            for (uint64_t ns : sc.irq_after_ns) sim_irq_schedule(kLine, ns);
            // The reference names an element of the scenario, not a loop copy, so a task can use
            // it after the loop has moved on. Every sleeper has a priority above the scenario
            // task's 1 and starts its first wait before the next one is spawned.
            for (const Sleeper& s : sc.sleepers)
                spawn(s.name, s.priority, [&s] {
                    for (TickType_t w : s.waits) wait_once(s, w);
                });
            vTaskDelay(sc.span);
            record("end");
        },
        SimTaskOptions{"scenario", 1});
    return g_log;
}

// Each span outlasts its sleepers' waits. In the staggered scenario "low" and "high" both wake at
// 7 + 1000 = 1007, "high" first, and at 1008 "notify" comes before "low". Across the wrap,
// "before" wakes at 0xFFFFFFF0 and then at 0x10 with an overflow count of 1.
const Scenario kScenarios[] = {
    {"OneMinute", 0, {{"sleeper", 5, Wait::Delay, {60000}}}, {}, 60001},
    {"StaggeredWakeUpsInPriorityOrder",
     7,
     {{"low", 3, Wait::Delay, {1000, 1, 4999}},
      {"high", 9, Wait::Delay, {1000, 6000}},
      {"queue", 6, Wait::QueueTimeout, {2500, 2500}},
      {"notify", 4, Wait::NotifyTimeout, {1001, 77}}},
     {},
     8000},
    {"ModelEventsBetweenTheWakeUps",
     0,
     {{"sleeper", 5, Wait::Delay, {10000, 3}}},
     {2500000, 2999999, 3000000, 1234567890, 9999999999ull},
     10010},
    {"AcrossTheTickWrap",
     0xFFFFFF00u,
     {{"before", 5, Wait::Delay, {0xF0, 0x20}}, {"after", 6, Wait::Delay, {0x1000, 0x7FFF}}},
     {300000000},
     0x10000},
    {"FromJustBeforeTheWrapToFarBeyond", 0xFFFFFFFEu, {{"long", 5, Wait::Delay, {1, 1, 300000}}}, {}, 300010},
    {"RoundRobinResumesAfterTheJump",
     0,
     {{"spin-a", 5, Wait::Spin, {5000}}, {"spin-b", 5, Wait::Spin, {5000}}},
     {},
     5020},
};

class TicklessIdle : public testing::TestWithParam<Scenario> {};

TEST_P(TicklessIdle, RecordsWhatSteppingEveryTickRecords) {
    const Scenario& sc = GetParam();
    std::vector<Record> stepped = run(sc, false);
    std::vector<Record> jumped = run(sc, true);
    // Two empty logs would compare equal, so an empty one has to fail first.
    ASSERT_FALSE(stepped.empty());
    EXPECT_EQ(jumped, stepped);
    // Delays end exactly where they must, overflow count included.
    for (const Sleeper& s : sc.sleepers) {
        if (s.how != Wait::Delay) continue;
        // The sum is kept in 64 bits so that a wrap carries into the upper half, where the
        // overflow count is placed below. For example 0xFFFFFFF0 + 0x20 gives 0x100000010, which
        // is overflow 1 and tick 0x10.
        uint64_t at = sc.initial_tick;
        std::vector<uint64_t> expected, seen;
        for (TickType_t w : s.waits) expected.push_back(at += w);
        for (const Record& r : jumped)
            if (r.what == s.name) seen.push_back(((uint64_t)(uint32_t)r.overflows << 32) | r.tick);
        EXPECT_EQ(seen, expected) << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TicklessIdle, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

TEST(TicklessIdle, IdleTicksRunNoTickHandler) {
    for (bool tickless : {false, true}) {
        sim_set_tickless_idle(tickless);
        sim_set_initial_tick(0);
        int entries = 0;
        sim_run_in_task([&entries] {
            sim_trace_start(true);
            vTaskDelay(1000);
            sim_trace_stop();
            for (auto& e : sim_trace())
                if (e.kind == SIM_TRACE_ISR_ENTER && e.exception == 15) entries++;
            EXPECT_EQ(xTaskGetTickCount(), 1000u);
        });
        // With the jump, 999 ticks pass without an exception and only the one that ends the delay
        // is handled. Exception 15 is SysTick.
        EXPECT_EQ(entries, tickless ? 1 : 1000) << tickless;
    }
}

TEST(TicklessIdle, BusyTimeStillTicksEveryTick) {
    sim_run_in_task([] {
        sim_trace_start(true);
        // Advancing time from within the task counts as busy time, so the idle task never gets to
        // run and there is nothing to jump over: 50 ms must give 50 tick exceptions.
        sim_advance_time_ns(50 * 1000000ull);
        sim_trace_stop();
        int entries = 0;
        for (auto& e : sim_trace())
            if (e.kind == SIM_TRACE_ISR_ENTER && e.exception == 15) entries++;
        EXPECT_EQ(entries, 50);
        EXPECT_EQ(xTaskGetTickCount(), 50u);
    });
}

}  // namespace
