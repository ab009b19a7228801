// Time spent in the dispatched interrupt handlers (see tovi_hal_interrupt_time.h).
#include <tovi_hal/tovi_hal_interrupt_time.h>

#include <cmsis_core.h>

// A slot handler can preempt the system tick's handler between its read and its write: the addition is
// made with interrupts masked so no handler's cycles are lost.
static volatile uint32_t counter_time_in_isr_total;

uint32_t tovi_hal_interrupt_get_time_in_isr_total(void) {
    return counter_time_in_isr_total;
}

void tovi_hal_interrupt_add_time_in_isr(uint32_t cycles) {
    const uint32_t primask = __get_PRIMASK();
    __disable_irq();
    counter_time_in_isr_total = counter_time_in_isr_total + cycles;
    __set_PRIMASK(primask);
}

void tovi_hal_interrupt_run_timed(void (*isr)(void* context), void* context) {
    const uint32_t start = DWT->CYCCNT;
    isr(context);
    tovi_hal_interrupt_add_time_in_isr(DWT->CYCCNT - start);
}
