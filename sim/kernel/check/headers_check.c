// The target-neutral headers compiled as C firmware code (see headers_check.cpp).
#include "FreeRTOS.h"
#include "chip_regs.h"
#include "cmsis_core.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

// Puts the headers' macros and inline functions through the C compiler; the separate prototype
// satisfies missing-prototype warnings. Both the BASEPRI value and the critical-section mask are
// saved first and handed back afterwards.
void tovi_headers_check_c(void);
void tovi_headers_check_c(void) {
    uint32_t basepri = __get_BASEPRI();
    __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    reg_set_bits32(0xE000E010u, 1u);
    NVIC_EnableIRQ((IRQn_Type)18);
    __set_BASEPRI(basepri);
    UBaseType_t m = taskENTER_CRITICAL_FROM_ISR();
    taskEXIT_CRITICAL_FROM_ISR(m);
}
