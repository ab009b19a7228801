// The firmware's configuration of the RTOS (the host kernel reads it too): 1 ms tick, 32 priorities, static
// allocation, three thread-local pointers and three notification indexes per task, run-time statistics in
// core cycles, and system calls allowed from interrupts at level 5 (priority byte 0x14) and below in urgency.
#pragma once

#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configIDLE_SHOULD_YIELD 1
#define configTICK_RATE_HZ 1000
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE 128
#define configMAX_TASK_NAME_LEN 32
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 1
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configUSE_TRACE_FACILITY 1
#define configGENERATE_RUN_TIME_STATS 1
#define configRECORD_STACK_HIGH_ADDRESS 1
#define configUSE_16_BIT_TICKS 0
#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0
#define configCHECK_FOR_STACK_OVERFLOW 0

#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 30
#define configTIMER_QUEUE_LENGTH 10
#define configTIMER_TASK_STACK_DEPTH 512

#define configIDLE_TASK_NAME "(-_-)"
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"

#define configPRIO_BITS 6
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 63
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY \
    (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))

#define INCLUDE_vTaskSuspend 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xQueueGetMutexHolder 1
#define INCLUDE_xTimerPendFunctionCall 1

#ifdef __cplusplus
extern "C" {
#endif
// The firmware's assertion hook: ends in the crash path with "FreeRTOS Assert".
void vAssertCalled(const char* file, unsigned line);
#ifdef __cplusplus
}
#endif
#define configASSERT(x)                                        \
    do {                                                       \
        if (!(x)) vAssertCalled(__FILE__, (unsigned)__LINE__); \
    } while (0)
