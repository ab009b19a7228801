// Real time for interactive runs: time follows the wall clock. The test runner chooses virtual
// time; a test may switch to real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "cmsis_core.h"
#include "sim_control.h"

namespace {
double wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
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

// Tickless idle in real time: while only the idle task runs, the host sleeps through the ticks at
// which nothing wakes, and they are counted when it wakes: at the delay's end, or earlier when an
// interrupt comes from outside (its handler already sees the ticks that passed).
TEST(RealTime, AnIdleCpuSleepsThroughTheTicksAndCountsThemOnWaking) {
    constexpr unsigned kLine = 40;
    constexpr TickType_t kDelay = 300;
    static std::vector<SimTraceEntry> trace;
    static TickType_t k0, k_end, k_irq;
    static double t0, t_pend, t_irq, t_end;
    sim_set_time_mode(SIM_TIME_REAL);
    sim_run_in_task([] {
        sim_irq_set_handler(kLine, [] {
            k_irq = xTaskGetTickCountFromISR();
            t_irq = wall_ms();
        });
        NVIC_SetPriority((IRQn_Type)kLine, 6);
        NVIC_EnableIRQ((IRQn_Type)kLine);
        t0 = wall_ms();
        k0 = xTaskGetTickCount();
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
    // The ticks slept through before the interrupt were counted before its handler ran.
    EXPECT_GE((double)(k_irq - k0), t_pend - t0 - 2.0);
    EXPECT_LE((double)(k_irq - k0), t_irq - t0 + 2.0);
}
