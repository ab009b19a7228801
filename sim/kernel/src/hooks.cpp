// Stand-ins for what the firmware supplies to the kernel: the assertion and stack-overflow hooks,
// the memory of the idle and timer tasks, and the heap hooks. Each is weak, so the firmware's own definition (linked
// from the firmware object) replaces it.
#include <stdio.h>
#include <stdlib.h>

#include "cmsis_core.h"
#include "task.h"

extern "C" {

__attribute__((weak)) void vAssertCalled(const char* file, unsigned line) {
    fflush(stdout);
    fprintf(stderr, "FreeRTOS Assert (%s:%u)\n", file, line);
    fflush(stderr);
    __disable_irq();
    sim_core_halt();
}

__attribute__((weak)) void vApplicationStackOverflowHook(TaskHandle_t xTask, char* pcTaskName) {
    fflush(stdout);
    fprintf(stderr, "Stack overflow in task \"%s\"\n", pcTaskName);
    fflush(stderr);
    __disable_irq();
    sim_core_halt();
}

__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                                         StackType_t** ppxIdleTaskStackBuffer,
                                                         uint32_t* pulIdleTaskStackSize) {
    alignas(8) static StaticTask_t tcb;
    alignas(8) static StackType_t stack[512];
    *ppxIdleTaskTCBBuffer = &tcb;
    *ppxIdleTaskStackBuffer = stack;
    *pulIdleTaskStackSize = 512;
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                                          StackType_t** ppxTimerTaskStackBuffer,
                                                          uint32_t* pulTimerTaskStackSize) {
    alignas(8) static StaticTask_t tcb;
    alignas(8) static StackType_t stack[configTIMER_TASK_STACK_DEPTH];
    *ppxTimerTaskTCBBuffer = &tcb;
    *ppxTimerTaskStackBuffer = stack;
    *pulTimerTaskStackSize = configTIMER_TASK_STACK_DEPTH;
}

__attribute__((weak)) void* pvPortMalloc(size_t xSize) {
    return malloc(xSize);
}
__attribute__((weak)) void vPortFree(void* pv) {
    free(pv);
}

}  // extern "C"
