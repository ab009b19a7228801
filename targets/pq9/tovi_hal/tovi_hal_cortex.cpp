/*
 * Busy-wait delays and polled timeouts, both measured as differences of the free-running 32-bit
 * DWT cycle counter.
 */
#include <tovi_hal/tovi_hal_cortex.h>

#include <cmsis_core.h>
#include <tovi/core/check.h>

namespace {

// Core cycles for `microseconds`, refusing durations the 32-bit counter difference cannot measure.
uint32_t cycles_for(uint32_t microseconds) {
    const uint32_t cycles_per_us = SystemCoreClock / 1000000u;
    // At 180 MHz a microsecond is 180 cycles, so durations from 23860929 us (about 23.9 s) up are
    // refused.
    tovi_check(cycles_per_us != 0 && microseconds < 0xFFFFFFFFu / cycles_per_us);
    return microseconds * cycles_per_us;
}

}  // namespace

void tovi_hal_cortex_init_early(void) {
    // TRCENA comes first: the DWT registers need it.
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    DWT->CYCCNT = 0;
}

void tovi_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t start = DWT->CYCCNT;
    const uint32_t cycles = cycles_for(microseconds);
    // Unsigned subtraction keeps the elapsed count right across one counter wrap.
    while ((uint32_t)(DWT->CYCCNT - start) < cycles) {
    }
}

ToviHalCortexTimer tovi_hal_cortex_timer_get(uint32_t timeout_us) {
    ToviHalCortexTimer timer;
    timer.value = cycles_for(timeout_us);
    timer.start = DWT->CYCCNT;
    return timer;
}

bool tovi_hal_cortex_timer_is_expired(ToviHalCortexTimer timer) {
    // Poll within one counter period: after a wrap past start, an expired timer reads as running
    // again.
    return (uint32_t)(DWT->CYCCNT - timer.start) >= timer.value;
}

void tovi_hal_debug_enable(void) {}
