// The timer task ("TimersSrv"): it runs the functions pended to it, in order, at its high
// priority. Its command queue is the kernel's own static queue.
#include "timers.h"

#include "kernel_internal.h"
#include "sim_control.h"

namespace kern {
namespace {

// Callers in tasks or interrupts pack a function and its two arguments into a record, and the
// queue copies it, so the caller's local can go out of scope. An endless task loop takes the
// records out and calls them one at a time. Senders, receiver and test filler share one queue,
// created by whichever of them asks first.
struct Command {
    PendedFunction_t fn;
    void* p1;
    uint32_t p2;
};

StaticQueue_t g_queue_block;
uint8_t g_queue_storage[configTIMER_QUEUE_LENGTH * sizeof(Command)];
QueueHandle_t g_queue = nullptr;

void nothing(void*, uint32_t) {}

}  // namespace

QueueHandle_t timer_queue() {
    if (!g_queue)
        g_queue =
            xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), g_queue_storage, &g_queue_block);
    return g_queue;
}

void timer_reset() {
    // Waiting commands are dropped without being run; a queue not yet created has nothing to drop.
    if (g_queue) xQueueReset(g_queue);
}

void timer_task_main(void*) {
    for (;;) {
        Command c;
        // The record has left the queue before its function runs, so its slot is already free, but
        // later commands wait until the function returns.
        if (xQueueReceive(timer_queue(), &c, portMAX_DELAY) == pdPASS) c.fn(c.p1, c.p2);
    }
}

}  // namespace kern

using namespace kern;

extern "C" {

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait) {
    KASSERT(xFunctionToPend != nullptr);
    Command c{xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendToBack(timer_queue(), &c, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken) {
    KASSERT(xFunctionToPend != nullptr);
    Command c{xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendToBackFromISR(timer_queue(), &c, pxHigherPriorityTaskWoken);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    return timer_task_handle();
}

}  // extern "C"

// Tops the queue up with commands that do nothing and returns how many it added: with 3 of 10
// slots taken, 7. The FromISR send never blocks.
UBaseType_t sim_timer_queue_fill() {
    UBaseType_t n = 0;
    Command c{nothing, nullptr, 0};
    while (uxQueueSpacesAvailable(timer_queue()) > 0) {
        BaseType_t woken = pdFALSE;
        xQueueSendToBackFromISR(timer_queue(), &c, &woken);
        n++;
    }
    return n;
}
