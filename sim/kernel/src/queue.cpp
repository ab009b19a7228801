// Queues and the objects built on them: binary and counting semaphores, mutexes with priority
// inheritance, recursive mutexes. Waiters are served by priority, then in arrival order; a woken
// waiter tries again (another task may have been faster) with what is left of its timeout.
#include <string.h>

#include "kernel_internal.h"
#include "queue.h"
#include "semphr.h"

namespace kern {
namespace {

// The host-side record behind a handle. Items lie in a ring of `length` slots that starts at
// `head`; objects with `item_size` 0 (semaphores and mutexes) have no storage and live by `count`
// alone. For a mutex, count 1 means free and 0 taken.
struct Queue {
    uint8_t type = queueQUEUE_TYPE_BASE;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    uint8_t* storage = nullptr;
    UBaseType_t count = 0;
    UBaseType_t head = 0;  // index of the oldest item
    WaitList senders;
    WaitList receivers;
    // Mutexes: the holder's handle, and its record while the task exists (a mutex held by a
    // deleted task stays taken, as on the chip).
    TaskHandle_t holder_handle = nullptr;
    Task* holder = nullptr;
    // How many takes of a recursive mutex its holder has yet to give back.
    UBaseType_t recursion = 0;
    // The control block came from pvPortMalloc, so vQueueDelete frees it.
    bool dynamic = false;
};

// Maps a handle, which is the address of the control block, to its record. The map is made on
// first use and never destroyed, so it works during static construction and at exit as well.
std::unordered_map<const void*, Queue*>& queues() {
    static auto* m = new std::unordered_map<const void*, Queue*>();
    return *m;
}

// Finds the record of a handle. A null handle, or one that was never created or has been deleted,
// asserts here.
Queue* Q(QueueHandle_t h) {
    KASSERT(h != nullptr);
    auto it = queues().find(h);
    KASSERT(it != queues().end());
    return it->second;
}

bool is_mutex(const Queue* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// Registers a new object under the address of `buf`, which becomes the handle. The state is kept
// in the Queue record, not in the buffer.
QueueHandle_t make(UBaseType_t len, UBaseType_t size, uint8_t* storage, StaticQueue_t* buf, uint8_t type,
                   bool dynamic) {
    KASSERT(len > 0);
    KASSERT(buf != nullptr);
    KASSERT(size == 0 || storage != nullptr);
    auto& m = queues();
    auto it = m.find(buf);
    // Creating an object again over the same static buffer replaces the old record. That is
    // refused while tasks wait on it, as they would be left pointing to a deleted list.
    KASSERT(it == m.end() || (it->second->senders.tasks.empty() && it->second->receivers.tasks.empty()));
    if (it != m.end()) delete it->second;
    memset(buf, 0, sizeof *buf);
    auto* q = new Queue;
    q->type = type;
    q->length = len;
    q->item_size = size;
    q->storage = storage;
    q->dynamic = dynamic;
    m[buf] = q;
    return reinterpret_cast<QueueHandle_t>(buf);
}

// Drops the holder's inherited priority once it holds no mutex any more; true if that may let
// another task run first.
bool disinherit(Task* holder) {
    KASSERT(holder == g_current);  // only the holder gives a mutex back
    if (!holder) return false;
    KASSERT(holder->mutexes_held > 0);
    holder->mutexes_held--;
    // The inherited priority stays until the last mutex is given back: a task of base priority 2
    // raised to 5 that holds two mutexes stays at 5 after the first give and drops to 2 after the
    // second.
    if (holder->prio != holder->base_prio && holder->mutexes_held == 0) {
        set_priority(holder, holder->base_prio);
        return true;
    }
    return false;
}

// Raises the holder to the caller's priority. The result is true also when another waiter has
// raised it already: with base 1, current 4 and a caller at 3 nothing changes, but the caller must
// still have the priority worked out again if it times out.
bool inherit(Task* holder) {
    if (holder->prio < g_current->prio) {
        set_priority(holder, g_current->prio);
        return true;
    }
    return holder->base_prio < g_current->prio;
}

// Called when a waiter gives up: the holder keeps what the remaining waiters justify. With base 1
// and a waiter at 3 left after one at 5 timed out, it drops to 3. A holder of several mutexes is
// left alone, since its priority may come from a waiter on another one.
void disinherit_after_timeout(Queue* q) {
    Task* h = q->holder;
    if (!h) return;
    UBaseType_t want = h->base_prio;
    for (Task* w : q->receivers.tasks) want = std::max(want, w->prio);
    if (h->prio != want && h->mutexes_held == 1) set_priority(h, want);
}

// Copies an item in; true if a switch may be due.
bool copy_in(Queue* q, const void* item, BaseType_t pos) {
    bool yield = false;
    if (q->item_size == 0) {
        // Giving a held mutex ends the ownership before the count makes it free. A mutex without a
        // holder is just counted up.
        if (is_mutex(q) && q->holder_handle) {
            yield = disinherit(q->holder);
            q->holder = nullptr;
            q->holder_handle = nullptr;
        }
        q->count++;
        return yield;
    }
    // Overwriting replaces the item in place and keeps the count. On an empty queue it falls
    // through and is stored as an ordinary send.
    if (pos == queueOVERWRITE && q->count > 0) {
        memcpy(q->storage + q->head * q->item_size, item, q->item_size);
        return false;
    }
    if (pos == queueSEND_TO_FRONT) {
        // Adding `length` first keeps the unsigned index from wrapping below zero: with length 4
        // and head 0 the new head is 3.
        q->head = (q->head + q->length - 1) % q->length;
        memcpy(q->storage + q->head * q->item_size, item, q->item_size);
    } else {
        // The first free slot after the newest item: with length 4, head 3 and count 2, slots 3
        // and 0 are in use and the item goes to slot 1.
        UBaseType_t w = (q->head + q->count) % q->length;
        memcpy(q->storage + w * q->item_size, item, q->item_size);
    }
    q->count++;
    return false;
}

// Copies the oldest item out; a peek passes `remove` false and leaves head and count as they were.
// For semaphores nothing is copied and only the count drops.
void copy_out(Queue* q, void* buf, bool remove) {
    if (q->item_size && buf) memcpy(buf, q->storage + q->head * q->item_size, q->item_size);
    if (remove) {
        if (q->item_size) q->head = (q->head + 1) % q->length;
        q->count--;
    }
}

TaskHandle_t current_handle() {
    return g_current ? g_current->handle : nullptr;
}

// Readies the first waiter, which is the one of highest priority because the waits here use
// block_current's default order. True if it outranks the running task. It is handed no item: it
// has to look at the queue again itself.
bool wake_first(WaitList& wl) {
    if (wl.tasks.empty()) return false;
    return unblock(wl.tasks.front(), false);
}

// Sends from a task, and also gives semaphores and mutexes. Each pass tests for room first, then
// the time left, then blocks, because a wake-up does not reserve the slot.
BaseType_t send(Queue* q, const void* item, TickType_t ticks, BaseType_t pos) {
    KASSERT(!(item == nullptr && q->item_size != 0));
    KASSERT(!(pos == queueOVERWRITE && q->length != 1));
    // A mutex held by another task is not this task's to give.
    if (is_mutex(q) && q->holder_handle != nullptr) KASSERT(q->holder != nullptr && q->holder == g_current);
    TimeOut_t to;
    bool entered = false;
    for (;;) {
        if (q->count < q->length || pos == queueOVERWRITE) {
            bool yield = copy_in(q, item, pos);
            if (wake_first(q->receivers)) yield = true;
            // The switch comes last, when item, count and holder are all in place, since another
            // task may use the queue as soon as it runs.
            if (yield) yield_now();
            return pdPASS;
        }
        if (ticks == 0) return errQUEUE_FULL;
        // The start of the wait is recorded once, so retries share one timeout: a wait of 10 ticks
        // that is woken after 4 and finds the queue full again has 6 left.
        if (!entered) {
            set_timeout_state(&to);
            entered = true;
        } else if (check_timeout(&to, &ticks)) {
            return errQUEUE_FULL;
        }
        // The result is not needed: the next pass looks for room before it checks the time, so a
        // slot that came free just as the wait ended is still used.
        block_current(ticks, &q->senders);
    }
}

// Receives, peeks and takes semaphores or mutexes; taking a mutex is removing its single count and
// recording the holder.
BaseType_t receive(Queue* q, void* buf, TickType_t ticks, bool peek) {
    KASSERT(!(buf == nullptr && q->item_size != 0));
    TimeOut_t to;
    bool entered = false;
    bool inherited = false;
    for (;;) {
        if (q->count > 0) {
            copy_out(q, buf, !peek);
            bool yield = false;
            if (!peek) {
                if (is_mutex(q)) {
                    // before the scheduler runs there may be no current task: no holder then
                    q->holder = g_current;
                    q->holder_handle = g_current ? g_current->handle : nullptr;
                    if (g_current) g_current->mutexes_held++;
                }
                // A removal makes room for a sender. A peek leaves the item, so the next waiting
                // receiver may have it as well.
                yield = wake_first(q->senders);
            } else {
                yield = wake_first(q->receivers);
            }
            if (yield) yield_now();
            return pdPASS;
        }
        if (ticks == 0) return errQUEUE_EMPTY;
        if (!entered) {
            set_timeout_state(&to);
            entered = true;
        } else if (check_timeout(&to, &ticks)) {
            // Only a call that found the holder below its own priority has anything to undo.
            if (inherited) disinherit_after_timeout(q);
            return errQUEUE_EMPTY;
        }
        // Done on every pass because the mutex may have changed hands since the last one. inherit
        // stands first in the expression so that an earlier true does not skip the call. A mutex
        // whose holder was deleted has no record to raise.
        if (is_mutex(q) && q->holder) inherited = inherit(q->holder) || inherited;
        block_current(ticks, &q->receivers);
    }
}

}  // namespace

// Must run before the task's record is freed, or `holder` would dangle and the next waiter's
// inherit would read it. `holder_handle` stays, which keeps the mutex taken.
void queue_forget_task(Task* t) {
    for (auto& e : queues())
        if (e.second->holder == t) e.second->holder = nullptr;
}

}  // namespace kern

using namespace kern;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(const UBaseType_t uxQueueLength, const UBaseType_t uxItemSize,
                                        uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue,
                                        const uint8_t ucQueueType) {
    kernel_entry();
    return make(uxQueueLength, uxItemSize, pucQueueStorage, pxStaticQueue, ucQueueType, false);
}

// One allocation holds the control block followed by the items: 4 items of 8 bytes need 32 bytes
// beyond the block. The handle is the start of that memory, so a single free releases both.
// Returns nullptr if the heap has no room.
QueueHandle_t xQueueGenericCreate(const UBaseType_t uxQueueLength, const UBaseType_t uxItemSize,
                                  const uint8_t ucQueueType) {
    kernel_entry();
    size_t bytes = sizeof(StaticQueue_t) + (size_t)uxQueueLength * uxItemSize;
    auto* mem = static_cast<uint8_t*>(pvPortMalloc(bytes));
    if (!mem) return nullptr;
    uint8_t* storage = uxItemSize ? mem + sizeof(StaticQueue_t) : nullptr;
    return make(uxQueueLength, uxItemSize, storage, reinterpret_cast<StaticQueue_t*>(mem), ucQueueType, true);
}

// A mutex is a queue of length 1 without items. It starts free by setting the count directly; no
// task can be waiting yet, so none needs waking.
QueueHandle_t xQueueCreateMutexStatic(const uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    QueueHandle_t h = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
    Q(h)->count = 1;
    return h;
}

QueueHandle_t xQueueCreateMutex(const uint8_t ucQueueType) {
    QueueHandle_t h = xQueueGenericCreate(1, 0, ucQueueType);
    if (h) Q(h)->count = 1;
    return h;
}

// The maximum count serves as the queue length, so a give at the maximum fails as a send to a full
// queue does.
QueueHandle_t xQueueCreateCountingSemaphoreStatic(const UBaseType_t uxMaxCount,
                                                  const UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    KASSERT(uxMaxCount != 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t h =
        xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    Q(h)->count = uxInitialCount;
    return h;
}

QueueHandle_t xQueueCreateCountingSemaphore(const UBaseType_t uxMaxCount, const UBaseType_t uxInitialCount) {
    KASSERT(uxMaxCount != 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t h = xQueueGenericCreate(uxMaxCount, 0, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    if (h) Q(h)->count = uxInitialCount;
    return h;
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* const pvItemToQueue, TickType_t xTicksToWait,
                             const BaseType_t xCopyPosition) {
    kernel_entry();
    return send(Q(xQueue), pvItemToQueue, xTicksToWait, xCopyPosition);
}

// Makes a single attempt and never blocks: a full queue returns errQUEUE_FULL at once unless the
// item overwrites. A switch is left to the end of the handler.
BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* const pvItemToQueue,
                                    BaseType_t* const pxHigherPriorityTaskWoken,
                                    const BaseType_t xCopyPosition) {
    kernel_entry();
    check_isr_priority();
    Queue* q = Q(xQueue);
    KASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
    KASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
    if (q->count >= q->length && xCopyPosition != queueOVERWRITE) return errQUEUE_FULL;
    copy_in(q, pvItemToQueue, xCopyPosition);
    if (wake_first(q->receivers)) note_woken(pxHigherPriorityTaskWoken);
    return pdPASS;
}

// Just raises the count, as there is no item to copy; objects with items are refused by the
// assertion.
BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* const pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    Queue* q = Q(xQueue);
    KASSERT(q->item_size == 0);
    KASSERT(!(is_mutex(q) && q->holder_handle != nullptr));  // a held mutex is given back by its holder
    if (q->count >= q->length) return errQUEUE_FULL;
    q->count++;
    if (wake_first(q->receivers)) note_woken(pxHigherPriorityTaskWoken);
    return pdPASS;
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    kernel_entry();
    return receive(Q(xQueue), pvBuffer, xTicksToWait, false);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    kernel_entry();
    return receive(Q(xQueue), pvBuffer, xTicksToWait, true);
}

// For objects without items, so the null buffer passes the check in receive. On a mutex this also
// records the holder and applies priority inheritance.
BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    kernel_entry();
    Queue* q = Q(xQueue);
    KASSERT(q->item_size == 0);
    return receive(q, nullptr, xTicksToWait, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* const pvBuffer,
                                BaseType_t* const pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    Queue* q = Q(xQueue);
    KASSERT(!(pvBuffer == nullptr && q->item_size != 0));
    if (q->count == 0) return pdFAIL;
    copy_out(q, pvBuffer, true);
    if (wake_first(q->senders)) note_woken(pxHigherPriorityTaskWoken);
    return pdPASS;
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* const pvBuffer) {
    kernel_entry();
    check_isr_priority();
    Queue* q = Q(xQueue);
    KASSERT(q->item_size != 0);
    if (q->count == 0) return pdFAIL;
    copy_out(q, pvBuffer, false);
    return pdPASS;
}

// The holder's nested takes only count and leave the queue untouched: after three takes
// `recursion` is 3 and `count` is 0, and three gives are needed to free it.
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    kernel_entry();
    Queue* q = Q(xMutex);
    KASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (q->holder_handle == current_handle()) {
        q->recursion++;
        return pdPASS;
    }
    BaseType_t r = receive(q, nullptr, xTicksToWait, false);
    if (r == pdPASS) q->recursion = 1;
    return r;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    kernel_entry();
    Queue* q = Q(xMutex);
    KASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (q->holder_handle != current_handle()) return pdFAIL;
    // Without a current task (before the scheduler) a free mutex "belongs" to nobody, and the
    // take only counted: the give only counts back, as the chip's kernel does.
    if (q->recursion == 0) return g_current ? pdFAIL : pdPASS;
    // Only the outermost give releases the mutex. Zero ticks are enough, because a held mutex has
    // count 0 of length 1 and the send finds room.
    if (--q->recursion == 0 && g_current) send(q, nullptr, 0, queueSEND_TO_BACK);
    return pdPASS;
}

// Returns nullptr for a free mutex and for objects that are not mutexes. After the holder is
// deleted its handle is still returned.
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    kernel_entry();
    Queue* q = Q(xSemaphore);
    return is_mutex(q) ? q->holder_handle : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    kernel_entry();
    Queue* q = Q(xSemaphore);
    return is_mutex(q) ? q->holder_handle : nullptr;
}

UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t xQueue) {
    kernel_entry();
    return Q(xQueue)->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t xQueue) {
    kernel_entry();
    return Q(xQueue)->count;
}

// For a counting semaphore this is the number of gives left before its maximum.
UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t xQueue) {
    kernel_entry();
    Queue* q = Q(xQueue);
    return q->length - q->count;
}

BaseType_t xQueueIsQueueEmptyFromISR(const QueueHandle_t xQueue) {
    kernel_entry();
    return Q(xQueue)->count == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(const QueueHandle_t xQueue) {
    kernel_entry();
    Queue* q = Q(xQueue);
    return q->count == q->length ? pdTRUE : pdFALSE;
}

// Drops all items without touching the storage. Waiting receivers stay blocked, as there is still
// nothing to receive; the first waiting sender is woken because there is room now, unless
// `xNewQueue` is set.
BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    kernel_entry();
    Queue* q = Q(xQueue);
    q->count = 0;
    q->head = 0;
    if (!xNewQueue && wake_first(q->senders)) yield_now();
    return pdPASS;
}

void vQueueDelete(QueueHandle_t xQueue) {
    kernel_entry();
    Queue* q = Q(xQueue);
    // a task blocked on the object would wait on freed memory
    KASSERT(q->senders.tasks.empty() && q->receivers.tasks.empty());
    // Once out of the map, the handle asserts in Q on later use.
    queues().erase(xQueue);
    // Read before the record is deleted; it decides whether the control block and its storage go
    // back to the heap or stay with the caller.
    bool dyn = q->dynamic;
    delete q;
    if (dyn) vPortFree(xQueue);
}

uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    kernel_entry();
    return Q(xQueue)->type;
}

}  // extern "C"
