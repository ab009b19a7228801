// Message queue over an RTOS static queue (see message_queue.h).
#include <tovi/core/message_queue.h>

#include <stdlib.h>

#include <FreeRTOS.h>
#include <queue.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>

// One block holds the RTOS queue, the event loop link and the message bytes, so a single free
// releases them all. The storage array has no size of its own: tovi_message_queue_alloc adds the
// room for the messages behind the struct.
struct ToviMessageQueue {
    StaticQueue_t container;  // first: the block is the RTOS handle
    ToviEventLoopLink event_loop_link;
    uint8_t storage[];
};

static QueueHandle_t handle_of(ToviMessageQueue* queue) {
    return (QueueHandle_t)&queue->container;
}

ToviMessageQueue* tovi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(msg_count > 0 && msg_size > 0);
    // A wrapped product would give a small block that the queue then overruns.
    const uint64_t storage = (uint64_t)msg_count * msg_size;
    // The product is taken in 64 bits: 65536 messages of 65536 bytes give 4294967296, which 32
    // bits would wrap to 0. The limit also leaves room for the struct, so the sum passed to malloc
    // fits in 32 bits as well.
    tovi_check(storage <= UINT32_MAX - sizeof(ToviMessageQueue));

    ToviMessageQueue* queue = (ToviMessageQueue*)malloc(sizeof(ToviMessageQueue) + (size_t)storage);
    QueueHandle_t handle = xQueueCreateStatic(msg_count, msg_size, queue->storage, &queue->container);
    // The static create returns the address of the container it was given, or NULL if it fails.
    tovi_check(handle == handle_of(queue));
    return queue;
}

void tovi_message_queue_free(ToviMessageQueue* queue) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(queue);
    tovi_check(queue->event_loop_link.item_in == NULL && queue->event_loop_link.item_out == NULL);
    // For a statically created queue the RTOS delete does not release the memory, so free does. It
    // must come second, because the RTOS object lives inside the block.
    vQueueDelete(handle_of(queue));
    free(queue);
}

// Shared by put and get: the status of a failed transfer depends on the timeout only.
static ToviStatus failed(ToviWait timeout) {
    return timeout == 0 ? ToviStatusErrorResource : ToviStatusErrorTimeout;
}

// Put and get differ only in direction: the kernel call and the event the link is told of.
enum class Direction { Put, Get };

// A NULL message gives an error status, while a NULL queue fails the check. The link is told only
// after a transfer that succeeded: a put reports In, since there is now something to read, and a
// get reports Out, since a slot came free.
static ToviStatus transfer(ToviMessageQueue* queue, void* msg_ptr, ToviWait timeout, Direction direction) {
    tovi_check(queue);
    if (msg_ptr == NULL) return ToviStatusErrorParameter;
    bool put = direction == Direction::Put;
    ToviEventLoopEvent event = put ? ToviEventLoopEventIn : ToviEventLoopEventOut;

    if (tovi_kernel_is_irq_or_masked()) {
        // Code in an interrupt or with interrupts masked cannot block, so only a timeout of 0 is
        // accepted, and a full or empty queue gives ToviStatusErrorResource at once.
        if (timeout != 0) return ToviStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        ToviStatus status = ToviStatusErrorResource;
        BaseType_t done = put ? xQueueSendToBackFromISR(handle_of(queue), msg_ptr, &woken)
                              : xQueueReceiveFromISR(handle_of(queue), msg_ptr, &woken);
        if (done == pdTRUE) {
            tovi_event_loop_link_notify(&queue->event_loop_link, event);
            status = ToviStatusOk;
        }
        portYIELD_FROM_ISR(woken);
        return status;
    }

    BaseType_t done = put ? xQueueSendToBack(handle_of(queue), msg_ptr, timeout)
                          : xQueueReceive(handle_of(queue), msg_ptr, timeout);
    if (done != pdTRUE) return failed(timeout);
    tovi_event_loop_link_notify(&queue->event_loop_link, event);
    return ToviStatusOk;
}

ToviStatus tovi_message_queue_put(ToviMessageQueue* queue, const void* msg_ptr, ToviWait timeout) {
    // The cast only lets both directions share one parameter type; the send calls just read the
    // message.
    return transfer(queue, const_cast<void*>(msg_ptr), timeout, Direction::Put);
}

ToviStatus tovi_message_queue_get(ToviMessageQueue* queue, void* msg_ptr, ToviWait timeout) {
    return transfer(queue, msg_ptr, timeout, Direction::Get);
}

uint32_t tovi_message_queue_get_count(ToviMessageQueue* queue) {
    tovi_check(queue);
    if (tovi_kernel_is_irq_or_masked()) return (uint32_t)uxQueueMessagesWaitingFromISR(handle_of(queue));
    return (uint32_t)uxQueueMessagesWaiting(handle_of(queue));
}

uint32_t tovi_message_queue_get_space(ToviMessageQueue* queue) {
    tovi_check(queue);
    if (tovi_kernel_is_irq_or_masked()) {
        // The RTOS has no interrupt-safe form of this query: hold off the interrupts that may call it.
        __ToviCriticalInfo info = __tovi_critical_enter();
        uint32_t space = (uint32_t)uxQueueSpacesAvailable(handle_of(queue));
        __tovi_critical_exit(info);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable(handle_of(queue));
}

ToviStatus tovi_message_queue_reset(ToviMessageQueue* queue) {
    tovi_check(queue);
    if (tovi_kernel_is_irq_or_masked()) return ToviStatusErrorISR;
    xQueueReset(handle_of(queue));
    // An emptied queue has space again, so the link gets the same event as after a get.
    tovi_event_loop_link_notify(&queue->event_loop_link, ToviEventLoopEventOut);
    return ToviStatusOk;
}

ToviEventLoopLink* tovi_message_queue_get_event_loop_link(ToviMessageQueue* queue) {
    tovi_assert(queue);
    return &queue->event_loop_link;
}

static ToviEventLoopLink* contract_get_link(void* object) {
    return tovi_message_queue_get_event_loop_link((ToviMessageQueue*)object);
}

// Levels match the events sent by transfer: with 8 slots and 3 messages waiting, In sees a count
// of 3 and Out a space of 5, so both are ready. The event is compared for equality, so a value
// other than these two crashes.
static bool contract_get_level(void* object, ToviEventLoopEvent event) {
    tovi_assert(object);
    ToviMessageQueue* queue = (ToviMessageQueue*)object;
    if (event == ToviEventLoopEventIn) return tovi_message_queue_get_count(queue) > 0;
    if (event == ToviEventLoopEventOut) return tovi_message_queue_get_space(queue) > 0;
    tovi_crash(TOVI_CRASH_KIND_FATAL);
}

const ToviEventLoopContract tovi_message_queue_event_loop_contract = {
    .get_link = contract_get_link,
    .get_level = contract_get_level,
};
