/*
 * Wraps a FreeRTOS semaphore, binary or counting by its maximum, in one heap block that also
 * carries an event loop link. Acquire and release change the count through the RTOS and then
 * notify the link: a take signals Out because room appeared, a give signals In because a unit
 * appeared. The event loop contract reads the same two conditions as levels, from the count and
 * the free space. Acquire, release and both queries pick the interrupt variant of the RTOS call
 * when needed, while alloc and free are refused in interrupts.
 */
#include <tovi/core/semaphore.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>

// The RTOS object first, so the block is the RTOS handle.
struct ToviSemaphore {
    StaticSemaphore_t container;
    ToviEventLoopLink event_loop_link;
    // The RTOS has no interrupt-safe query of the free room, so the maximum is kept here.
    uint32_t max_count;
};

namespace {

// The cast holds because container is the first member; alloc checks that the RTOS returned this
// same address.
SemaphoreHandle_t handle(ToviSemaphore* semaphore) {
    return (SemaphoreHandle_t)semaphore;
}

ToviEventLoopLink* contract_get_link(ToviEventLoopObject object) {
    tovi_assert(object != NULL);
    return &((ToviSemaphore*)object)->event_loop_link;
}

// In is ready while a unit can be taken, Out while one can be given back. With a maximum of 3 and
// a count of 3, In is true and Out is false.
bool contract_get_level(ToviEventLoopObject object, ToviEventLoopEvent event) {
    tovi_assert(object != NULL);
    ToviSemaphore* semaphore = (ToviSemaphore*)object;
    if (event == ToviEventLoopEventIn) return tovi_semaphore_get_count(semaphore) > 0;
    if (event == ToviEventLoopEventOut) return tovi_semaphore_get_space(semaphore) > 0;
    tovi_crash(TOVI_CRASH_KIND_FATAL);
}

}  // namespace

const ToviEventLoopContract tovi_semaphore_event_loop_contract = {
    .get_link = contract_get_link,
    .get_level = contract_get_level,
};

ToviSemaphore* tovi_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    tovi_check(!tovi_kernel_is_irq());
    tovi_check(max_count != 0 && initial_count <= max_count);
    ToviSemaphore* semaphore = (ToviSemaphore*)malloc(sizeof(ToviSemaphore));
    tovi_check(semaphore != NULL);
    semaphore->event_loop_link.item_in = NULL;
    semaphore->event_loop_link.item_out = NULL;
    semaphore->max_count = max_count;
    SemaphoreHandle_t created;
    // A binary semaphore is created empty by the RTOS, so an initial count of 1 needs a give; the
    // counting variant takes its initial count directly.
    if (max_count == 1) {
        created = xSemaphoreCreateBinaryStatic(&semaphore->container);
        tovi_check(created == handle(semaphore));
        if (initial_count == 1) tovi_check(xSemaphoreGive(created) == pdTRUE);
    } else {
        created = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
        tovi_check(created == handle(semaphore));
    }
    return semaphore;
}

void tovi_semaphore_free(ToviSemaphore* semaphore) {
    tovi_check(semaphore != NULL);
    tovi_check(!tovi_kernel_is_irq());
    // An event loop item still linked here would be left pointing into freed memory, so both sides
    // must be unsubscribed first.
    tovi_check(semaphore->event_loop_link.item_in == NULL && semaphore->event_loop_link.item_out == NULL);
    vSemaphoreDelete(handle(semaphore));
    free(semaphore);
}

ToviStatus tovi_semaphore_acquire(ToviSemaphore* semaphore, ToviWait timeout) {
    tovi_check(semaphore != NULL);
    if (tovi_kernel_is_irq()) {
        // A handler cannot block, so any timeout other than 0 is refused before the count is
        // touched.
        if (timeout != 0) return ToviStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdTRUE) return ToviStatusErrorResource;
        tovi_event_loop_link_notify(&semaphore->event_loop_link, ToviEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return ToviStatusOk;
    }
    if (xSemaphoreTake(handle(semaphore), timeout) != pdTRUE) {
        // A failed try without waiting reports a lack of units; a failed wait reports that its
        // time ran out.
        return timeout == 0 ? ToviStatusErrorResource : ToviStatusErrorTimeout;
    }
    tovi_event_loop_link_notify(&semaphore->event_loop_link, ToviEventLoopEventOut);
    return ToviStatusOk;
}

ToviStatus tovi_semaphore_release(ToviSemaphore* semaphore) {
    tovi_check(semaphore != NULL);
    // Give and notify as one step: a thread woken by the give may free the semaphore as soon as it
    // runs, and it cannot run before the critical section ends.
    BaseType_t given;
    BaseType_t woken = pdFALSE;
    __ToviCriticalInfo critical = __tovi_critical_enter();
    if (tovi_kernel_is_irq()) {
        given = xSemaphoreGiveFromISR(handle(semaphore), &woken);
    } else {
        given = xSemaphoreGive(handle(semaphore));
    }
    if (given == pdTRUE) tovi_event_loop_link_notify(&semaphore->event_loop_link, ToviEventLoopEventIn);
    __tovi_critical_exit(critical);
    // The give fails when the count is already at its maximum; the count stays as it was and no
    // event is sent.
    if (given != pdTRUE) return ToviStatusErrorResource;
    if (woken != pdFALSE) portYIELD_FROM_ISR(woken);
    return ToviStatusOk;
}

uint32_t tovi_semaphore_get_count(ToviSemaphore* semaphore) {
    tovi_check(semaphore != NULL);
    if (tovi_kernel_is_irq()) return uxSemaphoreGetCountFromISR(handle(semaphore));
    return uxSemaphoreGetCount(handle(semaphore));
}

uint32_t tovi_semaphore_get_space(ToviSemaphore* semaphore) {
    tovi_assert(semaphore != NULL);
    if (!tovi_kernel_is_irq_or_masked()) return uxQueueSpacesAvailable(handle(semaphore));
    __ToviCriticalInfo critical = __tovi_critical_enter();
    // Count and subtraction share one critical section. A maximum of 5 with 2 units held gives a
    // space of 3.
    const uint32_t space = semaphore->max_count - uxSemaphoreGetCountFromISR(handle(semaphore));
    __tovi_critical_exit(critical);
    return space;
}
