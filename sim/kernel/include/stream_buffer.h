// Stream buffers: a byte stream between one writer and one reader. A buffer of length N holds at
// most N - 1 bytes; a blocked reader wakes when the stored bytes reach the trigger level (or at its
// timeout). Blocking uses the waiting task's notification index 0.
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares a byte stream that carries data from one sender to one receiver, each either a task or
// an interrupt handler. Creation fixes the size and the first trigger level, send and receive
// return the number of bytes moved, and the FromISR forms do the same without waiting. With
// several writers or readers, the callers must serialise their calls themselves.
struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                      BaseType_t xIsMessageBuffer,
                                                      uint8_t* const pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* const pxStaticStreamBuffer);
StreamBufferHandle_t xStreamBufferGenericCreate(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                BaseType_t xIsMessageBuffer);
// May store only part of the data when the wait ends, so compare the result with xDataLengthBytes.
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken);
// The trigger level matters only to a reader that has to block; if bytes are already stored, it
// gets them at once, even below that level. Returns 0 if none came in time.
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);

// pdFALSE selects a plain byte stream rather than a message buffer.
#define xStreamBufferCreateStatic(size, trigger, storage, buf) \
    xStreamBufferGenericCreateStatic((size), (trigger), pdFALSE, (storage), (buf))
#define xStreamBufferCreate(size, trigger) xStreamBufferGenericCreate((size), (trigger), pdFALSE)

#ifdef __cplusplus
}
#endif
