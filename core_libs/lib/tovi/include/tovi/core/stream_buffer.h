// Stream buffer: a byte stream with a trigger level, over an RTOS stream buffer with static memory.
//
// The RTOS buffer, its event-loop link and the storage are one heap block. A buffer of size n holds
// exactly n bytes (the RTOS keeps one byte of its n + 1 free). A reader blocked on the empty buffer
// wakes when the trigger level is reached, and a send notifies the link In only then; any read notifies
// it Out. One writer and one reader at a time.
#pragma once

#include <stddef.h>

#include <tovi/core/base.h>
#include <tovi/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviStreamBuffer ToviStreamBuffer;

// size must be at least 4; a trigger level of 0 counts as 1 and must be reachable (at most size).
ToviStreamBuffer* tovi_stream_buffer_alloc(size_t size, size_t trigger_level);
// Crash while an event loop watches the buffer.
void tovi_stream_buffer_free(ToviStreamBuffer* buffer);

// From a thread waits up to the timeout for room for all the bytes, then writes what fits; from an
// interrupt never waits. Returns the count written.
size_t tovi_stream_buffer_send(ToviStreamBuffer* buffer, const void* data, size_t length, ToviWait timeout);
// From a thread waits up to the timeout while the buffer is empty. Returns the count read.
size_t tovi_stream_buffer_receive(ToviStreamBuffer* buffer, void* data, size_t length, ToviWait timeout);
size_t tovi_stream_buffer_bytes_available(ToviStreamBuffer* buffer);
size_t tovi_stream_buffer_spaces_available(ToviStreamBuffer* buffer);

ToviEventLoopLink* tovi_stream_buffer_get_event_loop_link(ToviStreamBuffer* buffer);

// In: bytes stored (not the trigger level); Out: free bytes.
extern const ToviEventLoopContract tovi_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
