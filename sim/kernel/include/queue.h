// Queues, and the queue-based objects behind semphr.h: copies of fixed-size items, waiters served by
// priority then in arrival order, interrupt-safe forms that never block.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares one kind of object that serves as queue, semaphore and mutex, told apart by a type code
// given at creation. The macros at the end wrap the generic calls and fix the type or the copy
// position, and semphr.h builds on the same calls. Blocking calls take a wait in ticks; the
// FromISR forms that can wake a task take a flag instead, which reports that a higher-priority
// task was woken so that the handler can request a switch.
struct QueueDefinition;
typedef struct QueueDefinition* QueueHandle_t;

// Back keeps arrival order, front makes the item the next one received, and overwrite replaces the
// stored item of a full queue.
#define queueSEND_TO_BACK ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)
#define queueOVERWRITE ((BaseType_t)2)

#define queueQUEUE_TYPE_BASE ((uint8_t)0U)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4U)

// The caller's two buffers must outlive the queue. Storage needs length times item size bytes, so
// 4 items of 12 bytes take 48; with item size 0 there is nothing to store and semphr.h passes
// NULL.
QueueHandle_t xQueueGenericCreateStatic(const UBaseType_t uxQueueLength, const UBaseType_t uxItemSize,
                                        uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue,
                                        const uint8_t ucQueueType);
QueueHandle_t xQueueGenericCreate(const UBaseType_t uxQueueLength, const UBaseType_t uxItemSize,
                                  const uint8_t ucQueueType);
QueueHandle_t xQueueCreateMutex(const uint8_t ucQueueType);
QueueHandle_t xQueueCreateMutexStatic(const uint8_t ucQueueType, StaticQueue_t* pxStaticQueue);
// The maximum count plays the part of the queue length, so the initial count must not exceed it.
QueueHandle_t xQueueCreateCountingSemaphore(const UBaseType_t uxMaxCount, const UBaseType_t uxInitialCount);
QueueHandle_t xQueueCreateCountingSemaphoreStatic(const UBaseType_t uxMaxCount,
                                                  const UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue);

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* const pvItemToQueue, TickType_t xTicksToWait,
                             const BaseType_t xCopyPosition);
BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* const pvItemToQueue,
                                    BaseType_t* const pxHigherPriorityTaskWoken,
                                    const BaseType_t xCopyPosition);
// Needs no item pointer, since giving a semaphore only raises its count. Not for mutexes: their
// priority inheritance belongs to a task, and an interrupt handler is none.
BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* const pxHigherPriorityTaskWoken);
BaseType_t xQueueReceive(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait);
BaseType_t xQueuePeek(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* const pvBuffer,
                                BaseType_t* const pxHigherPriorityTaskWoken);
BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* const pvBuffer);
BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait);
// The holder may take the mutex again without blocking; other tasks get it only after as many
// gives as takes.
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait);
BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex);
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore);
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore);

UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t xQueue);
UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t xQueue);
UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t xQueue);
BaseType_t xQueueIsQueueEmptyFromISR(const QueueHandle_t xQueue);
BaseType_t xQueueIsQueueFullFromISR(const QueueHandle_t xQueue);
BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue);
void vQueueDelete(QueueHandle_t xQueue);
uint8_t ucQueueGetQueueType(QueueHandle_t xQueue);

#define xQueueCreateStatic(len, size, storage, buf) \
    xQueueGenericCreateStatic((len), (size), (storage), (buf), queueQUEUE_TYPE_BASE)
#define xQueueCreate(len, size) xQueueGenericCreate((len), (size), queueQUEUE_TYPE_BASE)
#define xQueueSend(q, p, t) xQueueGenericSend((q), (p), (t), queueSEND_TO_BACK)
#define xQueueSendToBack(q, p, t) xQueueGenericSend((q), (p), (t), queueSEND_TO_BACK)
#define xQueueSendToFront(q, p, t) xQueueGenericSend((q), (p), (t), queueSEND_TO_FRONT)
// No wait is passed because an overwrite does not need a free slot; it is meant for queues of
// length 1.
#define xQueueOverwrite(q, p) xQueueGenericSend((q), (p), 0, queueOVERWRITE)
#define xQueueSendFromISR(q, p, w) xQueueGenericSendFromISR((q), (p), (w), queueSEND_TO_BACK)
#define xQueueSendToBackFromISR(q, p, w) xQueueGenericSendFromISR((q), (p), (w), queueSEND_TO_BACK)
#define xQueueSendToFrontFromISR(q, p, w) xQueueGenericSendFromISR((q), (p), (w), queueSEND_TO_FRONT)
#define xQueueOverwriteFromISR(q, p, w) xQueueGenericSendFromISR((q), (p), (w), queueOVERWRITE)
#define xQueueReset(q) xQueueGenericReset((q), pdFALSE)

#ifdef __cplusplus
}
#endif
