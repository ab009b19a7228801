// Event-loop timers and the loop's tick.
#include <tovi/core/event_loop_timer.h>

#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/event_loop_internal.h>
#include <tovi/core/kernel.h>

// The one request a timer can have waiting. None also means that queue_node is in no list, which
// timer_request relies on; Free is final and nothing may replace it.
typedef enum : uint8_t {
    ToviEventLoopTimerRequestNone = 0,
    ToviEventLoopTimerRequestStart = 1,
    ToviEventLoopTimerRequestStop = 2,
    ToviEventLoopTimerRequestFree = 3,
} ToviEventLoopTimerRequest;

struct ToviEventLoopTimer {
    ToviEventLoop* owner;
    ToviEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    // Kept apart from interval because a running timer is sorted in timer_list by its current
    // interval. Writing the new value straight into interval would break that order before the
    // request is processed.
    uint32_t next_interval;
    ToviEventLoopListNode list_node;   // in the owner's timer_list while active
    ToviEventLoopListNode queue_node;  // in the owner's timer_queue while a request waits
    ToviEventLoopTimerRequest request;
    // Tells whether list_node is linked, so it decides whether timer_remove may be called.
    bool active;
    bool periodic;
};

namespace {

ToviEventLoopTimer* timer_of_list_node(ToviEventLoopListNode* node) {
    return node ? TOVI_EVENT_LOOP_CONTAINER(node, ToviEventLoopTimer, list_node) : NULL;
}

ToviEventLoopTimer* timer_of_queue_node(ToviEventLoopListNode* node) {
    return node ? TOVI_EVENT_LOOP_CONTAINER(node, ToviEventLoopTimer, queue_node) : NULL;
}

// Remaining time of a period that started at `start` and lasts `interval`, 0 once due.
uint32_t remaining(uint32_t start, uint32_t interval, uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 elapsed ticks, so an interval of 100 has 68 left.
    uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

uint32_t timer_remaining(const ToviEventLoopTimer* timer, uint32_t now) {
    return remaining(timer->start_time, timer->interval, now);
}

// After the last timer that is due no later than this one, so equal expiries fire in start order.
void timer_insert(ToviEventLoop* loop, ToviEventLoopTimer* timer) {
    ToviEventLoopCritical cs;
    // Read once, so all timers are compared at the same instant. With 10, 20, 20 and 50 ticks left
    // in the list, a new timer with 20 left goes behind the second 20.
    uint32_t now = tovi_get_tick();
    uint32_t mine = timer_remaining(timer, now);
    ToviEventLoopListNode* position = loop->timer_list.last;
    while (position && timer_remaining(timer_of_list_node(position), now) > mine) position = position->prev;
    tovi_event_loop_list_insert_after(&loop->timer_list, position, &timer->list_node);
}

// The timer must be in the list. Removing a node whose links are both NULL would set the list's
// first and last to NULL and lose the other timers.
void timer_remove(ToviEventLoop* loop, ToviEventLoopTimer* timer) {
    ToviEventLoopCritical cs;
    tovi_event_loop_list_remove(&loop->timer_list, &timer->list_node);
}

void timer_check(const ToviEventLoopTimer* timer) {
    tovi_check(timer);
    tovi_event_loop_check_owner(timer->owner);
}

// Queues a request instead of acting on it, so timer_list changes only when the loop processes the
// queue. The latest request wins: a start followed by a stop before the loop gets there is handled
// as a stop alone. After a free request, a further one crashes.
void timer_request(ToviEventLoopTimer* timer, ToviEventLoopTimerRequest request) {
    ToviEventLoop* loop = timer->owner;
    tovi_check(timer->request != ToviEventLoopTimerRequestFree);
    if (timer->request != ToviEventLoopTimerRequestNone) {
        // The timer has a single queue node, so it must leave the queue before it is appended
        // again; pushing a linked node would corrupt the links.
        tovi_event_loop_list_remove(&loop->timer_queue, &timer->queue_node);
    }
    timer->request = request;
    tovi_event_loop_list_push_back(&loop->timer_queue, &timer->queue_node);
    tovi_event_loop_raise(loop, ToviEventLoopFlagTimer);
}

}  // namespace

ToviEventLoopTimer* tovi_event_loop_timer_alloc(ToviEventLoop* loop, ToviEventLoopTimerCallback callback,
                                                ToviEventLoopTimerType type, void* context) {
    tovi_event_loop_check_owner(loop);
    tovi_check(callback);
    tovi_check((uint32_t)type <= ToviEventLoopTimerTypePeriodic);
    // Zeroed memory leaves both list nodes unlinked and the timer inactive, the state in which the
    // first request expects it.
    ToviEventLoopTimer* timer = (ToviEventLoopTimer*)calloc(1, sizeof(ToviEventLoopTimer));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == ToviEventLoopTimerTypePeriodic;
    timer->request = ToviEventLoopTimerRequestNone;
    return timer;
}

// The memory is released later, by tovi_event_loop_process_timer_requests, so a callback may free
// its own timer. A start or stop still waiting is dropped in favour of the free.
void tovi_event_loop_timer_free(ToviEventLoopTimer* timer) {
    timer_check(timer);
    timer_request(timer, ToviEventLoopTimerRequestFree);
}

void tovi_event_loop_timer_start(ToviEventLoopTimer* timer, uint32_t interval) {
    timer_check(timer);
    // A period of 0 would never advance the timer's phase.
    tovi_check(!timer->periodic || interval > 0);
    timer->next_interval = interval;
    timer_request(timer, ToviEventLoopTimerRequestStart);
}

void tovi_event_loop_timer_stop(ToviEventLoopTimer* timer) {
    timer_check(timer);
    timer_request(timer, ToviEventLoopTimerRequestStop);
}

// Reports the state after the last processed request: just after a start on an idle timer it is
// still false, and just after a stop still true. Inside its own callback a one-shot timer already
// reads as not running, a periodic one as running.
bool tovi_event_loop_timer_is_running(ToviEventLoopTimer* timer) {
    timer_check(timer);
    return timer->active;
}

void tovi_event_loop_process_timer_requests(ToviEventLoop* loop) {
    while (ToviEventLoopTimer* timer =
               timer_of_queue_node(tovi_event_loop_list_pop_front(&loop->timer_queue))) {
        // Whatever the request, the old place in the list is wrong now: a start sorts the timer
        // anew, a stop drops it and a free releases its memory. A timer that is not active has no
        // place to give up.
        if (timer->active) timer_remove(loop, timer);
        switch (timer->request) {
            case ToviEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                // The interval counts from here, not from the call to tovi_event_loop_timer_start.
                // Starting a running timer therefore restarts its full period.
                timer->start_time = tovi_get_tick();
                timer->request = ToviEventLoopTimerRequestNone;
                timer_insert(loop, timer);
                break;
            case ToviEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = ToviEventLoopTimerRequestNone;
                break;
            case ToviEventLoopTimerRequestFree:
                free(timer);
                break;
            default:
                tovi_crash(NULL);
        }
    }
}

// The list is sorted by expiry, so the first timer alone gives the wait; 0 means it is already
// due.
uint32_t tovi_event_loop_get_timer_wait(ToviEventLoop* loop) {
    ToviEventLoopTimer* first = timer_of_list_node(loop->timer_list.first);
    if (!first) return ToviWaitForever;
    return timer_remaining(first, tovi_get_tick());
}

// Fires at most one timer per call and returns whether it did. Looking at the first timer is
// enough because no other one is due earlier.
bool tovi_event_loop_process_expired_timer(ToviEventLoop* loop) {
    ToviEventLoopTimer* timer = timer_of_list_node(loop->timer_list.first);
    if (!timer) return false;
    uint32_t now = tovi_get_tick();
    uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval) return false;

