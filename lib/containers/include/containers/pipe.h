// The byte pipe: a bidirectional in-memory byte channel between two threads, made of two stream
// buffers, one per direction. Its two ends (sides) have the roles Alice and Bob.
//
// A side can be a thread's standard input and output, can be watched by an event loop for arriving data
// and for a broken pipe, and notices when the other side has been freed. Each direction has one writing
// and one reading thread at a time. The two sides may be freed in either order, from different threads.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <tovi/core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,  // the other side has been freed
} PipeState;

// The size and trigger level of the stream buffer that a side receives from.
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* side, void* context);

// The buffer from Alice to Bob is made with Bob's settings, the one from Bob to Alice with Alice's.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

// Open until the first side is freed; the same answer for both sides.
PipeState pipe_state(PipeSide* side);

// The side must be detached from its event loop. The second side's free releases the shared parts.
void pipe_free(PipeSide* side);

// Move all `length` bytes, in steps of the state-check period. They block without limit on an open pipe
// whose peer neither reads nor writes. Return the bytes moved. A send into a broken pipe moves nothing
// and returns at once (a send that waits for room when the peer goes is woken by the peer's free); a
// receive from a broken pipe takes what is left and stops at a step that moved nothing.
size_t pipe_send(PipeSide* side, const void* data, size_t length);
size_t pipe_receive(PipeSide* side, void* data, size_t length);

// Copies what fits into the side's sending buffer without waiting (also with the pipe broken) and
// returns the bytes moved. For writers that must never block, such as log handlers.
size_t pipe_try_send(PipeSide* side, const void* data, size_t length);

size_t pipe_bytes_available(PipeSide* side);
size_t pipe_spaces_available(PipeSide* side);

// Makes the side the calling thread's standard output and input.
void pipe_install_as_stdio(PipeSide* side);

// Binds the side to a loop, and unbinds it (removing every watch the loop holds on the side). The
// callback setters and these two belong to the loop's owner thread.
void pipe_attach_to_event_loop(PipeSide* side, ToviEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* side);

void pipe_set_callback_context(PipeSide* side, void* context);

// `flags` are event-loop flags only (Edge, Once), never a direction. A NULL callback removes the watch.
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback,
                                    ToviEventLoopEvent flags);

// Watches the side's sending buffer for free room: level-triggered, the callback runs at every loop
// step while there is room (and at once when there is); with ToviEventLoopEventFlagEdge when the other
// side has read. A NULL callback removes the watch.
void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback,
                                   ToviEventLoopEvent flags);

// Level-triggered, the callback runs at every loop step while the pipe is broken (and at once when it
// is already broken); with ToviEventLoopEventFlagEdge it runs once.
void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, ToviEventLoopEvent flags);

#ifdef __cplusplus
}
#endif
