// Thread list: a snapshot table of every RTOS task (application id, name, priority, stack, heap
// balance, state, share of processor time), kept between refreshes so that the processor share comes
// from the difference of two refreshes. The shell's "top" owns one and refreshes it with
// tovi_thread_enumerate (thread.h).
//
// Run-time counters count processor cycles and wrap at 2^32; refreshes must come more often than that.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tovi/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest task name the RTOS keeps, with its terminator.
#define TOVI_THREAD_LIST_NAME_SIZE 32

typedef struct {
    ToviThreadId thread;
    // Copies, so that the item stays readable after its thread ended and its record was freed.
    char* app_id;
    char name[TOVI_THREAD_LIST_NAME_SIZE];
    ToviThreadPriority priority;
    uint32_t stack_address;   // lowest address of the task's stack
    uint32_t heap;            // bytes still held by traced allocations; 0 when not traced
    uint32_t stack_size;      // stack end lowered to 8, minus the start, plus 4
    uint32_t stack_min_free;  // bytes
    const char* state;
    float cpu;  // percent of the last interval
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;  // tick of the refresh that last saw the task
} ToviThreadListItem;

ToviThreadList* tovi_thread_list_alloc(void);
void tovi_thread_list_free(ToviThreadList* list);
size_t tovi_thread_list_size(ToviThreadList* list);
// In first-seen order.
ToviThreadListItem* tovi_thread_list_get_at(ToviThreadList* list, size_t index);
ToviThreadListItem* tovi_thread_list_get_or_insert(ToviThreadList* list, ToviThreadId thread);
// Computes the shares from the new total run time and drops the tasks not seen at this tick.
void tovi_thread_list_process(ToviThreadList* list, uint32_t runtime, uint32_t tick);
// Fraction (0 to 1) of the last interval spent in interrupt handlers; 0 after the first refresh.
float tovi_thread_list_get_isr_time(ToviThreadList* list);
// Name of an RTOS task state: "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid", "?".
const char* tovi_thread_state_name(uint32_t state);

#ifdef __cplusplus
}
#endif
