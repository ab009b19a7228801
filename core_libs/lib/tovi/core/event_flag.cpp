/*
 * Wraps an RTOS event group so that threads can wait for bits and an event loop can watch the same
 * object. Setting bits reports an In event through the embedded link, while clearing them or
 * completing a wait reports Out. Set and clear may be called from interrupts; alloc, free and wait
 * may not. Failures come back as ToviFlagError values in the same word as the bits, so callers
 * must test for them before reading bits.
 */
#include <tovi/core/event_flag.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/event_loop_link.h>
#include <tovi/core/kernel.h>

// The RTOS object first, so the block is the RTOS handle.
struct ToviEventFlag {
    StaticEventGroup_t container;
    ToviEventLoopLink event_loop_link;
};

namespace {

// Usable flags are the low 24 bits: 0x00800000 is accepted, 0x01000000 stops in tovi_check.
constexpr uint32_t kInvalidBits = 0xFF000000u;  // the RTOS keeps its own control bits there

// The cast holds only while container is the first member; alloc checks it against the handle the
// RTOS returns.
EventGroupHandle_t handle(ToviEventFlag* flag) {
    return (EventGroupHandle_t)flag;
}

// Notifies only a change that happened: error results have bits in common with any request.
void notify_if_changed(ToviEventFlag* flag, uint32_t result, uint32_t flags, ToviEventLoopEvent event) {
    if ((result & ToviFlagError) == 0 && (result & flags) != 0) {
        tovi_event_loop_link_notify(&flag->event_loop_link, event);
    }
}

}  // namespace

ToviEventFlag* tovi_event_flag_alloc(void) {
    tovi_check(!tovi_kernel_is_irq());
    ToviEventFlag* flag = (ToviEventFlag*)malloc(sizeof(ToviEventFlag));
    tovi_check(flag != NULL);
    flag->event_loop_link.item_in = NULL;
    flag->event_loop_link.item_out = NULL;
    tovi_check(xEventGroupCreateStatic(&flag->container) == handle(flag));
    return flag;
}

void tovi_event_flag_free(ToviEventFlag* flag) {
    tovi_check(!tovi_kernel_is_irq());
    tovi_check(flag != NULL);
    // A subscribed item still points at this object, so every loop must unsubscribe before the
    // flag is freed.
    tovi_check(flag->event_loop_link.item_in == NULL && flag->event_loop_link.item_out == NULL);
    vEventGroupDelete(handle(flag));
    free(flag);
}

uint32_t tovi_event_flag_set(ToviEventFlag* flag, uint32_t flags) {
    tovi_check(flag != NULL);
    tovi_check((flags & kInvalidBits) == 0);
    uint32_t result;
    BaseType_t woken = pdFALSE;
    // The change of bits and the notification are one step for an event loop, and a waiter woken by
    // the set (which may free the flag) runs only after the section.
    __ToviCriticalInfo critical = __tovi_critical_enter();
    if (tovi_kernel_is_irq()) {
        // From an interrupt the RTOS only queues the set for its timer task, so success returns
        // the requested flags, not the group's real bits. A full queue gives the resource error.
        result =
            xEventGroupSetBitsFromISR(handle(flag), flags, &woken) == pdPASS ? flags : ToviFlagErrorResource;
    } else {
        // The result is the group's value after waiters were served. If a waiter consumed the only
        // requested bit, that bit is already missing here and no In event is sent.
        result = xEventGroupSetBits(handle(flag), flags);
    }
    notify_if_changed(flag, result, flags, ToviEventLoopEventIn);
    __tovi_critical_exit(critical);
    if (woken != pdFALSE) portYIELD_FROM_ISR(woken);
    return result;
}

uint32_t tovi_event_flag_clear(ToviEventFlag* flag, uint32_t flags) {
    tovi_check(flag != NULL);
    tovi_check((flags & kInvalidBits) == 0);
    uint32_t result;
    const bool in_isr = tovi_kernel_is_irq();
    __ToviCriticalInfo critical = __tovi_critical_enter();
    if (in_isr) {
        result = xEventGroupGetBitsFromISR(handle(flag));
        if (xEventGroupClearBitsFromISR(handle(flag), flags) != pdPASS) result = ToviFlagErrorResource;
    } else {
        // The RTOS returns the value from before the clear, which shows whether anything changed:
        // with bits 0x5, clearing 0x4 notifies Out, clearing 0x2 does not. The interrupt branch
        // reads the bits first for the same reason.
        result = xEventGroupClearBits(handle(flag), flags);
    }
    notify_if_changed(flag, result, flags, ToviEventLoopEventOut);
    __tovi_critical_exit(critical);
    if (in_isr) portYIELD_FROM_ISR(pdTRUE);
    return result;
}

uint32_t tovi_event_flag_wait(ToviEventFlag* flag, uint32_t flags, uint32_t options, ToviWait timeout) {
    tovi_check(!tovi_kernel_is_irq());
    tovi_check(flag != NULL);
    tovi_check((flags & kInvalidBits) == 0);
    const BaseType_t clear = (options & ToviFlagNoClear) ? pdFALSE : pdTRUE;
    const BaseType_t all = (options & ToviFlagWaitAll) ? pdTRUE : pdFALSE;
    const uint32_t bits = xEventGroupWaitBits(handle(flag), flags, clear, all, timeout);
    // The RTOS returns the current bits on a timeout too, so the condition is tested again.
    // Waiting for all of 0x3 with only 0x1 set gives 0x1, which is not met.
    const bool met = all ? (bits & flags) == flags : (bits & flags) != 0;
    if (!met) return timeout == 0 ? ToviFlagErrorResource : ToviFlagErrorTimeout;
    tovi_event_loop_link_notify(&flag->event_loop_link, ToviEventLoopEventOut);
    return bits;
}
