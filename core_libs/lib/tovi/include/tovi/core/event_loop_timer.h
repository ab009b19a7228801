// Timers of an event loop: their callbacks run in the loop's owner thread between the loop's other work.
//
// Every operation belongs to the owner thread. Start, stop and free only queue a request; the loop
// applies it at its next step, and always before it fires a timer (a timer already due when a callback
// stopped it does not fire), so a timer may be started, stopped or freed from any callback of its
// loop, its own included. Time is the RTOS tick (1 ms), in unsigned 32-bit arithmetic, so the counter's
// wrap-around needs no handling.
//
// The loop also carries an optional periodic tick, called when no timer fired in an iteration.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <tovi/core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviEventLoopTimerTypeOnce = 0,
    ToviEventLoopTimerTypePeriodic = 1,
} ToviEventLoopTimerType;

typedef void (*ToviEventLoopTimerCallback)(void* context);

typedef struct ToviEventLoopTimer ToviEventLoopTimer;

// An inactive timer with no request.
ToviEventLoopTimer* tovi_event_loop_timer_alloc(ToviEventLoop* loop, ToviEventLoopTimerCallback callback,
                                                ToviEventLoopTimerType type, void* context);

// Queues Free: the record is released when the loop processes the request; no request may follow.
void tovi_event_loop_timer_free(ToviEventLoopTimer* timer);

// Queues Start with `interval` ticks (a running timer restarts with the new interval). A periodic timer
// needs at least one tick.
void tovi_event_loop_timer_start(ToviEventLoopTimer* timer, uint32_t interval);

// Queues Stop; stopping an inactive timer is harmless.
void tovi_event_loop_timer_stop(ToviEventLoopTimer* timer);

// The state after the last processed request: a start not yet processed still reads false.
bool tovi_event_loop_timer_is_running(ToviEventLoopTimer* timer);

typedef void (*ToviEventLoopTickCallback)(void* context);

// Owner only, loop Stopped: sets (or, with a NULL callback, removes) the loop's tick. It fires every
// `interval` ticks (at least 1) counted from the start of run, keeping its phase.
void tovi_event_loop_tick_set(ToviEventLoop* loop, uint32_t interval, ToviEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
