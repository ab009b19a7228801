// Real time for interactive runs: time follows the wall clock. The test runner chooses virtual
// time; a test may switch to real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "cmsis_core.h"
#include "kernel_test_util.h"
#include "sim_control.h"

namespace {
double wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
// The most the clock runs behind the wall clock (ms).
constexpr double kMaxLagMs = SIM_TIME_MAX_LAG_NS / 1e6;
}  // namespace

TEST(TimeMode, TestsRunInVirtualTimeByDefault) {
    sim_run_in_task([] { EXPECT_EQ(sim_time_mode(), SIM_TIME_VIRTUAL); });
}

TEST(RealTime, ADelayLastsAtLeastItsWallClockTime) {
    sim_set_time_mode(SIM_TIME_REAL);
    sim_run_in_task([] {
        double t0 = wall_ms();
        TickType_t k0 = xTaskGetTickCount();
        vTaskDelay(30);
        EXPECT_GE(wall_ms() - t0, 29.0);
        // A tick may fall between reading the count and starting the delay, and on a slow or loaded
        // machine (or under emulation) the task may run late after it: the wake is bounded only
        // loosely from above.
        TickType_t ticks = xTaskGetTickCount() - k0;
        EXPECT_GE(ticks, 30u);
        EXPECT_LE(ticks, 30u + 250u);
    });
}

// A task sampling every 2 ticks (as the input service's debounce does) beside busy loops that hold
// the machine at twice its cores. The host wakes the task late now and then, and the clock falls
// behind; a wait then ends at the later of its tick and its wall-clock time, so the lag is not
// added to every wait and the sampler keeps its rate. What the design promises, and the test holds:
// no wait shorter by the wall clock than its ticks (more than one tick, from anywhere in the first),
// and on average at most 3 ms while the host keeps time. On a machine loaded beyond the loops the
// host itself is late: a host thread sleeping 2 ms at a time beside the sampler measures by how much,
// and the sampler may be late by that (and a quarter more, for its own wake-ups) on top of the 3 ms;
// no clock rule can take the host's lateness back. The lag added to every wait, as before, gave
// 15-18 ms beside 16 busy loops.
TEST(RealTime, APeriodicSamplerKeepsItsRateBesideBusyLoops) {
    constexpr int kWaits = 300;
    static double shortest_ms, longest_ms, total_ms;
    static TickType_t fewest_ticks;
    static std::atomic<bool> stop{false};
    stop = false;
    std::vector<std::thread> loops;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < 2 * cores; i++)
        loops.emplace_back([] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    static double host_total_ms;
    static int host_sleeps;
    host_total_ms = 0;
    host_sleeps = 0;
    std::thread host_sleeper([] {
        while (!stop.load()) {
            const double t0 = wall_ms();
            usleep(2000);
            host_total_ms += wall_ms() - t0;
            host_sleeps++;
        }
    });
    sim_set_time_mode(SIM_TIME_REAL);
    sim_run_in_task([] {
        shortest_ms = 1e9;
        longest_ms = total_ms = 0;
        fewest_ticks = portMAX_DELAY;
        vTaskDelay(2);
        for (int i = 0; i < kWaits; i++) {
            const double t0 = wall_ms();
            const TickType_t k0 = xTaskGetTickCount();
            vTaskDelay(2);
            const double took = wall_ms() - t0;
            fewest_ticks = std::min(fewest_ticks, xTaskGetTickCount() - k0);
            shortest_ms = std::min(shortest_ms, took);
            longest_ms = std::max(longest_ms, took);
            total_ms += took;
        }
    });
    stop = true;
    for (auto& t : loops) t.join();
    host_sleeper.join();
    const double host_ms = host_sleeps ? host_total_ms / host_sleeps : 2.0;
    EXPECT_GE(fewest_ticks, 2u);
    EXPECT_GE(shortest_ms, 1.0) << "a wait ended sooner by the wall clock than its ticks";
    EXPECT_LE(total_ms / kWaits, 3.0 + 1.25 * std::max(0.0, host_ms - 2.0))
        << "longest " << longest_ms << " ms; a host thread's 2 ms sleep took " << host_ms << " ms";
}

