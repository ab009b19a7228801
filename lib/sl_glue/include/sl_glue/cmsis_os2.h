// The RTOS API that the chip vendor's kits are written against, served by the core runtime.
//
// Every kit thread, lock and event is a core-runtime object: mutexes, semaphores and event flags are
// the core objects themselves, and status codes, flag options, flag errors and timeouts share the
// core's values, so most operations are thin inline calls. Threads are the exception: the kit's
// thread function takes no return value and the kit's thread id is an adapter record on the heap.
// Two kinds of thread id coexist: osThreadNew returns adapters, osThreadGetId and osMutexGetOwner
// return core thread ids; only ids of the same kind may be compared.
//
// The core's context rules hold: blocking calls only from threads, from an interrupt only timeout 0
// and only where the core operation allows it (event flags may be set from an interrupt).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tovi/core/base.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/kernel.h>
#include <tovi/core/mutex.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

#define osWaitForever 0xFFFFFFFFu

#define osFlagsWaitAny 0x00000000u
#define osFlagsWaitAll 0x00000001u
#define osFlagsNoClear 0x00000002u

#define osFlagsError 0x80000000u
#define osFlagsErrorUnknown 0xFFFFFFFFu
#define osFlagsErrorTimeout 0xFFFFFFFEu
#define osFlagsErrorResource 0xFFFFFFFDu
#define osFlagsErrorParameter 0xFFFFFFFCu
#define osFlagsErrorISR 0xFFFFFFFAu

// Mutex attribute bits; only osMutexRecursive changes anything here (core mutexes always inherit
// priority and are never robust).
#define osMutexRecursive 0x00000001u
#define osMutexPrioInherit 0x00000002u
#define osMutexRobust 0x00000008u

typedef enum {
    osOK = 0,
    osError = -1,
    osErrorTimeout = -2,
    osErrorResource = -3,
    osErrorParameter = -4,
    osErrorNoMemory = -5,
    osErrorISR = -6,
    osStatusReserved = 0x7FFFFFFF,
} osStatus_t;

typedef enum {
    osKernelInactive = 0,
    osKernelReady = 1,
    osKernelRunning = 2,
    osKernelLocked = 3,
    osKernelSuspended = 4,
    osKernelError = -1,
    osKernelReserved = 0x7FFFFFFF,
} osKernelState_t;

// Renumbered onto the core's 32 thread priorities; the value is the core priority.
typedef enum {
    osPriorityIdle = 0,
    osPriorityLow = 1,
    osPriorityLow1 = 2,
    osPriorityLow2 = 3,
    osPriorityLow3 = 4,
    osPriorityLow4 = 5,
    osPriorityLow5 = 5,
    osPriorityLow6 = 5,
    osPriorityLow7 = 5,
    osPriorityBelowNormal = 6,
    osPriorityBelowNormal1 = 7,
    osPriorityBelowNormal2 = 8,
    osPriorityBelowNormal3 = 9,
    osPriorityBelowNormal4 = 10,
    osPriorityBelowNormal5 = 10,
    osPriorityBelowNormal6 = 10,
    osPriorityBelowNormal7 = 10,
    osPriorityNormal = 11,
    osPriorityNormal1 = 12,
    osPriorityNormal2 = 13,
    osPriorityNormal3 = 14,
    osPriorityNormal4 = 15,
    osPriorityNormal5 = 15,
    osPriorityNormal6 = 15,
    osPriorityNormal7 = 15,
    osPriorityAboveNormal = 16,
    osPriorityAboveNormal1 = 17,
    osPriorityAboveNormal2 = 18,
    osPriorityAboveNormal3 = 19,
    osPriorityAboveNormal4 = 20,
    osPriorityAboveNormal5 = 20,
    osPriorityAboveNormal6 = 20,
    osPriorityAboveNormal7 = 20,
    osPriorityHigh = 21,
    osPriorityHigh1 = 22,
    osPriorityHigh2 = 23,
    osPriorityHigh3 = 24,
    osPriorityHigh4 = 25,
    osPriorityHigh5 = 25,
    osPriorityHigh6 = 25,
    osPriorityHigh7 = 25,
    osPriorityRealtime = 26,
    osPriorityRealtime1 = 27,
    osPriorityRealtime2 = 28,
    osPriorityRealtime3 = 29,
    osPriorityRealtime4 = 29,
    osPriorityRealtime5 = 29,
    osPriorityRealtime6 = 29,
    osPriorityRealtime7 = 29,
    osPriorityISR = 31,
    osPriorityNone = 66,
    osPriorityError = -1,
    osPriorityReserved = 0x7FFFFFFF,
} osPriority_t;

typedef void (*osThreadFunc_t)(void* argument);
typedef uint32_t TZ_ModuleId_t;

// An adapter (osThreadNew) or a core thread id (osThreadGetId, osMutexGetOwner).
typedef void* osThreadId_t;
typedef ToviMutex* osMutexId_t;
typedef ToviSemaphore* osSemaphoreId_t;
typedef ToviEventFlag* osEventFlagsId_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* stack_mem;
    uint32_t stack_size;
    osPriority_t priority;
    TZ_ModuleId_t tz_module;
    uint32_t reserved;
} osThreadAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osMutexAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osSemaphoreAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osEventFlagsAttr_t;

