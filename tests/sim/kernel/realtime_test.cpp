// Real time for interactive runs: time follows the wall clock. The test runner chooses virtual
// time; a test may switch to real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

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
