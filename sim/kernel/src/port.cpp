// The port layer: critical sections and interrupt masking over BASEPRI, the yield, the tick
// handler and the run-time counter.
#include "kernel_internal.h"
#include "task.h"

using namespace kern;

extern "C" {

void vPortEnterCritical(void) {
    sim::check_cpu_thread("taskENTER_CRITICAL");
    sim::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    g_critical_nesting++;
    // The thread-mode section is not for handlers; they use the FromISR form.
    if (g_critical_nesting == 1) KASSERT(!in_isr());
}

void vPortExitCritical(void) {
    sim::check_cpu_thread("taskEXIT_CRITICAL");
    KASSERT(g_critical_nesting > 0);
    if (--g_critical_nesting == 0) {
        sim::set_basepri_raw(0);
        sim::preempt_point(true);
    }
}

uint32_t ulPortSetInterruptMaskFromISR(void) {
    sim::check_cpu_thread("taskENTER_CRITICAL_FROM_ISR");
    uint32_t old = sim::basepri();
    sim::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return old;
}

void vPortClearInterruptMaskFromISR(uint32_t ulNewMaskValue) {
    sim::check_cpu_thread("taskEXIT_CRITICAL_FROM_ISR");
    sim::set_basepri_raw((uint8_t)ulNewMaskValue);
    sim::preempt_point(true);
}

void vPortRaiseBASEPRI(void) {
    sim::check_cpu_thread("portDISABLE_INTERRUPTS");
    sim::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    sim::check_cpu_thread("portENABLE_INTERRUPTS");
    sim::set_basepri_raw((uint8_t)ulNewMaskValue);
    sim::preempt_point(true);
}

// A task that yields with no other task ready at its priority or above only waits: on the chip its
// polls would pass time until the next event; in virtual time the yield lets time reach it at once.
static bool yield_only_waits() {
    if (in_isr() || !g_started || g_suspended || !g_current || !g_current->in_ready) return false;
    for (UBaseType_t p = g_current->prio; p < configMAX_PRIORITIES; p++) {
        for (Task* t : g_ready[p])
            if (t != g_current) return false;
    }
    return g_pending_ready.empty();
}

// A yield is a preemption point that costs its time as every kernel call does, so tasks that only
// yield to each other let time pass and ticks come.
void vPortYield(void) {
    sim::check_cpu_thread("portYIELD");
    if (yield_only_waits() && sim::next_event_ns() != sim::kNever) sim::jump_to(sim::next_event_ns());
    sim::pend(sim::kExcPendSV);
    sim::preempt_point(true);
}

void xPortSysTickHandler(void) {
    if (tick_increment()) sim::pend(sim::kExcPendSV);
}

uint32_t ulPortGetRunTimeCounterValue(void) {
    return sim::cyccnt_peek();
}

}  // extern "C"
