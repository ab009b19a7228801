// Semaphores and mutexes: binary (created empty) and counting semaphores, mutexes with priority
// inheritance and recursive mutexes, all queue objects of item size 0.
#pragma once

#include "queue.h"

// Maps the semaphore and mutex calls onto queue.h, so a semaphore handle is simply a queue handle.
// The number of stored items is the semaphore's count: a take removes one and a give adds one. A
// mutex must be given back by the task that took it.
typedef QueueHandle_t SemaphoreHandle_t;

#define semBINARY_SEMAPHORE_QUEUE_LENGTH ((uint8_t)1U)
#define semSEMAPHORE_QUEUE_ITEM_LENGTH ((uint8_t)0U)
#define semGIVE_BLOCK_TIME ((TickType_t)0U)

// Length 1 caps the count at one, so several gives before a take do not add up.
#define xSemaphoreCreateBinary() \
    xQueueGenericCreate(1, semSEMAPHORE_QUEUE_ITEM_LENGTH, queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateBinaryStatic(buf)                                     \
    xQueueGenericCreateStatic(1, semSEMAPHORE_QUEUE_ITEM_LENGTH, NULL, (buf), \
                              queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateMutex() xQueueCreateMutex(queueQUEUE_TYPE_MUTEX)
#define xSemaphoreCreateMutexStatic(buf) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (buf))
#define xSemaphoreCreateRecursiveMutex() xQueueCreateMutex(queueQUEUE_TYPE_RECURSIVE_MUTEX)
#define xSemaphoreCreateRecursiveMutexStatic(buf) \
    xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (buf))
#define xSemaphoreCreateCounting(max, init) xQueueCreateCountingSemaphore((max), (init))
#define xSemaphoreCreateCountingStatic(max, init, buf) \
    xQueueCreateCountingSemaphoreStatic((max), (init), (buf))

#define xSemaphoreTake(s, t) xQueueSemaphoreTake((s), (t))
// Giving never waits: at the maximum count it fails at once. NULL will do as the item since its
// size is 0.
#define xSemaphoreGive(s) xQueueGenericSend((QueueHandle_t)(s), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
#define xSemaphoreTakeRecursive(m, t) xQueueTakeMutexRecursive((m), (t))
#define xSemaphoreGiveRecursive(m) xQueueGiveMutexRecursive((m))
// For semaphores, not mutexes, since an interrupt handler cannot be a mutex holder.
#define xSemaphoreTakeFromISR(s, w) xQueueReceiveFromISR((QueueHandle_t)(s), NULL, (w))
#define xSemaphoreGiveFromISR(s, w) xQueueGiveFromISR((QueueHandle_t)(s), (w))
#define xSemaphoreGetMutexHolder(s) xQueueGetMutexHolder((s))
#define xSemaphoreGetMutexHolderFromISR(s) xQueueGetMutexHolderFromISR((s))
#define uxSemaphoreGetCount(s) uxQueueMessagesWaiting((QueueHandle_t)(s))
#define uxSemaphoreGetCountFromISR(s) uxQueueMessagesWaitingFromISR((QueueHandle_t)(s))
#define vSemaphoreDelete(s) vQueueDelete((QueueHandle_t)(s))