// One per kit thread; its address is the kit's thread id. Written before the thread starts, read
// only by the thread body.
typedef struct {
    ToviThread* thread;
    osThreadFunc_t callback;
    void* context;
} ToviThreadAdapter;

// Stack of a thread whose attribute record gives none (no record, or stack size 0).
#define TOVI_CMSIS_THREAD_STACK_SIZE_DEFAULT 1024u

// The core thread body of every kit thread: runs the kit's function with its argument, returns 0.
int32_t tovi_cmsis_thread_callback(void* context);

// Starts a core thread named, sized and prioritised as attr says (stack_mem, cb_mem, attr_bits and
// tz_module are ignored). No record: no name, the default stack, osPriorityNormal; osPriorityNone
// also means osPriorityNormal. NULL for no function or a priority outside 0 to 31.
osThreadId_t osThreadNew(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr);

// Waits until the thread has returned from its function (the kit tells it to leave its loop first),
// then frees the core record and the adapter. Threads only; not the calling thread itself.
osStatus_t osThreadTerminate(osThreadId_t thread_id);

// osKernelRunning while the scheduler runs, osKernelLocked while it is locked, osKernelReady before
// it starts.
osKernelState_t osKernelGetState(void);

// The kits' assertion: a crash with "AssertEFM"; file and line are not reported.
__attribute__((noreturn)) void assertEFM(const char* file, int line);

// The standard library's raw write is linked to this hook; reached only by the run time's handler of a
// pure virtual call, so it crashes with "write_r()".
__attribute__((noreturn)) int __wrap__write_r(void* reent, int fd, const void* buffer, size_t length);

static inline osThreadId_t osThreadGetId(void) {
    return tovi_thread_get_current_id();
}

static inline osStatus_t osThreadYield(void) {
    tovi_thread_yield();
    return osOK;
}

static inline osStatus_t osDelay(uint32_t ticks) {
    tovi_delay_tick(ticks);
    return osOK;
}

static inline uint32_t osKernelGetTickCount(void) {
    return tovi_get_tick();
}

static inline int32_t osKernelLock(void) {
    return tovi_kernel_lock();
}

static inline int32_t osKernelRestoreLock(int32_t lock) {
    return tovi_kernel_restore_lock(lock);
}

static inline osMutexId_t osMutexNew(const osMutexAttr_t* attr) {
    const int recursive = attr != NULL && (attr->attr_bits & osMutexRecursive) != 0;
    return tovi_mutex_alloc(recursive ? ToviMutexTypeRecursive : ToviMutexTypeNormal);
}

static inline osStatus_t osMutexAcquire(osMutexId_t mutex_id, uint32_t timeout) {
    return (osStatus_t)tovi_mutex_acquire(mutex_id, timeout);
}

static inline osStatus_t osMutexRelease(osMutexId_t mutex_id) {
    return (osStatus_t)tovi_mutex_release(mutex_id);
}

static inline osThreadId_t osMutexGetOwner(osMutexId_t mutex_id) {
    return tovi_mutex_get_owner(mutex_id);
}

static inline osStatus_t osMutexDelete(osMutexId_t mutex_id) {
    tovi_mutex_free(mutex_id);
    return osOK;
}

static inline osSemaphoreId_t osSemaphoreNew(uint32_t max_count, uint32_t initial_count,
                                             const osSemaphoreAttr_t* attr) {
    (void)attr;
    return tovi_semaphore_alloc(max_count, initial_count);
}

static inline osStatus_t osSemaphoreAcquire(osSemaphoreId_t semaphore_id, uint32_t timeout) {
    return (osStatus_t)tovi_semaphore_acquire(semaphore_id, timeout);
}

static inline osStatus_t osSemaphoreRelease(osSemaphoreId_t semaphore_id) {
    return (osStatus_t)tovi_semaphore_release(semaphore_id);
}

static inline osStatus_t osSemaphoreDelete(osSemaphoreId_t semaphore_id) {
    tovi_semaphore_free(semaphore_id);
    return osOK;
}

static inline osEventFlagsId_t osEventFlagsNew(const osEventFlagsAttr_t* attr) {
    (void)attr;
    return tovi_event_flag_alloc();
}

static inline uint32_t osEventFlagsSet(osEventFlagsId_t ef_id, uint32_t flags) {
    return tovi_event_flag_set(ef_id, flags);
}

static inline uint32_t osEventFlagsClear(osEventFlagsId_t ef_id, uint32_t flags) {
    return tovi_event_flag_clear(ef_id, flags);
}

static inline uint32_t osEventFlagsWait(osEventFlagsId_t ef_id, uint32_t flags, uint32_t options,
                                        uint32_t timeout) {
    return tovi_event_flag_wait(ef_id, flags, options, timeout);
}

static inline osStatus_t osEventFlagsDelete(osEventFlagsId_t ef_id) {
    tovi_event_flag_free(ef_id);
    return osOK;
}

#ifdef __cplusplus
}
#endif
