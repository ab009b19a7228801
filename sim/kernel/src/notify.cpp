// Task notifications: indexed notification values and states, from tasks and handlers.
#include "kernel_internal.h"
#include "task.h"

namespace kern {

// Delivers one notification to index `idx` of `t`. The state becomes kReceived whatever the
// action, even when eSetValueWithoutOverwrite refuses the value. `*woke` reports what unblock
// found, so the caller decides how to switch: at once from a task, at the handler's end from an
// interrupt.
BaseType_t notify(Task* t, UBaseType_t idx, uint32_t value, eNotifyAction action, uint32_t* prev,
                  bool* woke) {
    KASSERT(idx < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    BaseType_t ret = pdPASS;
    if (prev) *prev = t->nvalue[idx];
    // The old state is kept before it is overwritten: the no-overwrite case and the wake test
    // below both depend on it.
    uint8_t orig = t->nstate[idx];
    t->nstate[idx] = kReceived;
    switch (action) {
        case eSetBits:
            t->nvalue[idx] |= value;
            break;
        case eIncrement:
            t->nvalue[idx]++;
            break;
        case eSetValueWithOverwrite:
            t->nvalue[idx] = value;
            break;
        case eSetValueWithoutOverwrite:
            // With 7 still unread, sending 9 leaves 7 in place and returns pdFAIL; once the task
            // has consumed the 7, the same call stores 9.
            if (orig != kReceived)
                t->nvalue[idx] = value;
            else
                ret = pdFAIL;
            break;
        case eNoAction:
            break;
    }
    *woke = false;
    // A task in a notification wait is blocked without a wait list. One that is suspended or
    // blocked on a list is left as it is, and finds the notification in its state and value later.
    if (orig == kWaiting && t->state == State::Blocked && t->wait_list == nullptr) *woke = unblock(t, false);
    return ret;
}

// Waits for a notification on one index of the current task. Success is judged by the state, not
// the value, so a notification that carries 0 or eNoAction counts too.
BaseType_t notify_wait(UBaseType_t idx, uint32_t clear_entry, uint32_t clear_exit, uint32_t* value,
                       TickType_t ticks) {
    KASSERT(idx < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    KASSERT(g_current != nullptr);
    Task* t = g_current;
    // A notification that is already pending is taken at once, and then `clear_entry` is not
    // applied, so its bits are not lost.
    if (t->nstate[idx] != kReceived) {
        t->nvalue[idx] &= ~clear_entry;
        t->nstate[idx] = kWaiting;
        // With ticks 0 the state stays kWaiting, so the test below returns pdFALSE without
        // blocking.
        if (ticks > 0) block_current(ticks, nullptr);
    }
    // The caller sees the value before the exit bits go: with 0x05 and `clear_exit` 0x01 it gets
    // 0x05, and 0x04 stays stored.
    if (value) *value = t->nvalue[idx];
    BaseType_t ret = pdFALSE;
    if (t->nstate[idx] == kReceived) {
        t->nvalue[idx] &= ~clear_exit;
        ret = pdTRUE;
    }
    t->nstate[idx] = kNotWaiting;
    return ret;
}

}  // namespace kern

using namespace kern;

extern "C" {

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    kernel_entry();
    KASSERT(xTaskToNotify != nullptr);
    bool woke = false;
    BaseType_t r = notify(task_of(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                          pulPreviousNotificationValue, &woke);
    if (woke) yield_now();
    return r;
}

// The handler form makes no switch itself; it passes the wish for one to note_woken, which marks
// it for the end of the handler.
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    KASSERT(xTaskToNotify != nullptr);
    bool woke = false;
    BaseType_t r = notify(task_of(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                          pulPreviousNotificationValue, &woke);
    if (woke) note_woken(pxHigherPriorityTaskWoken);
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    kernel_entry();
    return notify_wait(uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue,
                       xTicksToWait);
}

// Adds one to the value, as a semaphore give would. The result of notify is dropped because an
// increment cannot be refused.
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    bool woke = false;
    notify(task_of(xTaskToNotify), uxIndexToNotify, 0, eIncrement, nullptr, &woke);
    if (woke) note_woken(pxHigherPriorityTaskWoken);
}

// Uses the value as a counting semaphore: unlike notify_wait it tests the value, not the state, so
// counts left from earlier gives are taken without blocking.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait) {
    kernel_entry();
    KASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    KASSERT(g_current != nullptr);
    Task* t = g_current;
    UBaseType_t i = uxIndexToWaitOn;
    if (t->nvalue[i] == 0) {
        t->nstate[i] = kWaiting;
        if (xTicksToWait > 0) block_current(xTicksToWait, nullptr);
    }
    // Zero here means that the wait ended with nothing given. Otherwise the count before the take
    // is returned: from 3, the call returns 3 and leaves 2, or 0 if `xClearCountOnExit` is set.
    uint32_t r = t->nvalue[i];
    if (r != 0) t->nvalue[i] = xClearCountOnExit ? 0 : r - 1;
    t->nstate[i] = kNotWaiting;
    return r;
}

// Withdraws a pending notification but leaves its value. Any other state, kWaiting included, is
// untouched and gives pdFAIL.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    kernel_entry();
    KASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* t = task_of(xTask);
    if (t->nstate[uxIndexToClear] != kReceived) return pdFAIL;
    t->nstate[uxIndexToClear] = kNotWaiting;
    return pdPASS;
}

// Returns the value from before the clearing and leaves the state alone: 0x0F with bits 0x03
// returns 0x0F and stores 0x0C.
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear) {
    kernel_entry();
    KASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* t = task_of(xTask);
    uint32_t r = t->nvalue[uxIndexToClear];
    t->nvalue[uxIndexToClear] &= ~ulBitsToClear;
    return r;
}

}  // extern "C"
