// Stream buffer over an RTOS static stream buffer (see stream_buffer.h).
#include <tovi/core/stream_buffer.h>

#include <stdint.h>
#include <stdlib.h>

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <stream_buffer.h>

#include <tovi/core/check.h>

struct ToviStreamBuffer {
    StaticStreamBuffer_t container;  // first: the block is the RTOS handle
    ToviEventLoopLink event_loop_link;
    size_t trigger_level;  // a send notifies In only from this level on
    uint8_t buffer[];      // size + 1 bytes: the RTOS keeps one free
};

static StreamBufferHandle_t handle_of(ToviStreamBuffer* buffer) {
    return (StreamBufferHandle_t)&buffer->container;
}

// Stream buffers test for an exception handler only, not for masked interrupts.
static bool in_isr(void) {
    return __get_IPSR() != 0;
}

ToviStreamBuffer* tovi_stream_buffer_alloc(size_t size, size_t trigger_level) {
    tovi_check(size > 0);
    tovi_check(size < SIZE_MAX - sizeof(ToviStreamBuffer) - 1);
    if (trigger_level == 0) trigger_level = 1;

    ToviStreamBuffer* buffer = (ToviStreamBuffer*)malloc(sizeof(ToviStreamBuffer) + size + 1);
    buffer->trigger_level = trigger_level;
    // The RTOS takes any length of one byte or more (here at least 2) and refuses a trigger level
    // above the length.
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size + 1, trigger_level, buffer->buffer, &buffer->container);
    tovi_check(handle == handle_of(buffer));
    // The RTOS accepts a trigger of size + 1, which the stored bytes can never reach: a reader would
    // wake only by timeout and an event loop would never see the data.
    tovi_check(trigger_level <= size);
    return buffer;
}

void tovi_stream_buffer_free(ToviStreamBuffer* buffer) {
    tovi_check(buffer);
    tovi_check(buffer->event_loop_link.item_in == NULL && buffer->event_loop_link.item_out == NULL);
    vStreamBufferDelete(handle_of(buffer));
    free(buffer);
}

size_t tovi_stream_buffer_send(ToviStreamBuffer* buffer, const void* data, size_t length, ToviWait timeout) {
    tovi_check(buffer);
    StreamBufferHandle_t handle = handle_of(buffer);
    const bool isr = in_isr();
    BaseType_t woken = pdFALSE;
    size_t sent = isr ? xStreamBufferSendFromISR(handle, data, length, &woken)
                      : xStreamBufferSend(handle, data, length, timeout);
    if (sent > 0 && xStreamBufferBytesAvailable(handle) >= buffer->trigger_level) {
        tovi_event_loop_link_notify(&buffer->event_loop_link, ToviEventLoopEventIn);
    }
    if (isr) portYIELD_FROM_ISR(woken);
    return sent;
}

size_t tovi_stream_buffer_receive(ToviStreamBuffer* buffer, void* data, size_t length, ToviWait timeout) {
    tovi_check(buffer);
    StreamBufferHandle_t handle = handle_of(buffer);
    const bool isr = in_isr();
    BaseType_t woken = pdFALSE;
    size_t received = isr ? xStreamBufferReceiveFromISR(handle, data, length, &woken)
                          : xStreamBufferReceive(handle, data, length, timeout);
    if (received > 0) tovi_event_loop_link_notify(&buffer->event_loop_link, ToviEventLoopEventOut);
    if (isr) portYIELD_FROM_ISR(woken);
    return received;
}

size_t tovi_stream_buffer_bytes_available(ToviStreamBuffer* buffer) {
    tovi_check(buffer);
    return xStreamBufferBytesAvailable(handle_of(buffer));
}

size_t tovi_stream_buffer_spaces_available(ToviStreamBuffer* buffer) {
    tovi_check(buffer);
    return xStreamBufferSpacesAvailable(handle_of(buffer));
}

ToviEventLoopLink* tovi_stream_buffer_get_event_loop_link(ToviStreamBuffer* buffer) {
    tovi_assert(buffer);
    return &buffer->event_loop_link;
}

static ToviEventLoopLink* contract_get_link(void* object) {
    return tovi_stream_buffer_get_event_loop_link((ToviStreamBuffer*)object);
}

static bool contract_get_level(void* object, ToviEventLoopEvent event) {
    tovi_assert(object);
    ToviStreamBuffer* buffer = (ToviStreamBuffer*)object;
    if (event == ToviEventLoopEventIn) return tovi_stream_buffer_bytes_available(buffer) > 0;
    if (event == ToviEventLoopEventOut) return tovi_stream_buffer_spaces_available(buffer) > 0;
    tovi_crash(TOVI_CRASH_KIND_FATAL);
}

const ToviEventLoopContract tovi_stream_buffer_event_loop_contract = {
    .get_link = contract_get_link,
    .get_level = contract_get_level,
};
