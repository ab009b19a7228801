// Stream buffers: one writer and one reader. A buffer of length N keeps one byte free, so it holds
// N - 1 bytes. The waiting side blocks on its task notification index 0; the reader is woken when
// the stored bytes reach the trigger level, the writer when the reader took bytes.
#include "stream_buffer.h"

#include <string.h>

#include <algorithm>

#include "kernel_internal.h"

namespace kern {

// A ring over storage: head == tail means empty, so the one byte left free is what tells full from
// empty. Both indexes stay below length. A waiting pointer is paired with that task's stream_wait,
// and the two are set and cleared together.
struct StreamBuffer {
    uint8_t* storage = nullptr;
    size_t length = 0;
    size_t trigger = 1;
    size_t head = 0;  // next byte to read
    size_t tail = 0;  // next byte to write
    Task* waiting_rx = nullptr;
    Task* waiting_tx = nullptr;
    bool dynamic = false;
};

namespace {

// Maps a control block's address, which is also the handle, to its record. The map is built on
// first use and never destroyed, so it is usable during static construction and exit.
std::unordered_map<const void*, StreamBuffer*>& buffers() {
    static auto* m = new std::unordered_map<const void*, StreamBuffer*>();
    return *m;
}

// Turns a handle into its record; a null, deleted or never created handle fails the assertion.
StreamBuffer* S(StreamBufferHandle_t h) {
    KASSERT(h != nullptr);
    auto it = buffers().find(h);
    KASSERT(it != buffers().end());
    return it->second;
}

size_t used(const StreamBuffer* s) {
    // Adding length first keeps the unsigned subtraction from going below zero once tail has
    // wrapped: with length 8, head 6 and tail 2, (2 + 8 - 6) % 8 gives 4 bytes.
    return (s->tail + s->length - s->head) % s->length;
}
size_t space(const StreamBuffer* s) {
    return s->length - 1 - used(s);
}

// Copies in what fits and returns that count, so a short write is normal. With n at 0 the source
// is not touched, which is why senders may pass null with a zero length.
size_t put(StreamBuffer* s, const uint8_t* d, size_t n) {
    n = std::min(n, space(s));
    for (size_t i = 0; i < n; i++) {
        s->storage[s->tail] = d[i];
        s->tail = (s->tail + 1) % s->length;
    }
    return n;
}

size_t get(StreamBuffer* s, uint8_t* d, size_t n) {
    n = std::min(n, used(s));
    for (size_t i = 0; i < n; i++) {
        d[i] = s->storage[s->head];
        s->head = (s->head + 1) % s->length;
    }
    return n;
}

// Wakes the waiting side through its notification index 0; true if it outranks the caller.
bool wake(Task** waiting) {
    Task* t = *waiting;
    if (!t) return false;
    *waiting = nullptr;
    // Both links go before the notification, so the task is no longer tied to this buffer when it
    // becomes ready.
    t->stream_wait = nullptr;
    bool woke = false;
    notify(t, 0, 0, eNoAction, nullptr, &woke);
    return woke;
}

StreamBufferHandle_t make(size_t len, size_t trigger, uint8_t* storage, StaticStreamBuffer_t* buf,
                          bool dynamic) {
    KASSERT(storage != nullptr && buf != nullptr);
    // Any length of one byte or more, as FreeRTOS creates stream buffers (a message buffer would need
    // room for a length word; those are not offered).
    KASSERT(len > 0);
    KASSERT(trigger <= len);
    auto& m = buffers();
    auto it = m.find(buf);
    // Creating again over a block still registered replaces its record, but only while no task
    // waits on it, since that task's stream_wait would point at the deleted record.
    KASSERT(it == m.end() || (!it->second->waiting_rx && !it->second->waiting_tx));
    if (it != m.end()) delete it->second;
    memset(buf, 0, sizeof *buf);
    auto* s = new StreamBuffer;
    s->storage = storage;
    s->length = len;
    // A trigger of 0 counts as 1, so the first byte stored wakes the reader.
    s->trigger = trigger ? trigger : 1;
    s->dynamic = dynamic;
    m[buf] = s;
    return reinterpret_cast<StreamBufferHandle_t>(buf);
}

}  // namespace

// Called through remove_everywhere when a task is deleted or suspended, or the scheduler ends. It
// cuts the link from both sides, so a later send or receive does not notify a task that has left
// its wait.
void stream_forget_task(Task* t) {
    StreamBuffer* s = t->stream_wait;
    if (!s) return;
    if (s->waiting_rx == t) s->waiting_rx = nullptr;
    if (s->waiting_tx == t) s->waiting_tx = nullptr;
    t->stream_wait = nullptr;
}

}  // namespace kern

using namespace kern;

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                      BaseType_t xIsMessageBuffer,
                                                      uint8_t* const pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* const pxStaticStreamBuffer) {
    kernel_entry();
    KASSERT(xIsMessageBuffer == pdFALSE);  // message buffers are not offered
    return make(xBufferSizeBytes, xTriggerLevelBytes, pucStreamBufferStorageArea, pxStaticStreamBuffer,
                false);
}

