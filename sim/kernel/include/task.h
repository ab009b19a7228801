// Tasks: static creation, deletion, suspension, delays and the tick count, the scheduler and its
// suspension, critical sections, thread-local pointers, indexed task notifications, timeouts and
// the introspection the thread list uses.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the task side of the kernel: creating tasks, running the scheduler, blocking, and
// signalling through per-task notifications. Once tasks exist, vTaskStartScheduler takes over,
// with the idle and timer tasks on memory from the two callbacks near the end, and tasks then
// share the CPU by priority, delay, notification or yield. The notification macros map onto a few
// generic functions, and the forms without Indexed use index 0. FromISR forms never block, and
// those that can wake a task report it through a flag.
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;
typedef void (*TaskFunction_t)(void*);

#define tskIDLE_PRIORITY ((UBaseType_t)0U)
#define tskDEFAULT_INDEX_TO_NOTIFY 0

// Suspended is 0, so a bare truth test on xTaskGetSchedulerState does not mean running; compare
// with the names.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

// How a notification changes the target's value: not at all, OR in ulValue, add one (ulValue is
// ignored), replace it, or replace it only if no earlier notification is still pending. Only the
// last can fail with pdFAIL.
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite
} eNotifyAction;

// Start of a wait. The elapsed time is an unsigned difference, so a wrap does no harm: from
// 0xFFFFFFF0 to 0x10 is 0x20, or 32 ticks. The overflow count tells such a wrap from one that went
// all the way round.
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    uint32_t ulRunTimeCounter;
    StackType_t* pxStackBase;
    StackType_t* pxEndOfStack;  // last word of the stack, rounded down to 8 bytes
    uint16_t usStackHighWaterMark;
} TaskStatus_t;

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
// Returns the previous mask, which must be handed to taskEXIT_CRITICAL_FROM_ISR so that nested
// sections restore the right level.
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// ---- Creation and life cycle ----
// The handle returned is pxTaskBuffer itself; the name is copied (at most 31 characters).
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* const pcName,
                               const uint32_t ulStackDepth, void* const pvParameters, UBaseType_t uxPriority,
                               StackType_t* const puxStackBuffer, StaticTask_t* const pxTaskBuffer);
// Control block and stack from pvPortMalloc.
BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char* const pcName, const uint32_t usStackDepth,
                       void* const pvParameters, UBaseType_t uxPriority, TaskHandle_t* const pxCreatedTask);
// NULL means the calling task, in which case the call does not return.
void vTaskDelete(TaskHandle_t xTaskToDelete);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
// The delay counts from the call, so a loop's period grows by the time its body takes. A delay of
// 0 only yields.
void vTaskDelay(const TickType_t xTicksToDelay);

// ---- Scheduler ----
void vTaskStartScheduler(void);
// Calls nest, and each needs its own xTaskResumeAll. Interrupts keep running, but the caller must
// not block meanwhile.
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut);
// Returns pdFALSE while time is left, and then lowers *pxTicksToWait by what has passed and
// restamps pxTimeOut: a wait of 100 checked after 30 ticks becomes 70. A loop can therefore pass
// the same two variables again after each early wake-up.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait);

// ---- Queries ----
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
UBaseType_t uxTaskGetNumberOfTasks(void);
UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask);
eTaskState eTaskGetState(TaskHandle_t xTask);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
// The array needs room for every task; if uxArraySize is less than uxTaskGetNumberOfTasks, nothing
// is filled in and 0 is returned.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* const pxTaskStatusArray, const UBaseType_t uxArraySize,
                                 uint32_t* const pulTotalRunTime);

// ---- Thread-local storage ----
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

// ---- Task notifications ----
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
// The entry mask is cleared only if no notification is pending yet; the exit mask is cleared after
// the value has been copied out, and only if a notification arrived.
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
// Uses the value as a count: on exit it is set to 0 if xClearCountOnExit is true, else lowered by
// one. It returns the value before that change, so 0 means the wait timed out.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait);
// Drops a pending notification but leaves its value; ulTaskGenericNotifyValueClear does the
// reverse.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear);

#define xTaskNotify(t, v, a) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL)
#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotifyAndQuery(t, v, a, p) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), (p))
#define xTaskNotifyAndQueryIndexed(t, i, v, a, p) xTaskGenericNotify((t), (i), (v), (a), (p))
#define xTaskNotifyFromISR(t, v, a, w) \
    xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL, (w))
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyAndQueryFromISR(t, v, a, p, w) \
    xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), (p), (w))
#define xTaskNotifyAndQueryIndexedFromISR(t, i, v, a, p, w) \
    xTaskGenericNotifyFromISR((t), (i), (v), (a), (p), (w))
#define xTaskNotifyWait(e, x, v, t) xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (e), (x), (v), (t))
#define xTaskNotifyWaitIndexed(i, e, x, v, t) xTaskGenericNotifyWait((i), (e), (x), (v), (t))
#define xTaskNotifyGive(t) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, 0, eIncrement, NULL)
#define xTaskNotifyGiveIndexed(t, i) xTaskGenericNotify((t), (i), 0, eIncrement, NULL)
#define vTaskNotifyGiveFromISR(t, w) vTaskGenericNotifyGiveFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (w))
#define vTaskNotifyGiveIndexedFromISR(t, i, w) vTaskGenericNotifyGiveFromISR((t), (i), (w))
#define ulTaskNotifyTake(c, t) ulTaskGenericNotifyTake(tskDEFAULT_INDEX_TO_NOTIFY, (c), (t))
#define ulTaskNotifyTakeIndexed(i, c, t) ulTaskGenericNotifyTake((i), (c), (t))
#define xTaskNotifyStateClear(t) xTaskGenericNotifyStateClear((t), tskDEFAULT_INDEX_TO_NOTIFY)
#define xTaskNotifyStateClearIndexed(t, i) xTaskGenericNotifyStateClear((t), (i))
#define ulTaskNotifyValueClear(t, b) ulTaskGenericNotifyValueClear((t), tskDEFAULT_INDEX_TO_NOTIFY, (b))
#define ulTaskNotifyValueClearIndexed(t, i, b) ulTaskGenericNotifyValueClear((t), (i), (b))

// ---- Memory of the kernel's own tasks, supplied by the firmware ----
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer, uint32_t* pulTimerTaskStackSize);
// Called when a task has used more stack than it was given (the host platform's guard caught it);
// it must not return.
void vApplicationStackOverflowHook(TaskHandle_t xTask, char* pcTaskName);

#ifdef __cplusplus
}
#endif
