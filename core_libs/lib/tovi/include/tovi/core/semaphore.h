// Semaphore: a binary (maximum 1) or counting RTOS semaphore in one heap block, usable from threads
// and, with timeout 0, from interrupts. The one primitive of this header family that an event loop
// can watch: In while the count is above 0, Out while there is room below the maximum.
#pragma once

#include <tovi/core/base.h>
#include <tovi/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviSemaphore ToviSemaphore;

// Crash from an interrupt, for max_count 0 and for max_count < initial_count.
ToviSemaphore* tovi_semaphore_alloc(uint32_t max_count, uint32_t initial_count);

// Crash from an interrupt, on NULL, or while an event loop watches the semaphore.
void tovi_semaphore_free(ToviSemaphore* semaphore);

// Takes one count. From a thread: waits up to `timeout`; failure is ToviStatusErrorResource for
// timeout 0, else ToviStatusErrorTimeout. From an interrupt: only timeout 0 (any other returns
// ToviStatusErrorParameter), ToviStatusErrorResource when the count is 0.
ToviStatus tovi_semaphore_acquire(ToviSemaphore* semaphore, ToviWait timeout);

// Gives one count; ToviStatusErrorResource when the count is at its maximum. Any context.
ToviStatus tovi_semaphore_release(ToviSemaphore* semaphore);

// The available count.
uint32_t tovi_semaphore_get_count(ToviSemaphore* semaphore);

// Maximum minus the available count.
uint32_t tovi_semaphore_get_space(ToviSemaphore* semaphore);

// How an event loop watches a semaphore (used by tovi_event_loop_subscribe_semaphore).
extern const ToviEventLoopContract tovi_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
