// Message queue: a FIFO of fixed-size items copied by value, over an RTOS queue with static memory.
//
// The queue, its event-loop link and the item storage are one heap block. Every successful put
// notifies the link In, every successful get and every reset notify it Out, so an event loop can watch
// the queue. "Interrupt context" here means an exception handler or masked interrupts: there only
// timeout 0 is accepted.
#pragma once

#include <stdint.h>

#include <tovi/core/base.h>
#include <tovi/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviMessageQueue ToviMessageQueue;

// Crash in interrupt context, for a 0 argument, or when the storage does not fit one heap request.
ToviMessageQueue* tovi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Crash in interrupt context or while an event loop watches the queue; queued items are dropped.
void tovi_message_queue_free(ToviMessageQueue* queue);

ToviStatus tovi_message_queue_put(ToviMessageQueue* queue, const void* msg_ptr, ToviWait timeout);
ToviStatus tovi_message_queue_get(ToviMessageQueue* queue, void* msg_ptr, ToviWait timeout);
uint32_t tovi_message_queue_get_count(ToviMessageQueue* queue);
uint32_t tovi_message_queue_get_space(ToviMessageQueue* queue);
// ToviStatusErrorISR in interrupt context.
ToviStatus tovi_message_queue_reset(ToviMessageQueue* queue);

// The queue's link, for the event loop's contract.
ToviEventLoopLink* tovi_message_queue_get_event_loop_link(ToviMessageQueue* queue);

// In: items waiting; Out: free slots.
extern const ToviEventLoopContract tovi_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
