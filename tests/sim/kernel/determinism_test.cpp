// The same run twice gives the same switch trace: a scenario with preemption, round robin, timed
// waits and interrupts, run in two fresh processes, must record identical traces.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kernel_test_util.h"
#include "queue.h"
#include "semphr.h"
#include "sim_control.h"

namespace {
StaticQueue_t qb;
// Must hold the four items of four bytes with which the queue is created below.
uint8_t qs[4 * sizeof(uint32_t)];
QueueHandle_t q;
StaticSemaphore_t sb;
SemaphoreHandle_t s;

// A file that cannot be opened gives an empty string, which the size check in the test then
// catches.
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
}  // namespace

// Run by DeterministicTrace in child processes only.
TEST(Determinism, DISABLED_Scenario) {
    sim_run_in_task([] {
        q = xQueueCreateStatic(4, sizeof(uint32_t), qs, &qb);
        s = xSemaphoreCreateCountingStatic(100, 0, &sb);
        // Starts before the spawns, so the first switches to the new tasks are in the trace.
        sim_trace_start(true);
        for (int i = 0; i < 2; i++)
            spawn(i ? "spin-b" : "spin-a", 8, [] {
                // Both spinners stay ready at the same priority for thirty tick changes each,
                // which makes them take turns.
                for (int k = 0; k < 30; k++) {
                    TickType_t t = xTaskGetTickCount();
                    while (xTaskGetTickCount() == t) {
                    }
                }
            });
        spawn("producer", 12, [] {
            for (uint32_t k = 0; k < 40; k++) {
                xQueueSend(q, &k, portMAX_DELAY);
                // The delays run 0, 1, 2 and repeat, 39 ticks in all, so sends come both back to
                // back and spaced out.
                vTaskDelay(k % 3);
            }
        });
        spawn("consumer", 14, [] {
            uint32_t v;
            // A receive that times out ends the loop only from tick 60 on, so gaps between items
            // do not stop the consumer.
            while (xQueueReceive(q, &v, 5) == pdPASS || xTaskGetTickCount() < 60) {
            }
        });
        spawn("irq-waiter", 20, [] {
            // Fifteen interrupts give at most fifteen counts, so at least five of the twenty takes
            // end by timeout.
            for (int k = 0; k < 20; k++) xSemaphoreTake(s, 10);
        });
        sim_irq_set_handler(17, [] {
            BaseType_t w = pdFALSE;
            xSemaphoreGiveFromISR(s, &w);
            portYIELD_FROM_ISR(w);
        });
        NVIC_SetPriority((IRQn_Type)17, 6);
        NVIC_EnableIRQ((IRQn_Type)17);
        // Steps of 1.3 ms drift against the 1 ms tick, so interrupts land at different points
        // between ticks.
        for (int k = 1; k <= 15; k++) sim_irq_schedule(17, (uint64_t)k * 1300000);
        vTaskDelay(100);
        sim_trace_stop();
        const char* out = getenv("TOVI_TRACE_OUT");
        if (out) {
            FILE* f = fopen(out, "w");
            fputs(sim_trace_text().c_str(), f);
            fclose(f);
        }
    });
}

TEST(Determinism, TheSameRunTwiceGivesTheSameSwitchTrace) {
    char exe[512];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate the string; the byte held back above leaves room for this.
    exe[n] = 0;
    std::string traces[2];
    for (int i = 0; i < 2; i++) {
        std::string path =
            testing::TempDir() + "tovi_trace_" + std::to_string(getpid()) + "_" + std::to_string(i);
        std::string cmd =
            "TOVI_TRACE_OUT=" + path + " " + exe +
            " --gtest_filter=Determinism.DISABLED_Scenario --gtest_also_run_disabled_tests >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        traces[i] = read_file(path);
        unlink(path.c_str());
    }
    // Two empty or trivial traces would also be equal, so the content is checked first.
    EXPECT_GT(traces[0].size(), 1000u);
    EXPECT_NE(traces[0].find("spin-b"), std::string::npos);
    EXPECT_NE(traces[0].find("isr-enter 33"), std::string::npos);
    EXPECT_EQ(traces[0], traces[1]);
}
