// The link between a waitable primitive and the event loop that watches it. Every primitive embeds a
// ToviEventLoopLink and notifies it after each successful change of its state; an event loop fills
// the link's slots when it subscribes to the primitive.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One direction plus optional flags. Without the Edge flag a subscription is level-triggered.
typedef enum {
    ToviEventLoopEventIn = 1,   // the object can be read: items, bytes or count available
    ToviEventLoopEventOut = 2,  // the object can be written: room available
    ToviEventLoopEventMask = 3,
    ToviEventLoopEventFlagEdge = 4,
    ToviEventLoopEventFlagOnce = 8,
    ToviEventLoopEventFlagMask = 0xFFFFFFFCu,
} ToviEventLoopEvent;

// One subscription of an event loop.
typedef struct ToviEventLoopItem ToviEventLoopItem;

// The subscriptions watching a primitive, at most one per direction in the whole system.
typedef struct {
    ToviEventLoopItem* item_in;
    ToviEventLoopItem* item_out;
} ToviEventLoopLink;

// Any primitive with a link.
typedef void* ToviEventLoopObject;

// How an event loop reaches a kind of primitive: one constant instance per kind.
typedef struct {
    ToviEventLoopLink* (*get_link)(ToviEventLoopObject object);
    // Asked with exactly In or Out: whether the object is readable or writable now.
    bool (*get_level)(ToviEventLoopObject object, ToviEventLoopEvent event);
} ToviEventLoopContract;

// Called by a primitive after a successful change: In after it became more readable, Out after it
// became more writable. From any thread or interrupt.
void tovi_event_loop_link_notify(ToviEventLoopLink* link, ToviEventLoopEvent event);

#ifdef __cplusplus
}
#endif
