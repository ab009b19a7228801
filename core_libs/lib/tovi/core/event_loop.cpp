// The event loop: subscriptions, link notifications, the waiting list, custom events and run.
#include <tovi/core/event_loop.h>

#include <stdlib.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tovi/core/check.h>
#include <tovi/core/event_loop_internal.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/stream_buffer.h>
#include <tovi/core/thread.h>

#define TAG "ToviEventLoop"

namespace {

// Tells process_one_item what to do with an item after its turn: leave it alone, queue it again,
// or free it because it was unsubscribed while running.
enum ToviEventLoopProcessStatus {
    ToviEventLoopProcessStatusComplete = 0,
    ToviEventLoopProcessStatusIncomplete = 1,
    ToviEventLoopProcessStatusFreeLater = 2,
};

// Strips the Once and Edge flags, so the rest can be compared with In or Out.
ToviEventLoopEvent direction_of(ToviEventLoopEvent event) {
    return (ToviEventLoopEvent)(event & ToviEventLoopEventMask);
}

// The link slot that watches `event`'s direction; any direction but exactly In or Out is fatal.
ToviEventLoopItem** link_slot(ToviEventLoopLink* link, ToviEventLoopEvent event) {
    switch (direction_of(event)) {
        case ToviEventLoopEventIn:
            return &link->item_in;
        case ToviEventLoopEventOut:
            return &link->item_out;
        default:
            tovi_crash(NULL);
    }
}

// The map from object to item: only the owner thread touches it, so it needs no critical section
// (and may allocate).
ToviEventLoopItem* item_map_find(ToviDictPtr* tree, ToviEventLoopObject object) {
    // The dictionary stores item pointers as its values, so a lookup yields the address of a
    // pointer.
    ToviEventLoopItem** value = (ToviEventLoopItem**)tovi_dict_ptr_get(tree, object);
    return value ? *value : NULL;
}

void item_map_insert(ToviDictPtr* tree, ToviEventLoopObject object, ToviEventLoopItem* item) {
    tovi_dict_ptr_set(tree, object, &item);
}

ToviEventLoopItem* item_map_take(ToviDictPtr* tree, ToviEventLoopObject object) {
    ToviEventLoopItem* item = item_map_find(tree, object);
    if (item) tovi_dict_ptr_remove(tree, object);
    return item;
}

// Starts a new iteration on each call, because the entry just found is removed. Calling it until
// it returns NULL empties the map.
ToviEventLoopItem* item_map_take_any(ToviDictPtr* tree) {
    ToviDictPtrIt it = {};
    if (!tovi_dict_ptr_next(tree, &it)) return NULL;
    return item_map_take(tree, (ToviEventLoopObject)it.key);
}

ToviEventLoopItem* item_of(ToviEventLoopListNode* node) {
    return node ? TOVI_EVENT_LOOP_CONTAINER(node, ToviEventLoopItem, node) : NULL;
}

// Inside a critical section: queues the item once and wakes its owner.
void item_notify(ToviEventLoopItem* item) {
    tovi_assert(item->owner);
    ToviEventLoop* loop = item->owner;
    // Notifications merge while the item waits: three of them before the loop gets to it leave one
    // entry and lead to one turn.
    if (!tovi_event_loop_list_contains(&loop->waiting_list, &item->node)) {
        tovi_event_loop_list_push_back(&loop->waiting_list, &item->node);
    }
    tovi_event_loop_raise(loop, ToviEventLoopFlagEvent);
}

void item_free(ToviEventLoop* loop, ToviEventLoopItem* item) {
    tovi_assert(!tovi_event_loop_list_contains(&loop->waiting_list, &item->node));
    free(item);
}

// Owner thread, inside a critical section: detaches the item from its primitive and from the waiting
// list. Returns true when the caller must free it now (it is not the running item).
bool item_detach(ToviEventLoop* loop, ToviEventLoopItem* item) {
    // Asks the object for its link, so the object must still exist when it is unsubscribed.
    ToviEventLoopItem** slot = link_slot(item->contract->get_link(item->object), item->event);
    tovi_check(*slot == item);
    *slot = NULL;
    if (tovi_event_loop_list_contains(&loop->waiting_list, &item->node)) {
        tovi_event_loop_list_remove(&loop->waiting_list, &item->node);
    }
    // item_process still reads the running item after its callback returns, so it cannot be freed
    // here. The null owner marks it, and process_one_item frees it afterwards.
    if (loop->current_item == item) {
        item->owner = NULL;
        return false;
    }
    return true;
}

ToviEventLoopProcessStatus item_process(ToviEventLoop* loop, ToviEventLoopItem* item) {
    ToviEventLoopProcessStatus status = ToviEventLoopProcessStatusComplete;
    // Must be set before the Once unsubscribe below, or item_detach would have the item freed
    // while it is still in use.
    loop->current_item = item;
    if (item->event & ToviEventLoopEventFlagOnce) {
        // Unsubscribing before the callback empties the map entry and the link slot, so the
        // callback may subscribe the same object again; that creates a separate item.
        tovi_event_loop_unsubscribe(loop, item->object);
    }
    // Edge items get their callback without a level check and are not queued again for leftover
    // data, so one call may stand for several notifications.
    if (item->event & ToviEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else {
        ToviEventLoopEvent direction = direction_of(item->event);
        // The level may have changed since the notification, for instance when another thread took
        // the data first; the callback is then skipped.
        if (item->contract->get_level(item->object, direction)) {
            item->callback(item->object, item->callback_context);
            // An item unsubscribed by its callback is released whatever the level says, and its
            // object may be on its way out: do not ask it again.
            if (item->owner && item->contract->get_level(item->object, direction)) {
                // With three messages queued and a callback that takes one, the level still holds,
                // so the item gets another turn without a new notification.
                status = ToviEventLoopProcessStatusIncomplete;
            }
        }
    }
    loop->current_item = NULL;
    // Overrides the other results: a detached item must not go back to the waiting list.
    if (item->owner == NULL) status = ToviEventLoopProcessStatusFreeLater;
    return status;
}

// Handles a single item per wake, so that timers, pending calls and custom events get their turn
// between items.
void process_one_item(ToviEventLoop* loop) {
    ToviEventLoopItem* item;
    {
        // The section covers only the pop; the callback runs outside it and may block or allocate.
        ToviEventLoopCritical cs;
        item = item_of(tovi_event_loop_list_pop_front(&loop->waiting_list));
    }
    if (!item) return;

    switch (item_process(loop, item)) {
        case ToviEventLoopProcessStatusComplete:
            break;
        case ToviEventLoopProcessStatusIncomplete: {
            ToviEventLoopCritical cs;
            // The item goes to the back of the list, behind items already waiting, so a busy
            // object cannot starve the others.
            item_notify(item);
            break;
        }
        case ToviEventLoopProcessStatusFreeLater:
            item_free(loop, item);
            break;
        default:
            tovi_crash(NULL);
    }

    ToviEventLoopCritical cs;
    // Two items queued before a wake share one Event bit, and the wait has already consumed it.
    // Without raising it again, the second item would sleep until some unrelated notification.
    if (!tovi_event_loop_list_is_empty(&loop->waiting_list)) {
        tovi_event_loop_raise(loop, ToviEventLoopFlagEvent);
    }
}

// Runs until the queue is empty, including requests that the callbacks themselves add.
void process_pending(ToviEventLoop* loop) {
    for (;;) {
        ToviEventLoopListNode* node;
        {
            ToviEventLoopCritical cs;
            node = tovi_event_loop_list_pop_front(&loop->pending_queue);
        }
        if (!node) return;
        ToviEventLoopPendingQueueItem* pending =
            TOVI_EVENT_LOOP_CONTAINER(node, ToviEventLoopPendingQueueItem, node);
        // The request is copied out and freed before the call, so the callback has nothing but its
        // context to work with.
        ToviEventLoopPendingCallback callback = pending->callback;
        void* context = pending->context;
        free(pending);
        callback(context);
    }
}

void process_custom(ToviEventLoop* loop) {
    uint32_t events;
    ToviEventLoopCustomCallback callback;
    void* context;
    {
        ToviEventLoopCritical cs;
        callback = loop->custom.callback;
        context = loop->custom.context;
        if (!callback) return;  // the bits stay pending until a callback is set
        // Bits are taken and cleared in one section, so a concurrent set lands either in this call
        // or in the next. Setting 0x1 and then 0x4 before the loop runs gives one callback with
        // 0x5.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    callback(events, context);
}

}  // namespace

void tovi_event_loop_raise(ToviEventLoop* loop, uint32_t flags) {
    // Many callers raise flags inside a critical section, where interrupts may be masked, so that
    // case uses the interrupt variant as well. eSetBits merges the flags with those already
    // pending.
    if (tovi_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR((TaskHandle_t)loop->thread_id, TOVI_EVENT_LOOP_NOTIFY_INDEX, flags,
                                  eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed((TaskHandle_t)loop->thread_id, TOVI_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits);
    }
}

void tovi_event_loop_check_owner(const ToviEventLoop* loop) {
    tovi_check(loop);
    tovi_check(loop->thread_id == tovi_thread_get_current_id());
}

// Binds the loop to the calling thread. Running, subscribing, unsubscribing and freeing check for
// that same thread, and wakes are sent to it.
ToviEventLoop* tovi_event_loop_alloc(void) {
    ToviEventLoop* loop = (ToviEventLoop*)calloc(1, sizeof(ToviEventLoop));
    loop->thread_id = tovi_thread_get_current_id();
    loop->state = ToviEventLoopStateStopped;
    loop->tree = tovi_dict_ptr_alloc(sizeof(ToviEventLoopItem*));
    // Wakes left from an earlier user of index 2 belong to nobody now.
    xTaskNotifyStateClearIndexed(NULL, TOVI_EVENT_LOOP_NOTIFY_INDEX);
    ulTaskNotifyValueClearIndexed(NULL, TOVI_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFu);
    return loop;
}

void tovi_event_loop_free(ToviEventLoop* loop) {
    tovi_event_loop_check_owner(loop);
    // Stop only raises a flag and the state changes when run handles it, so freeing the loop from
    // one of its own callbacks ends here.
    tovi_check(loop->state == ToviEventLoopStateStopped);

    // Requests still queued are applied first, so that the check below judges the timers as those
    // requests leave them.
    tovi_event_loop_process_timer_requests(loop);
    tovi_check(tovi_event_loop_list_is_empty(&loop->timer_list));
    {
        ToviEventLoopCritical cs;
        // An item that was notified but not yet processed makes the free fatal.
        tovi_check(tovi_event_loop_list_is_empty(&loop->waiting_list));
    }

    // A subscription left behind would keep a pointer to this loop in its primitive's link: remove it
    // the way unsubscribe does, so the primitive can be notified and freed safely afterwards.
    while (ToviEventLoopItem* item = item_map_take_any(loop->tree)) {
        bool free_now;
        {
            ToviEventLoopCritical cs;
            free_now = item_detach(loop, item);
        }
        if (free_now) item_free(loop, item);
    }
    tovi_dict_ptr_free(loop->tree);

    // Pending calls that never ran are dropped: their requests are freed and their callbacks are
    // not called.
    while (ToviEventLoopListNode* node = tovi_event_loop_list_pop_front(&loop->pending_queue)) {
        free(TOVI_EVENT_LOOP_CONTAINER(node, ToviEventLoopPendingQueueItem, node));
    }

    uint32_t bits = 0;
    // A zero timeout only collects what is left. It also clears these bits, so they do not reach a
    // later user of the same notification index.
    if (xTaskNotifyWaitIndexed(TOVI_EVENT_LOOP_NOTIFY_INDEX, 0, ToviEventLoopFlagAll, &bits, 0) == pdTRUE &&
        (bits & ToviEventLoopFlagAll)) {
        tovi_log_print_format(ToviLogLevelDebug, TAG, "Some events were not processed: 0x%lx",
                              (unsigned long)(bits & ToviEventLoopFlagAll));
    }
    free(loop);
}

void tovi_event_loop_run(ToviEventLoop* loop) {
    tovi_event_loop_check_owner(loop);

    ToviThread* thread = tovi_thread_get_current();
    bool installed_signal = false;
    // A handler the thread already has is kept; in that case an exit signal stops the loop only if
    // that handler does so.
    if (thread && tovi_thread_get_signal_callback(thread) == NULL) {
        tovi_thread_set_signal_callback(thread, tovi_event_loop_signal_callback, loop);
        installed_signal = true;
    }

    tovi_event_loop_tick_init(loop);
    loop->state = ToviEventLoopStateRunning;

    // A stop drops the bits of its wake; work that was queued then (waiting items, timer and pending
    // requests) would otherwise wait for an unrelated wake. Custom bits wait for the next custom event.
    {
        ToviEventLoopCritical cs;
        uint32_t queued = 0;
        if (!tovi_event_loop_list_is_empty(&loop->waiting_list)) queued |= ToviEventLoopFlagEvent;
        if (!tovi_event_loop_list_is_empty(&loop->timer_queue)) queued |= ToviEventLoopFlagTimer;
        if (!tovi_event_loop_list_is_empty(&loop->pending_queue)) queued |= ToviEventLoopFlagPending;
        if (queued) tovi_event_loop_raise(loop, queued);
    }

    for (;;) {
        uint32_t timer_wait = tovi_event_loop_get_timer_wait(loop);
        uint32_t tick_wait = tovi_event_loop_get_tick_wait(loop);
        // Sleeps until the nearer deadline: with a timer due in 30 ticks and the tick in 100, the
        // wait lasts at most 30.
        TickType_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t bits = 0;
        if (xTaskNotifyWaitIndexed(TOVI_EVENT_LOOP_NOTIFY_INDEX, 0, ToviEventLoopFlagAll, &bits, timeout) ==
            pdTRUE) {
            // Stop wins over the other bits of the same wake. Their work stays queued, and the
            // next run raises the flags for it again.
            if (bits & ToviEventLoopFlagStop) {
                loop->state = ToviEventLoopStateStopped;
                // Removes only the handler installed above; one that a callback has set in the
                // meantime stays in place.
                if (installed_signal && thread &&
                    tovi_thread_get_signal_callback(thread) == tovi_event_loop_signal_callback) {
                    tovi_thread_set_signal_callback(thread, NULL, NULL);
                }
                return;
            }
            if (bits & ToviEventLoopFlagEvent) process_one_item(loop);
            if (bits & ToviEventLoopFlagTimer) tovi_event_loop_process_timer_requests(loop);
            if (bits & ToviEventLoopFlagPending) process_pending(loop);
            if (bits & ToviEventLoopFlagCustom) process_custom(loop);
        }
        // What this step's callbacks asked of the timers (a stop, a restart) holds before a timer fires:
        // a timer already due when a callback stopped it must not fire after the stop.
        if (!tovi_event_loop_list_is_empty(&loop->timer_queue)) tovi_event_loop_process_timer_requests(loop);
        // The tick gets its turn only in a step where no timer was processed, so due timers go
        // first.
        if (!tovi_event_loop_process_expired_timer(loop)) tovi_event_loop_process_tick(loop);
    }
}

// Can be called from other threads and from interrupts, since it only raises a flag. A callback in
// progress finishes before the loop sees it.
void tovi_event_loop_stop(ToviEventLoop* loop) {
    tovi_check(loop);
    tovi_event_loop_raise(loop, ToviEventLoopFlagStop);
}

void tovi_event_loop_object_subscribe(ToviEventLoop* loop, ToviEventLoopObject object,
                                      const ToviEventLoopContract* contract, ToviEventLoopEvent event,
                                      ToviEventLoopEventCallback callback, void* context) {
    tovi_event_loop_check_owner(loop);
    tovi_check(object);
    tovi_assert(contract);
    tovi_check(callback);
    // An object can be subscribed once per loop, even for different directions: watching In and
    // then adding Out for the same object is fatal.
    tovi_check(item_map_find(loop->tree, object) == NULL);

    ToviEventLoopItem* item = (ToviEventLoopItem*)calloc(1, sizeof(ToviEventLoopItem));
    item->owner = loop;
    item->contract = contract;
    item->object = object;
    item->event = event;
    tovi_assert(item->callback == NULL);
    item->callback = callback;
    item->callback_context = context;

    {
        // Claiming the slot and reading the level form one step. Data that arrived earlier is seen
        // by the level check, and data arriving later finds the item in the slot, so neither is
        // missed.
        ToviEventLoopCritical cs;
        ToviEventLoopItem** slot = link_slot(contract->get_link(object), event);
        // The slot is shared by all loops, so a direction of an object that another loop already
        // watches is refused here.
        tovi_check(*slot == NULL);
        *slot = item;
        // Data present before the subscription is processed too, unless edge-triggered.
        if (!(event & ToviEventLoopEventFlagEdge) && contract->get_level(object, direction_of(event))) {
            item_notify(item);
        }
    }
    // Done outside the section because the map may allocate. An early notification does no harm:
    // only this thread processes items, and it is still busy here.
    item_map_insert(loop->tree, object, item);
}

// This and the next two functions differ only in the contract they pass, which tells the loop how
// to find the object's link and read its level.
void tovi_event_loop_subscribe_message_queue(ToviEventLoop* loop, ToviMessageQueue* queue,
                                             ToviEventLoopEvent event, ToviEventLoopEventCallback callback,
                                             void* context) {
    tovi_event_loop_object_subscribe(loop, queue, &tovi_message_queue_event_loop_contract, event, callback,
                                     context);
}

void tovi_event_loop_subscribe_stream_buffer(ToviEventLoop* loop, ToviStreamBuffer* buffer,
                                             ToviEventLoopEvent event, ToviEventLoopEventCallback callback,
                                             void* context) {
    tovi_event_loop_object_subscribe(loop, buffer, &tovi_stream_buffer_event_loop_contract, event, callback,
                                     context);
}

void tovi_event_loop_subscribe_semaphore(ToviEventLoop* loop, ToviSemaphore* semaphore,
                                         ToviEventLoopEvent event, ToviEventLoopEventCallback callback,
                                         void* context) {
    tovi_event_loop_object_subscribe(loop, semaphore, &tovi_semaphore_event_loop_contract, event, callback,
                                     context);
}

void tovi_event_loop_unsubscribe(ToviEventLoop* loop, ToviEventLoopObject object) {
    tovi_event_loop_check_owner(loop);
    // Unsubscribing an object that is not subscribed is fatal; a caller that is unsure can ask
    // tovi_event_loop_is_subscribed first.
    ToviEventLoopItem* item = item_map_take(loop->tree, object);
    tovi_check(item);
    tovi_check(item->owner == loop);
    bool free_now;
    {
        ToviEventLoopCritical cs;
        // Also works from the item's own callback: the result is then false, and the item is freed
        // once the callback returns.
        free_now = item_detach(loop, item);
    }
    if (free_now) item_free(loop, item);
}

bool tovi_event_loop_is_subscribed(ToviEventLoop* loop, ToviEventLoopObject object) {
    tovi_event_loop_check_owner(loop);
    return item_map_find(loop->tree, object) != NULL;
}

void tovi_event_loop_set_custom_event_callback(ToviEventLoop* loop, ToviEventLoopCustomCallback callback,
                                               void* context) {
    tovi_event_loop_check_owner(loop);
    tovi_check(callback);
    ToviEventLoopCritical cs;
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Bits set before a callback existed were left pending by process_custom, and their wake is
    // already spent, so a new one is needed.
    if (loop->custom.events) tovi_event_loop_raise(loop, ToviEventLoopFlagCustom);
}

void tovi_event_loop_set_custom_event(ToviEventLoop* loop, uint32_t events) {
    tovi_check(loop);
    ToviEventLoopCritical cs;
    loop->custom.events |= events;
    tovi_event_loop_raise(loop, ToviEventLoopFlagCustom);
}

void tovi_event_loop_link_notify(ToviEventLoopLink* link, ToviEventLoopEvent event) {
    tovi_assert(link);
    // The section spans reading the slot and queuing the item, so the owner cannot detach and free
    // the item in between. Primitives may already hold a critical section when they call this.
    ToviEventLoopCritical cs;
    ToviEventLoopItem* item;
    if (event & ToviEventLoopEventIn) {
        item = link->item_in;
    } else if (event & ToviEventLoopEventOut) {
        item = link->item_out;
    } else {
        tovi_crash(NULL);
    }
    if (item) item_notify(item);
}

bool tovi_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    tovi_assert(context);
    // Only the exit signal is handled; any other returns false. The context is the loop that run
    // registered.
    if (signal != ToviSignalExit) return false;
    tovi_event_loop_stop((ToviEventLoop*)context);
    return true;
}