    timer_remove(loop, timer);
    // The timer's state is settled before the callback runs. For a periodic timer with interval
    // 100 started at 1000 and handled at 1350, 350 / 100 gives 3 periods, so start_time becomes
    // 1300 and the next expiry is 1400. The division relies on the nonzero interval that
    // tovi_event_loop_timer_start demands.
    if (timer->periodic) {
        // Missed periods are skipped, and the timer keeps its phase.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        timer_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

// Allowed only while the loop is stopped. A NULL callback turns the tick off, and only then may
// the interval be 0.
void tovi_event_loop_tick_set(ToviEventLoop* loop, uint32_t interval, ToviEventLoopTickCallback callback,
                              void* context) {
    tovi_event_loop_check_owner(loop);
    tovi_check(loop->state == ToviEventLoopStateStopped);
    tovi_check(callback == NULL || interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
}

void tovi_event_loop_tick_init(ToviEventLoop* loop) {
    loop->tick.prev_time = tovi_get_tick();
}

uint32_t tovi_event_loop_get_tick_wait(ToviEventLoop* loop) {
    if (!loop->tick.callback) return ToviWaitForever;
    return remaining(loop->tick.prev_time, loop->tick.interval, tovi_get_tick());
}

void tovi_event_loop_process_tick(ToviEventLoop* loop) {
    if (!loop->tick.callback) return;
    if (tovi_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // Advances by one interval rather than to the present, so late ticks are made up one per call,
    // unlike timers. With interval 100, prev_time 1000 and now 1350, three calls in a row run the
    // callback and leave prev_time at 1300.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}