StreamBufferHandle_t xStreamBufferGenericCreate(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                BaseType_t xIsMessageBuffer) {
    kernel_entry();
    KASSERT(xIsMessageBuffer == pdFALSE);
    // as the chip's kernel does: the dynamic form adds the byte that stays free
    size_t len = xBufferSizeBytes + 1;
    // One allocation holds the control block followed by the storage, so freeing the handle
    // releases both.
    auto* mem = static_cast<uint8_t*>(pvPortMalloc(sizeof(StaticStreamBuffer_t) + len));
    if (!mem) return nullptr;
    return make(len, xTriggerLevelBytes, mem + sizeof(StaticStreamBuffer_t),
                reinterpret_cast<StaticStreamBuffer_t*>(mem), true);
}

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
    kernel_entry();
    StreamBuffer* s = S(xStreamBuffer);
    KASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    // A buffer holds length - 1 bytes: a send of more waits for that much room at most, then writes
    // what fits.
    size_t required = std::min(xDataLengthBytes, s->length - 1);
    if (xTicksToWait != 0) {
        TimeOut_t to;
        set_timeout_state(&to);
        // A reader wakes the writer after taking any bytes, perhaps too few, so the room is
        // checked again until the time runs out. With length 8 and 5 bytes stored, a send of 4
        // finds room for 2 and waits until two more are read; on a timeout it writes whatever
        // fits.
        do {
            if (space(s) >= required) break;
            Task* me = g_current;
            // A notification left pending from earlier would otherwise end the wait at once.
            me->nstate[0] = kNotWaiting;        // xTaskNotifyStateClear(NULL) on index 0
            KASSERT(s->waiting_tx == nullptr);  // one writer at a time
            s->waiting_tx = me;
            me->stream_wait = s;
            notify_wait(0, 0, 0, nullptr, xTicksToWait);
            // After a timeout nobody has called wake, so the links are still set and must be
            // cleared here.
            s->waiting_tx = nullptr;
            me->stream_wait = nullptr;
        } while (!check_timeout(&to, &xTicksToWait));
    }
    size_t n = put(s, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    // The trigger is compared with all the bytes stored, not those just sent: with trigger 4 and 3
    // bytes waiting, sending 1 wakes the reader. The yield follows only if the reader outranks the
    // sender.
    if (n > 0 && used(s) >= s->trigger && wake(&s->waiting_rx)) yield_now();
    return n;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    StreamBuffer* s = S(xStreamBuffer);
    KASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    size_t n = put(s, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    // A handler does not wait or switch here. note_woken only ever sets the flag to pdTRUE, so the
    // caller must start it at pdFALSE.
    if (n > 0 && used(s) >= s->trigger && wake(&s->waiting_rx)) note_woken(pxHigherPriorityTaskWoken);
    return n;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
    kernel_entry();
    StreamBuffer* s = S(xStreamBuffer);
    KASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    // The reader waits only on an empty buffer, and once, without a loop. Bytes already stored are
    // returned at once even below the trigger level, and after a timeout it takes whatever has
    // arrived, possibly nothing.
    if (xTicksToWait != 0 && used(s) == 0) {
        Task* me = g_current;
        me->nstate[0] = kNotWaiting;
        KASSERT(s->waiting_rx == nullptr);  // one reader at a time
        s->waiting_rx = me;
        me->stream_wait = s;
        notify_wait(0, 0, 0, nullptr, xTicksToWait);
        s->waiting_rx = nullptr;
        me->stream_wait = nullptr;
    }
    size_t n = get(s, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    // Any bytes taken wake the writer, which checks for itself whether the room is enough.
    if (n > 0 && wake(&s->waiting_tx)) yield_now();
    return n;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    StreamBuffer* s = S(xStreamBuffer);
    KASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    size_t n = get(s, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if (n > 0 && wake(&s->waiting_tx)) note_woken(pxHigherPriorityTaskWoken);
    return n;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    kernel_entry();
    return used(S(xStreamBuffer));
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    kernel_entry();
    return space(S(xStreamBuffer));
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    kernel_entry();
    return used(S(xStreamBuffer)) == 0 ? pdTRUE : pdFALSE;
}

// Full means length - 1 bytes stored; a buffer of length 1 is both empty and full.
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    kernel_entry();
    return space(S(xStreamBuffer)) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    kernel_entry();
    StreamBuffer* s = S(xStreamBuffer);
    // A reset is refused while a task waits; otherwise the stored bytes are dropped and the
    // trigger level is kept.
    if (s->waiting_rx || s->waiting_tx) return pdFAIL;
    s->head = s->tail = 0;
    return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    kernel_entry();
    StreamBuffer* s = S(xStreamBuffer);
    if (xTriggerLevel == 0) xTriggerLevel = 1;
    if (xTriggerLevel > s->length) return pdFAIL;
    // A reader already waiting is not woken by the change; the next send compares against the new
    // level.
    s->trigger = xTriggerLevel;
    return pdPASS;
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    kernel_entry();
    StreamBuffer* s = S(xStreamBuffer);
    KASSERT(!s->waiting_rx && !s->waiting_tx);
    buffers().erase(xStreamBuffer);
    // Read before the record is deleted, as it decides whether the block is freed. Memory given to
    // the static create stays with its owner.
    bool dyn = s->dynamic;
    delete s;
    if (dyn) vPortFree(xStreamBuffer);
}

}  // extern "C"