// Tickless idle in real time: while only the idle task runs, the host sleeps through the ticks at
// which nothing wakes, and they are counted when it wakes: at the delay's end, or earlier when an
// interrupt comes from outside (its handler already sees the ticks that passed).
TEST(RealTime, AnIdleCpuSleepsThroughTheTicksAndCountsThemOnWaking) {
    constexpr unsigned kLine = 40;
    constexpr TickType_t kDelay = 300;
    static std::vector<SimTraceEntry> trace;
    static TickType_t k0, k_end, k_irq;
    static double t0, t_pend, t_irq, t_end;
    static uint64_t s0, s_irq;  // the clock
    sim_set_time_mode(SIM_TIME_REAL);
    sim_run_in_task([] {
        sim_irq_set_handler(kLine, [] {
            k_irq = xTaskGetTickCountFromISR();
            s_irq = sim_time_now_ns();
            t_irq = wall_ms();
        });
        NVIC_SetPriority((IRQn_Type)kLine, 6);
        NVIC_EnableIRQ((IRQn_Type)kLine);
        t0 = wall_ms();
        k0 = xTaskGetTickCount();
        s0 = sim_time_now_ns();
        std::thread outside([] {
            usleep(100000);
            t_pend = wall_ms();
            sim_nvic_pend_async(kLine);
        });
        sim_trace_start(true);
        vTaskDelay(kDelay);
        sim_trace_stop();
        k_end = xTaskGetTickCount();
        t_end = wall_ms();
        outside.join();
        trace = sim_trace();
    });
    unsigned systicks = 0;
    for (const SimTraceEntry& e : trace) systicks += e.kind == SIM_TRACE_ISR_ENTER && e.exception == 15;
    // The wake-up's own tick, and one after the interrupt's sleep ended at most; a loaded host may
    // wake late and add a few.
    EXPECT_LE(systicks, 10u);
    EXPECT_GE(k_end - k0, kDelay);
    EXPECT_GE(t_end - t0, kDelay - 1.0);
    // The ticks slept through before the interrupt were counted before its handler ran: without
    // that count the handler would see about none of them. The clock never runs ahead of the wall
    // clock, but when the delay began it may have been as much as 20 ms behind (a host that ran
    // late; it catches up while the CPU idles), so the count may exceed the wall time by that much.
    // It may fall short of it: a host that ran late loses ticks, as a core that takes SysTick that
    // late does, whenever the clock cannot go back to the late wraps' time. This holds for a host
    // on time: one loaded beyond its cores may run the outside thread late (its 100 ms sleep ending
    // after the delay, or much later than asked), or take the interrupt late; the ticks of such a
    // stall wait behind the handler (SysTick is the least urgent exception). Those runs check only
    // that the interrupt was taken.
    const bool host_on_time = t_pend - t0 < 100.0 + 10.0 && t_irq - t_pend < 2.0;
    if (t_pend + 1.0 < t_end) EXPECT_GT(t_irq, 0.0) << "the interrupt pended during the delay was not taken";
    if (t_pend + 1.0 < t_end && host_on_time) {
        EXPECT_GE((double)(k_irq - k0), (t_pend - t0) / 2);
        EXPECT_LE((double)(k_irq - k0), t_irq - t0 + 20.0 + 2.0);
        EXPECT_LE((double)(s_irq - s0) / 1e6, t_irq - t0 + 20.0 + 0.1) << "the clock ran ahead";
    }
}

// The host wakes late (here: a task that runs on without a preemption point, reading only the wall
// clock): an interrupt that a late event pends is taken at the event's time, as on time, so the
// firmware's answer costs nothing of what the host was late; the clock then runs behind the wall
// clock and catches up while the CPU idles. Never backwards past a time the firmware read, and at
// most the lag's bound behind.
namespace {
uint64_t g_event_at;
// The clock's lead on the wall clock (ms), from a reading between two wall readings close together.
double clock_lead_ms() {
    for (int i = 0;; i++) {
        const double before = wall_ms();
        const double clock = (double)sim_time_now_ns() / 1e6;
        const double after = wall_ms();
        if (after - before < 0.05 || i == 100) return clock - (before + after) / 2;
    }
}
void pend_line_40(void*) {
    sim_nvic_pend(40);
}
}  // namespace

