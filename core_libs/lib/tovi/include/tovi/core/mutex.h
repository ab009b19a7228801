// Mutex: a plain (priority-inheriting) or recursive RTOS mutex in one heap block. Only the holder may
// release it. Programming errors (NULL, a call from a forbidden context) crash; run-time conditions
// are returned as ToviStatus.
#pragma once

#include <tovi/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// A thread: the RTOS task handle.
typedef void* ToviThreadId;

typedef enum {
    ToviMutexTypeNormal = 0,     // priority inheritance; the holder may not take it again
    ToviMutexTypeRecursive = 1,  // the holder may take it again and releases it as often
} ToviMutexType;

typedef struct ToviMutex ToviMutex;

// Crash from an interrupt; a type other than Normal or Recursive crashes with "Fatal Error".
ToviMutex* tovi_mutex_alloc(ToviMutexType type);

// Crash from an interrupt, on NULL, or while an event loop watches the mutex.
void tovi_mutex_free(ToviMutex* mutex);

// Takes the mutex within `timeout` ticks. From an interrupt: ToviStatusErrorISR at once. Failure:
// ToviStatusErrorResource for timeout 0, else ToviStatusErrorTimeout.
ToviStatus tovi_mutex_acquire(ToviMutex* mutex, ToviWait timeout);

// Gives the mutex back. From an interrupt: ToviStatusErrorISR; a release that the RTOS refuses (a
// recursive mutex the caller does not hold): ToviStatusErrorResource.
ToviStatus tovi_mutex_release(ToviMutex* mutex);

// The holder, or NULL when the mutex is free; also from an interrupt.
ToviThreadId tovi_mutex_get_owner(ToviMutex* mutex);

#ifdef __cplusplus
}
#endif
