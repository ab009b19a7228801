/*
 * Checks the basics that the other kernel tests build on: ticks pass during a delay, a queue
 * carries items between tasks, an interrupt wakes a task, and a kernel assert ends the process.
 * Each test starts its own simulated run and uses static kernel objects.
 */
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "queue.h"
#include "sim_control.h"
#include "task.h"

TEST(Smoke, DelayAdvancesTick) {
    TickType_t before = 0, after = 0;
    sim_run_in_task([&] {
        before = xTaskGetTickCount();
        vTaskDelay(10);
        after = xTaskGetTickCount();
    });
    EXPECT_EQ(after - before, 10u);
}

// Used by the producer and by the waiter, one per test; two live tasks must not share them.
static StaticTask_t tcb;
static StackType_t stack[256];
static QueueHandle_t q;
static StaticQueue_t qb;
static uint8_t qs[4 * sizeof(int)];

TEST(Smoke, QueueBetweenTasks) {
    std::vector<int> got;
    sim_run_in_task([&] {
        q = xQueueCreateStatic(4, sizeof(int), qs, &qb);
        xTaskCreateStatic([](void*) {
            for (int i = 0; i < 3; i++) { xQueueSend(q, &i, portMAX_DELAY); vTaskDelay(1); }
            // A FreeRTOS task function must not return, so the producer parks itself.
            vTaskSuspend(nullptr);
        }, "producer", 256, nullptr, 10, stack, &tcb);
        for (int i = 0; i < 3; i++) { int v; ASSERT_EQ(xQueueReceive(q, &v, 100), pdPASS); got.push_back(v); }
    });
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

#include "cmsis_core.h"
#include "semphr.h"

static StaticSemaphore_t sb;
static SemaphoreHandle_t sem;

TEST(Smoke, InterruptWakesHigherTaskAtHandlerExit) {
    sim_run_in_task([&] {
        sim_trace_start(true);
        sem = xSemaphoreCreateBinaryStatic(&sb);
        xTaskCreateStatic([](void*) {
            for (;;) { xSemaphoreTake(sem, portMAX_DELAY); }
        }, "waiter", 256, nullptr, 20, stack, &tcb);
        // Keeps the injected interrupt pending until taskEXIT_CRITICAL. The waiter runs first and
        // blocks, SimTest continues, and the handler's give then switches back to the waiter: the
        // three switches checked below.
        taskENTER_CRITICAL();
        sim_irq_inject(5, 6, [] {
            BaseType_t w = pdFALSE;
            xSemaphoreGiveFromISR(sem, &w);
            EXPECT_EQ(w, pdTRUE);
            portYIELD_FROM_ISR(w);
        });
        EXPECT_EQ(uxSemaphoreGetCount(sem), 0u) << "masked in the critical section";
        taskEXIT_CRITICAL();
        sim_trace_stop();
    });
    auto sw = sim_trace_switches();
    ASSERT_GE(sw.size(), 3u);
    EXPECT_EQ(sw[0], "waiter");
    EXPECT_EQ(sw[1], "SimTest");
    EXPECT_EQ(sw[2], "waiter");
}

TEST(Smoke, AssertHalts) {
    EXPECT_EXIT(sim_run_in_task([] { vTaskDelete((TaskHandle_t)&sb); }), testing::ExitedWithCode(70), "FreeRTOS Assert");
}
