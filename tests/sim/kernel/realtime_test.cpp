// Real time for interactive runs: time follows the wall clock, and SIGINT ends the process cleanly
// with its output flushed. Tests default to virtual time.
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

TEST(TimeMode, TheEnvironmentCanAskForRealTime) {
    setenv("TOVI_SIM_TIME", "real", 1);
    sim_run_in_task([] { EXPECT_EQ(sim_time_mode(), SIM_TIME_REAL); });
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

TEST(RealTime, SigintEndsTheRunCleanlyWithOutputFlushed) {
    EXPECT_EXIT(
        {
            static char buf[256];
            setvbuf(stderr, buf, _IOFBF, sizeof buf);
            sim_set_time_mode(SIM_TIME_REAL);
            sim_run_in_task([] {
                fprintf(stderr, "output still in the buffer");
                kill(getpid(), SIGINT);
                for (;;) vTaskDelay(10);
            });
        },
        testing::ExitedWithCode(0), "output still in the buffer");
}
