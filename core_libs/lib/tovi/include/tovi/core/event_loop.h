// The per-thread event loop (reactor) of the core runtime.
//
// A thread allocates one loop, subscribes the primitives it reads or writes (message queues, stream
// buffers, semaphores), allocates timers (event_loop_timer.h), sets a custom-event callback and runs the
// loop. Every callback runs in the owner thread. Other threads and interrupts reach a loop only through
// the primitives it watches (their link notifications), custom event bits and stop.
//
// The loop sleeps on task-notification index 2 of its owner, so one thread owns at most one live loop
// at a time: a second loop would share that index, and allocating it clears the first one's wakes.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <tovi/core/base.h>
#include <tovi/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bits the loop receives on its owner's notification index 2.
typedef enum {
    ToviEventLoopFlagEvent = (1u << 0),    // items are waiting
    ToviEventLoopFlagStop = (1u << 1),     // stop requested
    ToviEventLoopFlagTimer = (1u << 2),    // timer requests queued
    ToviEventLoopFlagPending = (1u << 3),  // pending callbacks queued
    ToviEventLoopFlagCustom = (1u << 4),   // custom bits set
    ToviEventLoopFlagAll = 0x1Fu,
} ToviEventLoopFlag;

#define TOVI_EVENT_LOOP_NOTIFY_INDEX 2u

typedef enum {
    ToviEventLoopStateStopped = 0,
    ToviEventLoopStateRunning = 1,
} ToviEventLoopState;

typedef struct ToviEventLoop ToviEventLoop;

// Called in the owner thread when a subscribed object becomes ready.
typedef void (*ToviEventLoopEventCallback)(ToviEventLoopObject object, void* context);

// Custom events: `events` are the bits accumulated since the callback last ran.
typedef void (*ToviEventLoopCustomCallback)(uint32_t events, void* context);

// The caller becomes the owner. The loop starts Stopped; the owner's notification index 2 is cleared.
ToviEventLoop* tovi_event_loop_alloc(void);

// Owner only, loop Stopped, no active timer and no waiting item. Queued timer requests are applied
// first. Subscriptions still present are removed (their primitives' links are cleared).
void tovi_event_loop_free(ToviEventLoop* loop);

// Owner only; returns when the loop is stopped. A stopped loop may be run again.
void tovi_event_loop_run(ToviEventLoop* loop);

// Any thread or interrupt.
void tovi_event_loop_stop(ToviEventLoop* loop);

// Owner only. `event` is exactly one direction (In or Out) plus any flags (Edge, Once).
void tovi_event_loop_object_subscribe(ToviEventLoop* loop, ToviEventLoopObject object,
                                      const ToviEventLoopContract* contract, ToviEventLoopEvent event,
                                      ToviEventLoopEventCallback callback, void* context);

typedef struct ToviMessageQueue ToviMessageQueue;
typedef struct ToviStreamBuffer ToviStreamBuffer;
typedef struct ToviSemaphore ToviSemaphore;

void tovi_event_loop_subscribe_message_queue(ToviEventLoop* loop, ToviMessageQueue* queue,
                                             ToviEventLoopEvent event, ToviEventLoopEventCallback callback,
                                             void* context);
void tovi_event_loop_subscribe_stream_buffer(ToviEventLoop* loop, ToviStreamBuffer* buffer,
                                             ToviEventLoopEvent event, ToviEventLoopEventCallback callback,
                                             void* context);
void tovi_event_loop_subscribe_semaphore(ToviEventLoop* loop, ToviSemaphore* semaphore,
                                         ToviEventLoopEvent event, ToviEventLoopEventCallback callback,
                                         void* context);

// Owner only, also from any callback of the loop, the object's own included.
void tovi_event_loop_unsubscribe(ToviEventLoop* loop, ToviEventLoopObject object);

// Owner only.
bool tovi_event_loop_is_subscribed(ToviEventLoop* loop, ToviEventLoopObject object);

// Owner only; replaces an earlier callback; bits already pending are delivered at the next step.
void tovi_event_loop_set_custom_event_callback(ToviEventLoop* loop, ToviEventLoopCustomCallback callback,
                                               void* context);

// Any thread or interrupt: ORs the bits in and wakes the loop.
void tovi_event_loop_set_custom_event(ToviEventLoop* loop, uint32_t events);

// Installed by run as the owner thread's signal callback (context: the loop). Exit stops the loop.
bool tovi_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif
