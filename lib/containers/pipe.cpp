// The byte pipe.
#include <containers/pipe.h>

#include <stdint.h>
#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/mutex.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/stream_buffer.h>
#include <tovi/core/thread.h>

// Longest single wait in pipe_send and pipe_receive. A receive on an empty buffer looks at the
// pipe state only when such a step ends with nothing, so it can notice a break about 100 ms late.
#define PIPE_STATE_CHECK_PERIOD_MS 100u

namespace {

// Owned by both sides together and released by the second pipe_free. Both counts go from 1 to 0 in
// the first pipe_free and never rise again; each side watches its own semaphore for that change.
struct PipeShared {
    ToviSemaphore* instance_count;       // Alice's; holds 1 while the pipe is open
    ToviSemaphore* bobs_instance_count;  // Bob's
    // Makes the two takes in pipe_free one step, so that two threads freeing their sides at once
    // agree on who was first.
    ToviMutex* state_transition;
};

}  // namespace

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    // The same buffer is the peer's receiving one, so the first side to be freed must leave both
    // buffers in place for the other.
    ToviStreamBuffer* sending;
    ToviStreamBuffer* receiving;
    ToviEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
};

namespace {

ToviSemaphore* own_instance_semaphore(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

PipeSide* side_alloc(PipeRole role, PipeShared* shared, ToviStreamBuffer* sending,
                     ToviStreamBuffer* receiving) {
    PipeSide* side = (PipeSide*)calloc(1, sizeof(PipeSide));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = tovi_ms_to_ticks(PIPE_STATE_CHECK_PERIOD_MS);
    return side;
}

void unsubscribe_if_subscribed(ToviEventLoop* loop, void* object) {
    if (tovi_event_loop_is_subscribed(loop, object)) tovi_event_loop_unsubscribe(loop, object);
}

// The loop gets the side as its context, and the user's context is read at call time, so
// pipe_set_callback_context also affects watches that are already set.
void pipe_receiving_buffer_callback(ToviEventLoopObject object, void* context) {
    PipeSide* side = (PipeSide*)context;
    tovi_assert(side);
    if (side->on_data_arrived) side->on_data_arrived(side, side->callback_context);
}

void pipe_sending_buffer_callback(ToviEventLoopObject object, void* context) {
    PipeSide* side = (PipeSide*)context;
    tovi_assert(side);
    if (side->on_space_freed) side->on_space_freed(side, side->callback_context);
}

void pipe_semaphore_callback(ToviEventLoopObject object, void* context) {
    PipeSide* side = (PipeSide*)context;
    tovi_assert(side);
    if (side->on_pipe_broken) side->on_pipe_broken(side, side->callback_context);
}

void pipe_stdout_cb(const char* data, size_t size, void* context) {
    tovi_assert(context);
    pipe_send((PipeSide*)context, data, size);
}

// Gives fewer than size bytes only after the pipe is broken; until then the reading thread waits
// for the full amount.
size_t pipe_stdin_cb(char* buffer, size_t size, ToviWait timeout, void* context) {
    tovi_assert(context);
    return pipe_receive((PipeSide*)context, buffer, size);
}

void check_callback_setter(PipeSide* side, ToviEventLoopEvent flags) {
    tovi_check(side);
    tovi_check(side->event_loop);
    tovi_check((flags & ToviEventLoopEventMask) == 0);
}

}  // namespace

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    PipeShared* shared = (PipeShared*)calloc(1, sizeof(PipeShared));
    shared->instance_count = tovi_semaphore_alloc(1, 1);
    shared->bobs_instance_count = tovi_semaphore_alloc(1, 1);
    shared->state_transition = tovi_mutex_alloc(ToviMutexTypeNormal);

    // Sized by the reader: with Bob's capacity 256 and Alice's 64, Alice can have up to 256 unread
    // bytes under way and Bob 64.
    ToviStreamBuffer* alice_to_bob = tovi_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    ToviStreamBuffer* bob_to_alice = tovi_stream_buffer_alloc(alice.capacity, alice.trigger_level);

    PipeSideBundle bundle;
    bundle.alices_side = side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice);
    bundle.bobs_side = side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob);
    return bundle;
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeState pipe_state(PipeSide* side) {
    tovi_check(side);
    // Alice's count can stand for both, because pipe_free takes the two together. The mutex is not
    // taken, so an Open answer can be outdated at once.
    return tovi_semaphore_get_count(side->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

void pipe_free(PipeSide* side) {
    tovi_check(side);
    // A loop still watching would keep pointers to the side and its buffers after they are gone.
    tovi_check(side->event_loop == NULL);
    PipeShared* shared = side->shared;

    tovi_check(tovi_mutex_acquire(shared->state_transition, ToviWaitForever) == ToviStatusOk);
    // Tries without waiting. The first side finds 1 and 1 and takes both to 0, which marks the
    // pipe broken and triggers the peer's watch; the second finds 0 and 0 and goes to the else
    // branch. A mixed result would break the rule that both change together.
    bool alice_taken = tovi_semaphore_acquire(shared->instance_count, 0) == ToviStatusOk;
    bool bob_taken = tovi_semaphore_acquire(shared->bobs_instance_count, 0) == ToviStatusOk;
    tovi_check(alice_taken == bob_taken);

    if (alice_taken) {
        // First side to go: the peer keeps the shared parts and now reads Broken. What it sent and we
        // never read is dropped, which also wakes a send of the peer that waits for room, so that it
        // sees the break now and not at the end of its wait.
        // The buffers stay while the mutex is held: the peer frees them only after taking it.
        uint8_t scratch[64];
        while (tovi_stream_buffer_receive(side->receiving, scratch, sizeof(scratch), 0) != 0) {
        }
        // From here on the peer may free the shared part and the buffers, so after this line only
        // the side itself is touched.
        tovi_check(tovi_mutex_release(shared->state_transition) == ToviStatusOk);
    } else {
        // Second side: the peer is gone, so nobody else can take the mutex any more. Give it back before
        // deleting it, so that its holder's priority bookkeeping unwinds.
        tovi_stream_buffer_free(side->sending);
        tovi_stream_buffer_free(side->receiving);
        tovi_semaphore_free(shared->instance_count);
        tovi_semaphore_free(shared->bobs_instance_count);
        tovi_check(tovi_mutex_release(shared->state_transition) == ToviStatusOk);
        tovi_mutex_free(shared->state_transition);
        free(shared);
    }
    free(side);
}

size_t pipe_send(PipeSide* side, const void* data, size_t length) {
    tovi_check(side);
    const uint8_t* bytes = (const uint8_t*)data;
    size_t sent = 0;
    while (sent < length) {
        // Nobody reads a broken pipe any more: the write fails at once rather than waiting for room
        // that never comes, so a writer with much left to say ends as fast as it would with a reader.
        if (pipe_state(side) == PipeStateBroken) break;
        // Adds what fit in this step, perhaps 0 when no room came up in time; the bounded wait
        // leads back to the state test above.
        sent += tovi_stream_buffer_send(side->sending, bytes + sent, length - sent, side->state_check_period);
    }
    return sent;
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
    tovi_check(side);
    uint8_t* bytes = (uint8_t*)data;
    size_t received = 0;
    while (received < length) {
        size_t step = tovi_stream_buffer_receive(side->receiving, bytes + received, length - received,
                                                 side->state_check_period);
        // The receive comes first and the state counts only after an empty step, so leftovers are
        // delivered: asking for 10 with 4 left in a broken pipe gives steps of 4 and 0 and returns
        // 4. An empty step on an open pipe just waits again.
        if (step == 0 && pipe_state(side) == PipeStateBroken) break;
        received += step;
    }
    return received;
}

size_t pipe_try_send(PipeSide* side, const void* data, size_t length) {
    tovi_check(side);
    return tovi_stream_buffer_send(side->sending, data, length, 0);
}

size_t pipe_bytes_available(PipeSide* side) {
    tovi_check(side);
    return tovi_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
    tovi_check(side);
    return tovi_stream_buffer_spaces_available(side->sending);
}

// Both callbacks keep the side's pointer, so it must outlive its use by the thread. Output then
// blocks while the buffer is full and the pipe open.
void pipe_install_as_stdio(PipeSide* side) {
    tovi_check(side);
    tovi_thread_set_stdout_callback(pipe_stdout_cb, side);
    tovi_thread_set_stdin_callback(pipe_stdin_cb, side);
}

void pipe_attach_to_event_loop(PipeSide* side, ToviEventLoop* loop) {
    tovi_check(side);
    tovi_check(loop);
    tovi_check(side->event_loop == NULL);
    side->event_loop = loop;
}

// The callback pointers stay, but attaching again does not subscribe them: each must be set anew.
void pipe_detach_from_event_loop(PipeSide* side) {
    tovi_check(side);
    tovi_check(side->event_loop);
    unsubscribe_if_subscribed(side->event_loop, side->receiving);
    unsubscribe_if_subscribed(side->event_loop, side->sending);
    unsubscribe_if_subscribed(side->event_loop, own_instance_semaphore(side));
    side->event_loop = NULL;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
    tovi_check(side);
    side->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback,
                                    ToviEventLoopEvent flags) {
    check_callback_setter(side, flags);
    // An older watch goes first, so that a second call replaces it with the new flags rather than
    // adding another on the same buffer.
    unsubscribe_if_subscribed(side->event_loop, side->receiving);
    side->on_data_arrived = callback;
    if (callback) {
        tovi_event_loop_subscribe_stream_buffer(side->event_loop, side->receiving,
                                                (ToviEventLoopEvent)(ToviEventLoopEventIn | flags),
                                                pipe_receiving_buffer_callback, side);
    }
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback,
                                   ToviEventLoopEvent flags) {
    check_callback_setter(side, flags);
    unsubscribe_if_subscribed(side->event_loop, side->sending);
    side->on_space_freed = callback;
    if (callback) {
        // On the sending buffer Out means room to write, which the peer makes by reading.
        tovi_event_loop_subscribe_stream_buffer(side->event_loop, side->sending,
                                                (ToviEventLoopEvent)(ToviEventLoopEventOut | flags),
                                                pipe_sending_buffer_callback, side);
    }
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, ToviEventLoopEvent flags) {
    check_callback_setter(side, flags);
    ToviSemaphore* semaphore = own_instance_semaphore(side);
    unsubscribe_if_subscribed(side->event_loop, semaphore);
    side->on_pipe_broken = callback;
    if (callback) {
        // Out on a semaphore means it has room for a release. At 1 of 1 it has none; the first
        // pipe_free takes it to 0, so the event becomes ready when the pipe breaks.
        tovi_event_loop_subscribe_semaphore(side->event_loop, semaphore,
                                            (ToviEventLoopEvent)(ToviEventLoopEventOut | flags),
                                            pipe_semaphore_callback, side);
    }
}
