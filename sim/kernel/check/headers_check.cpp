// Compiles the target-neutral headers as firmware code sees them (C++ here, C beside), with the
// firmware's warnings as errors, in both builds; on the chip also the register block layouts.
#include <stddef.h>

#include "FreeRTOS.h"
#include "chip_regs.h"
#include "cmsis_core.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// The block is 34 pointers, so 34 * 4 = 136 bytes; with 8-byte pointers it would be 272, hence the
// guard on pointer width.
static_assert(sizeof(StaticTask_t) == 136, "control block as on the chip");
#endif
// Holds on 64-bit hosts too, because FreeRTOS.h switches from long to fixed-width types there.
static_assert(sizeof(TickType_t) == 4 && sizeof(BaseType_t) == 4 && sizeof(UBaseType_t) == 4,
              "32-bit kernel types");

#if defined(__arm__)
// Registers are reached through struct members, so a missing or wrongly sized reserved gap would
// shift every later access to another address.
static_assert(offsetof(SCB_Type, SHP) == 0x18, "SCB layout");
static_assert(offsetof(SCB_Type, CFSR) == 0x28, "SCB layout");
static_assert(offsetof(SCB_Type, MMFAR) == 0x34, "SCB layout");
static_assert(offsetof(SCB_Type, CPACR) == 0x88, "SCB layout");
static_assert(offsetof(NVIC_Type, ICER) == 0x80, "NVIC layout");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC layout");
static_assert(offsetof(NVIC_Type, STIR) == 0xE00, "NVIC layout");
static_assert(offsetof(DWT_Type, CYCCNT) == 4, "DWT layout");
static_assert(offsetof(CoreDebug_Type, DEMCR) == 0xC, "CoreDebug layout");
#endif

extern "C" void tovi_headers_check_cpp(void);
void tovi_headers_check_cpp(void) {
    SysTick->CTRL |= SysTick_CTRL_ENABLE_Msk;
    // System handler priorities start at exception 4, so index 11 is exception 15, SysTick.
    SCB->SHP[11] = 0x3C;
    uint32_t c = DWT->CYCCNT;
    // The mask clears the two lowest bits: 0x37 becomes 0x34.
    NVIC->IP[49] = (uint8_t)(c & 0xFC);
    if (CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk) __BKPT(0);
    NVIC_SetPriority((IRQn_Type)49, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 10, 0));
    taskENTER_CRITICAL();
    taskEXIT_CRITICAL();
    // Stays pdFALSE, so the macro's test expands but requests no switch.
    BaseType_t woken = pdFALSE;
    portYIELD_FROM_ISR(woken);
    (void)pdMS_TO_TICKS(10);
}
