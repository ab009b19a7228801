/*
 * Enables trace through DEMCR first, then starts the DWT cycle counter from zero.
 */
#include "tovi_hal_cortex_init.h"

#include <cmsis_core.h>

extern "C" {

void tovi_hal_cortex_init_early(void) {
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    DWT->CYCCNT = 0;
}

}  // extern "C"
