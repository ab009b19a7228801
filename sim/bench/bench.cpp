// Figures of the host platform, watched rather than asserted: wall time per task switch and per
// injected interrupt, and the wall time that 60 s of virtual time takes with ten tasks blocked on
// timeouts.
#include <stdio.h>
#include <time.h>

#include "cmsis_core.h"
#include "semphr.h"
#include "sim_control.h"
#include "task.h"

namespace {

double wall_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

constexpr int kSwitches = 200000;
constexpr int kInterrupts = 200000;

StaticTask_t peer_tcb;
StackType_t peer_stack[256];
TaskHandle_t main_task, peer_task;

StaticTask_t sleeper_tcb[10];
StackType_t sleeper_stack[10][256];
StaticSemaphore_t never_b;
SemaphoreHandle_t never;
volatile unsigned irq_count = 0;

void peer(void*) {
    for (;;) {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        xTaskNotifyGive(main_task);
    }
}

void sleeper(void* p) {
    TickType_t timeout = 3 + (TickType_t)(uintptr_t)p;
    for (;;) xSemaphoreTake(never, timeout);
}

void run() {
    main_task = xTaskGetCurrentTaskHandle();

    // Task switches: a notification ping-pong with a higher-priority peer, two switches a round.
    peer_task = xTaskCreateStatic(peer, "peer", 256, nullptr, 20, peer_stack, &peer_tcb);
    double t0 = wall_s();
    for (int i = 0; i < kSwitches / 2; i++) {
        xTaskNotifyGive(peer_task);
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
    }
    double t_switch = (wall_s() - t0) / kSwitches;
    vTaskDelete(peer_task);

    // Injected interrupts: pend, take, return.
    sim_irq_set_handler(20, [] { irq_count = irq_count + 1; });
    NVIC_SetPriority((IRQn_Type)20, 8);
    NVIC_EnableIRQ((IRQn_Type)20);
    t0 = wall_s();
    for (int i = 0; i < kInterrupts; i++) NVIC_SetPendingIRQ((IRQn_Type)20);
    double t_irq = (wall_s() - t0) / kInterrupts;

    // 60 s of virtual time, ten tasks blocked on timeouts.
    never = xSemaphoreCreateBinaryStatic(&never_b);
    for (uintptr_t i = 0; i < 10; i++)
        xTaskCreateStatic(sleeper, "sleeper", 256, (void*)i, 10, sleeper_stack[i], &sleeper_tcb[i]);
    uint64_t v0 = sim_time_now_ns();
    t0 = wall_s();
    vTaskDelay(pdMS_TO_TICKS(60000));
    double t_60s = wall_s() - t0;
    double virt = (sim_time_now_ns() - v0) / 1e9;

    printf("host platform figures (watched, not asserted)\n");
    printf("  task switch:                 %8.3f us wall\n", t_switch * 1e6);
    printf("  injected interrupt:          %8.3f us wall (%u taken)\n", t_irq * 1e6, irq_count);
    printf("  %.0f s virtual, 10 sleepers:  %8.3f s wall\n", virt, t_60s);
}

}  // namespace

int main() {
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    sim_run_in_task(run);
    return 0;
}
