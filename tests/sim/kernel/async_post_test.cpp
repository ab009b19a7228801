// Posts from host threads reach an idle CPU: one that comes in while the idle loop is on its way to
// sleep is taken before the sleep, so what it pends is handled at once and not at the next event.
#include <gtest/gtest.h>

#include "cmsis_core.h"
#include "semphr.h"
#include "sim_control.h"
#include "sim_core.h"

namespace {

constexpr unsigned kFirst = 40, kSecond = 41;
constexpr uint64_t kMs = 1000000;

uint64_t g_first_ns, g_second_ns;
SemaphoreHandle_t g_done;

TEST(AsyncPost, APostThatArrivesOnTheWayToSleepIsNotSleptThrough) {
    sim_run_in_task([] {
        g_done = xSemaphoreCreateBinary();
        // The first handler runs in the idle loop (an event pends its line while every task waits),
        // and what it posts is still waiting when the loop goes to sleep, as a frame from a host
        // thread may be.
        sim_irq_set_handler(kFirst, [] {
            g_first_ns = sim_time_now_ns();
            sim_post_async([](void*) { sim_nvic_pend(kSecond); }, nullptr);
        });
        sim_irq_set_handler(kSecond, [] {
            g_second_ns = sim_time_now_ns();
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(g_done, &woken);
            portYIELD_FROM_ISR(woken);
        });
        for (unsigned line : {kFirst, kSecond}) {
            NVIC_SetPriority((IRQn_Type)line, 6);
            NVIC_EnableIRQ((IRQn_Type)line);
        }
        vTaskDelay(1);  // just after a tick: the next one is almost a millisecond away
        const uint64_t now = sim_time_now_ns();
        sim_event_schedule(
            now + kMs / 2, [](void*) { sim_nvic_pend(kFirst); }, nullptr);
        sim_event_schedule(
            now + 1000 * kMs, [](void*) {}, nullptr);  // the next event but the ticks
        ASSERT_EQ(xSemaphoreTake(g_done, pdMS_TO_TICKS(2000)), pdTRUE);
    });
    // Handled in the same idle pass: a few preemption points of virtual time, not the wait for the
    // next tick.
    EXPECT_LT(g_second_ns - g_first_ns, kMs / 10);
}

}  // namespace