TEST(RealTime, AnInterruptALateEventPendsIsTakenAtTheEventsTimeAndTheClockCatchesUp) {
    struct Case {
        const char* name;
        double late_ms;    // the host's lateness
        bool read_late;    // the firmware read the clock once late, before the point
        double min_after;  // the handler's time after the event's, at least (ms)
        double max_after;  // and at most, on a host that kept to the lateness asked
    };
    static const Case cases[] = {
        {"late", 0.8, false, 0, 0.3},               // the event is due 0.2 ms after the start
        {"read while late", 5, true, 4.7, 7},       // no sooner than the reading, 4.8 ms after it
        // 49.8 ms late, the lag's bound caught up
        {"beyond the bound", 50, false, 49.8 - kMaxLagMs - 0.1, 49.8 - kMaxLagMs + 2.2},
    };
    static double after_ms[3], behind_ms[3], caught_up_ms[3];
    static double woke_late_ms[3], start_lag_ms[3];
    sim_set_time_mode(SIM_TIME_REAL);
    static double offset0;
    offset0 = clock_lead_ms();  // level: nothing has been late yet
    sim_run_in_task([] {
        static uint64_t handled_at;
        sim_irq_set_handler(40, [] { handled_at = sim_time_now_ns(); });
        NVIC_SetPriority((IRQn_Type)40, 6);
        NVIC_EnableIRQ((IRQn_Type)40);
        for (int i = 0; i < 3; i++) {
            const Case& c = cases[i];
            // From a clock about level: the switch that woke this task may have left it behind.
            for (int sleeps = 0; sleeps < 20; sleeps++) {
                vTaskDelay(2);
                start_lag_ms[i] = offset0 - clock_lead_ms();
                if (start_lag_ms[i] < 0.2) break;
            }
            g_event_at = sim_time_now_ns() + 200000;
            sim_event_schedule(g_event_at, pend_line_40, nullptr);
            const double start = wall_ms();
            while (wall_ms() - start < c.late_ms) {
            }
            woke_late_ms[i] = wall_ms() - start - 0.2;
            uint64_t read = 0;
            if (c.read_late) read = sim_time_now_ns();
            handled_at = 0;
            // Late SysTick wraps may come first, each taken at its own time: the event's turn
            // comes as the clock, now behind, gets to it.
            const double woke = wall_ms();
            while (handled_at == 0 && wall_ms() - woke < 100) sim_cpu_preempt_point();
            after_ms[i] = ((double)handled_at - (double)g_event_at) / 1e6;
            if (c.read_late) EXPECT_GE(handled_at, read) << c.name;
            behind_ms[i] = clock_lead_ms() - offset0;
            // Each wake-up of the idle CPU may itself come late (a loaded host) and leave the
            // clock behind by that much: a few sleeps give it the chance to be level.
            for (int sleeps = 0; sleeps < 20; sleeps++) {
                vTaskDelay(10);
                caught_up_ms[i] = clock_lead_ms() - offset0;
                if (caught_up_ms[i] > -0.5) break;
            }
        }
    });
    for (int i = 0; i < 3; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_GE(after_ms[i], c.min_after);
        // A loaded host may stall more than asked, or start behind: only the bound holds then.
        if (woke_late_ms[i] < c.late_ms + 1 && start_lag_ms[i] < 0.2) EXPECT_LE(after_ms[i], c.max_after);
        EXPECT_LE(behind_ms[i], 0.1);
        EXPECT_GE(behind_ms[i], -kMaxLagMs - 0.1);
        EXPECT_GT(caught_up_ms[i], -0.5);  // level again
        EXPECT_LT(caught_up_ms[i], 0.1);   // never ahead of the wall clock
    }
}

// The host takes microseconds to pass the CPU to a task whose thread sleeps; the chip none. The
// clock stands still meanwhile (and catches up when the CPU idles), so a task that answers an
// interrupt or another task is not made late by the host's thread switch. Here a task wakes a
// higher one 2000 times, each time after its thread has gone to sleep, and never idles between.
TEST(RealTime, TheClockStandsStillWhileTheHostPassesTheCpuBetweenTasks) {
    if (!sim_tasks_are_host_threads()) {
        GTEST_SKIP() << "tasks are contexts on one host thread: passing the CPU switches no host thread";
    }
    static TaskHandle_t high;
    static double behind_ms, lead0;
    sim_set_time_mode(SIM_TIME_REAL);
    lead0 = clock_lead_ms();  // level: no switch yet
    sim_run_in_task(
        [] {
            high = spawn("high", 20, [] {
                for (;;) ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            });
            // No tick: no event runs late and leaves the clock behind (the late-event rule).
            SysTick->CTRL = 0;
            for (int i = 0; i < 2000; i++) {
                const double start = wall_ms();
                while (wall_ms() - start < 0.1) {  // the other thread stops spinning and sleeps
                }
                xTaskNotifyGive(high);
            }
            behind_ms = lead0 - clock_lead_ms();
        },
        SimTaskOptions{"low", 10});
    EXPECT_GT(behind_ms, 0.5);   // 2000 wake-ups of a sleeping thread took some time
    EXPECT_LT(behind_ms, kMaxLagMs + 0.1);  // at most the lag's bound behind
}
