// The kits' threads and kernel state on the core runtime.
#include <sl_glue/cmsis_os2.h>

#include <stdlib.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tovi/core/check.h>

// Runs each kit thread as a core thread and maps the scheduler's state to the kit's values.
// osThreadNew settles priority and stack size, then fills a heap adapter that serves both as the
// thread id and as the context of tovi_cmsis_thread_callback, which calls the kit's function.
// osThreadTerminate takes that same id, waits for the body to end and releases both records. The
// assertions stop the build when kit and core values drift apart.
static_assert(sizeof(ToviThreadAdapter) == 3 * sizeof(void*), "one word per field");
static_assert(sizeof(osThreadAttr_t) == 9 * 4 || sizeof(void*) != 4, "kit layout on 32-bit targets");
static_assert(sizeof(osPriority_t) == 4 && sizeof(osStatus_t) == 4 && sizeof(osKernelState_t) == 4);

// The kits pass core values through unconverted.
static_assert((int)osOK == (int)ToviStatusOk && (int)osError == (int)ToviStatusError &&
              (int)osErrorTimeout == (int)ToviStatusErrorTimeout &&
              (int)osErrorResource == (int)ToviStatusErrorResource &&
              (int)osErrorParameter == (int)ToviStatusErrorParameter &&
              (int)osErrorNoMemory == (int)ToviStatusErrorNoMemory &&
              (int)osErrorISR == (int)ToviStatusErrorISR);
static_assert(osFlagsWaitAny == ToviFlagWaitAny && osFlagsWaitAll == ToviFlagWaitAll &&
              osFlagsNoClear == ToviFlagNoClear);
static_assert(osFlagsError == ToviFlagError && osFlagsErrorUnknown == ToviFlagErrorUnknown &&
              osFlagsErrorTimeout == ToviFlagErrorTimeout && osFlagsErrorResource == ToviFlagErrorResource &&
              osFlagsErrorParameter == ToviFlagErrorParameter && osFlagsErrorISR == ToviFlagErrorISR);
static_assert(osWaitForever == ToviWaitForever);
// The kits' default level must stay numerically below the core's normal one, and the top level
// bounds what osThreadNew accepts.
static_assert((int)osPriorityNormal < (int)ToviThreadPriorityNormal &&
              (int)osPriorityISR == ToviThreadPriorityIsr);

int32_t tovi_cmsis_thread_callback(void* context) {
    ToviThreadAdapter* adapter = (ToviThreadAdapter*)context;
    adapter->callback(adapter->context);
    return 0;
}

osThreadId_t osThreadNew(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr) {
    const char* name = attr ? attr->name : NULL;
    uint32_t stack_size = attr ? attr->stack_size : 0;
    int32_t priority = attr ? (int32_t)attr->priority : (int32_t)osPriorityNormal;

    if (func == NULL) return NULL;
    // Must come before the range check: osPriorityNone is 66 and would be refused there, as
    // osPriorityError, -1, still is.
    if (priority == (int32_t)osPriorityNone) priority = osPriorityNormal;
    if (priority < 0 || priority > (int32_t)ToviThreadPriorityIsr) return NULL;
    // Replaced before the rounding, which would leave 0 at 0; with 4-byte stack words a request of
    // 1021 becomes 1024.
    if (stack_size == 0) stack_size = TOVI_CMSIS_THREAD_STACK_SIZE_DEFAULT;
    // The core takes whole stack words only.
    stack_size = (stack_size + sizeof(StackType_t) - 1) & ~(uint32_t)(sizeof(StackType_t) - 1);

    ToviThreadAdapter* adapter = (ToviThreadAdapter*)malloc(sizeof(ToviThreadAdapter));
    adapter->callback = func;
    adapter->context = argument;
    adapter->thread = tovi_thread_alloc_ex(name, stack_size, tovi_cmsis_thread_callback, adapter);
    tovi_thread_set_priority(adapter->thread, (ToviThreadPriority)priority);
    // Started last, because the body reads callback and context from the adapter and should
    // already have its priority.
    tovi_thread_start(adapter->thread);
    return adapter;
}

osStatus_t osThreadTerminate(osThreadId_t thread_id) {
    ToviThreadAdapter* adapter = (ToviThreadAdapter*)thread_id;
    tovi_check(adapter);
    // The join comes first: until the body has returned, the core record is in use and the adapter
    // may still be read.
    tovi_thread_join(adapter->thread);
    tovi_thread_free(adapter->thread);
    free(adapter);
    return osOK;
}

osKernelState_t osKernelGetState(void) {
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_RUNNING:
            return osKernelRunning;
        case taskSCHEDULER_SUSPENDED:
            return osKernelLocked;
        default:
            return osKernelReady;
    }
}
