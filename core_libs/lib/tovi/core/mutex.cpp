/*
 * Wraps an RTOS mutex, plain or recursive, and an event loop link in one heap block. The kind is
 * not stored beside them: acquire and release ask the RTOS object for its type and pick the
 * matching call, because a recursive mutex also counts how often its holder took it. Alloc and
 * free must run outside interrupts, and acquire and release return ToviStatusErrorISR there; the
 * owner query works in both places.
 */
#include <tovi/core/mutex.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/event_loop_link.h>
#include <tovi/core/kernel.h>

// The RTOS object first, so the block is the RTOS handle.
struct ToviMutex {
    StaticSemaphore_t container;
    ToviEventLoopLink event_loop_link;
};

namespace {

SemaphoreHandle_t handle(ToviMutex* mutex) {
    return (SemaphoreHandle_t)mutex;
}

}  // namespace

ToviMutex* tovi_mutex_alloc(ToviMutexType type) {
    tovi_check(!tovi_kernel_is_irq());
    ToviMutex* mutex = (ToviMutex*)malloc(sizeof(ToviMutex));
    tovi_check(mutex != NULL);
    // tovi_mutex_free insists that both items are NULL, so a mutex that was never watched has to
    // start that way.
    mutex->event_loop_link.item_in = NULL;
    mutex->event_loop_link.item_out = NULL;
    SemaphoreHandle_t created = NULL;
    if (type == ToviMutexTypeNormal) {
        created = xSemaphoreCreateMutexStatic(&mutex->container);
    } else if (type == ToviMutexTypeRecursive) {
        created = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    } else {
        tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
    tovi_check(created == handle(mutex));
    return mutex;
}

void tovi_mutex_free(ToviMutex* mutex) {
    tovi_check(!tovi_kernel_is_irq());
    tovi_check(mutex != NULL);
    tovi_check(mutex->event_loop_link.item_in == NULL && mutex->event_loop_link.item_out == NULL);
    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

ToviStatus tovi_mutex_acquire(ToviMutex* mutex, ToviWait timeout) {
    tovi_check(mutex != NULL);
    if (tovi_kernel_is_irq()) return ToviStatusErrorISR;
    BaseType_t taken = pdFALSE;
    switch (ucQueueGetQueueType(handle(mutex))) {
        case queueQUEUE_TYPE_MUTEX:
            taken = xSemaphoreTake(handle(mutex), timeout);
            break;
        case queueQUEUE_TYPE_RECURSIVE_MUTEX:
            // The holder may take a recursive mutex again, and each acquire needs its own release:
            // after three acquires, only the third release lets another task in.
            taken = xSemaphoreTakeRecursive(handle(mutex), timeout);
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
    if (taken != pdTRUE) return timeout == 0 ? ToviStatusErrorResource : ToviStatusErrorTimeout;
    tovi_event_loop_link_notify(&mutex->event_loop_link, ToviEventLoopEventOut);
    return ToviStatusOk;
}

// Gives ToviStatusErrorResource when the RTOS refuses the give, as for a plain mutex that is not
// taken or a recursive one that another task holds.
ToviStatus tovi_mutex_release(ToviMutex* mutex) {
    tovi_check(mutex != NULL);
    if (tovi_kernel_is_irq()) return ToviStatusErrorISR;
    BaseType_t given = pdFALSE;
    switch (ucQueueGetQueueType(handle(mutex))) {
        case queueQUEUE_TYPE_MUTEX:
            given = xSemaphoreGive(handle(mutex));
            break;
        case queueQUEUE_TYPE_RECURSIVE_MUTEX:
            given = xSemaphoreGiveRecursive(handle(mutex));
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
    // The mutex is not touched after the give: a waiter woken by it may run at once and free the
    // block (a pipe's two sides do). Nothing can watch a mutex, so its link has nothing to notify.
    return given == pdTRUE ? ToviStatusOk : ToviStatusErrorResource;
}

// Returns NULL while nobody holds the mutex. The answer is dependable for asking whether the
// calling task is the owner; if another task is, that may change before the caller uses the
// result.
ToviThreadId tovi_mutex_get_owner(ToviMutex* mutex) {
    tovi_check(mutex != NULL);
    if (tovi_kernel_is_irq()) return (ToviThreadId)xSemaphoreGetMutexHolderFromISR(handle(mutex));
    return (ToviThreadId)xSemaphoreGetMutexHolder(handle(mutex));
}
