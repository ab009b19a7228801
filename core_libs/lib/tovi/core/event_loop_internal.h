// Internals shared by the event loop and its timers; not for other modules.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tovi/containers/dict.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/event_loop_timer.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>

// The critical section of the loop's shared state, for one scope.
struct ToviEventLoopCritical {
    __ToviCriticalInfo info;
    ToviEventLoopCritical() : info(__tovi_critical_enter()) {}
    ~ToviEventLoopCritical() { __tovi_critical_exit(info); }
    ToviEventLoopCritical(const ToviEventLoopCritical&) = delete;
    ToviEventLoopCritical& operator=(const ToviEventLoopCritical&) = delete;
};

// An intrusive doubly linked list. A node is in no list while both links are NULL and it is not the
// list's only node, so insertions and removals never allocate (they run inside critical sections).
struct ToviEventLoopListNode {
    ToviEventLoopListNode* next;
    ToviEventLoopListNode* prev;
};

struct ToviEventLoopList {
    ToviEventLoopListNode* first;
    ToviEventLoopListNode* last;
};

static inline bool tovi_event_loop_list_is_empty(const ToviEventLoopList* list) {
    return list->first == NULL;
}

static inline bool tovi_event_loop_list_contains(const ToviEventLoopList* list,
                                                 const ToviEventLoopListNode* node) {
    return node->next != NULL || node->prev != NULL || list->first == node;
}

// Inserts `node` after `position`, or at the front when `position` is NULL.
static inline void tovi_event_loop_list_insert_after(ToviEventLoopList* list, ToviEventLoopListNode* position,
                                                     ToviEventLoopListNode* node) {
    node->prev = position;
    node->next = position ? position->next : list->first;
    if (node->next) {
        node->next->prev = node;
    } else {
        list->last = node;
    }
    if (position) {
        position->next = node;
    } else {
        list->first = node;
    }
}

static inline void tovi_event_loop_list_push_back(ToviEventLoopList* list, ToviEventLoopListNode* node) {
    tovi_event_loop_list_insert_after(list, list->last, node);
}

static inline void tovi_event_loop_list_remove(ToviEventLoopList* list, ToviEventLoopListNode* node) {
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        list->first = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        list->last = node->prev;
    }
    node->next = NULL;
    node->prev = NULL;
}

static inline ToviEventLoopListNode* tovi_event_loop_list_pop_front(ToviEventLoopList* list) {
    ToviEventLoopListNode* node = list->first;
    if (node) tovi_event_loop_list_remove(list, node);
    return node;
}

#define TOVI_EVENT_LOOP_CONTAINER(node, type, member) ((type*)((char*)(node)-offsetof(type, member)))

struct ToviEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    ToviEventLoopTickCallback callback;
    void* callback_context;
};

struct ToviEventLoopCustom {
    uint32_t events;
    ToviEventLoopCustomCallback callback;
    void* context;
};

typedef void (*ToviEventLoopPendingCallback)(void* context);

struct ToviEventLoopPendingQueueItem {
    ToviEventLoopPendingCallback callback;
    void* context;
    ToviEventLoopListNode node;
};

// A subscription: one heap block per subscribed object.
struct ToviEventLoopItem {
    ToviEventLoop* owner;  // NULL once unsubscribed during its own callback: released after it returns
    ToviEventLoopEvent event;
    ToviEventLoopObject object;
    const ToviEventLoopContract* contract;
    ToviEventLoopEventCallback callback;
    void* callback_context;
    ToviEventLoopListNode node;  // in the owner's waiting list
};

struct ToviEventLoop {
    ToviThreadId thread_id;
    volatile ToviEventLoopState state;
    ToviEventLoopItem* volatile current_item;
    ToviDictPtr* tree;  // object -> item; touched by the owner thread only
    ToviEventLoopList waiting_list;
    ToviEventLoopList timer_list;
    ToviEventLoopList timer_queue;
    ToviEventLoopList pending_queue;
    ToviEventLoopTick tick;
    ToviEventLoopCustom custom;
};

// Wakes the loop's owner with `flags` on notification index 2, from any context.
void tovi_event_loop_raise(ToviEventLoop* loop, uint32_t flags);

// Crashes unless the loop exists and the caller is its owner thread.
void tovi_event_loop_check_owner(const ToviEventLoop* loop);

// Timer side of the loop (event_loop_timer.cpp).
void tovi_event_loop_process_timer_requests(ToviEventLoop* loop);
uint32_t tovi_event_loop_get_timer_wait(ToviEventLoop* loop);
bool tovi_event_loop_process_expired_timer(ToviEventLoop* loop);
void tovi_event_loop_tick_init(ToviEventLoop* loop);
uint32_t tovi_event_loop_get_tick_wait(ToviEventLoop* loop);
void tovi_event_loop_process_tick(ToviEventLoop* loop);
