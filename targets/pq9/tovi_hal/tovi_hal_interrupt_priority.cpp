// Priority encoding, the slot table and the handlers this module dispatches (SysTick and the five
// slots), which count their cycles into the time-in-interrupts total.
#include "tovi_hal_interrupt_priority.h"

#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include "tovi_hal.h"
#include "tovi_hal_interrupt_time.h"

namespace {

// Connects five interrupt lines to callbacks registered at run time and accounts for the cycles
// spent. Registration stores a callback and context in a slot, then sets the level and enables the
// line; when it fires, the IRQ handler passes a fixed id to dispatch, which runs that slot's
// callback timed. SysTick bypasses the slots and adds its own cycles. The order of slot writes and
// line enabling is what keeps handlers from seeing a half-filled slot.
static_assert(sizeof(ToviHalInterruptPriority) == 1 && sizeof(ToviHalInterruptId) == 1);

// Turns priorities, where larger is more urgent, into NVIC levels, where smaller is: priority 1
// becomes level 9, priority -1 level 11.
constexpr int kLevelOfNormal = 10;

ToviHalInterruptISRPair slots[ToviHalInterruptIdMax];

// One special priority is accepted by name besides the ordinary range; any other value fails the
// check at registration.
bool priority_valid(ToviHalInterruptPriority priority) {
    return (priority >= ToviHalInterruptPriorityLowest && priority <= ToviHalInterruptPriorityHighest) ||
           priority == ToviHalInterruptPriorityKamiSama;
}

inline void dispatch(ToviHalInterruptId id) {
    // Copied first, so the callback may release its own slot while it runs.
    const ToviHalInterruptISRPair pair = slots[id];
    tovi_check(pair.isr != nullptr);
    tovi_hal_interrupt_run_timed(pair.isr, pair.context);
}

}  // namespace

extern "C" {

const IRQn_Type tovi_hal_interrupt_irqn[ToviHalInterruptIdMax] = {
    (IRQn_Type)2, (IRQn_Type)3, (IRQn_Type)4, (IRQn_Type)5, (IRQn_Type)49,
};

void tovi_hal_interrupt_set_level(IRQn_Type irq, uint32_t level) {
    NVIC_SetPriority(irq, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), level, 0));
}

void tovi_hal_interrupt_init(void) {
    tovi_hal_interrupt_set_level(SVCall_IRQn, TOVI_HAL_INTERRUPT_LEVEL_MOST_URGENT);
    tovi_hal_interrupt_set_level(PendSV_IRQn, TOVI_HAL_INTERRUPT_LEVEL_KERNEL);
    tovi_log_print_format(ToviLogLevelInfo, "ToviHalInterrupt", "Init OK");
}

// To swap callbacks, call with a null isr first and then with the new one; a slot in use is
// refused.
void tovi_hal_interrupt_set_isr_ex(ToviHalInterruptId index, ToviHalInterruptPriority priority,
                                   ToviHalInterruptISR isr, void* context) {
    // The cast also turns a negative index into a large number, so one comparison covers both
    // ends.
    tovi_check((uint32_t)index < ToviHalInterruptIdMax);
    tovi_check(priority_valid(priority));
    const uint32_t level = (uint32_t)(kLevelOfNormal - priority);
    const IRQn_Type irq = tovi_hal_interrupt_irqn[index];
    ToviHalInterruptISRPair& slot = slots[index];

    if (isr != nullptr) {
        tovi_check(slot.isr == nullptr);
        slot.isr = isr;
        slot.context = context;
        // Publishes the slot before the line can fire; the pending flag is then cleared so that an
        // old request does not call the new callback.
        __DMB();
        NVIC_ClearPendingIRQ(irq);
        tovi_hal_interrupt_set_level(irq, level);
        NVIC_EnableIRQ(irq);
    } else {
        NVIC_DisableIRQ(irq);
        // Waits until the line is really off, because from here on an interrupt would find an
        // empty slot.
        __DSB();
        __ISB();
        NVIC_ClearPendingIRQ(irq);
        slot.isr = nullptr;
        slot.context = context;
        __DMB();
    }
}

void tovi_hal_interrupt_set_isr(ToviHalInterruptId index, ToviHalInterruptISR isr, void* context) {
    tovi_hal_interrupt_set_isr_ex(index, ToviHalInterruptPriorityNormal, isr, context);
}

void SysTick_Handler(void) {
    const uint32_t start = DWT->CYCCNT;
    tovi_hal_os_tick();
    // The difference is modulo 2^32, so a counter that wraps once during the tick still gives the
    // right number of cycles.
    tovi_hal_interrupt_add_time_in_isr(DWT->CYCCNT - start);
}

// C linkage keeps these handler names unmangled, so they can be matched by name from outside C++.
void IRQ002_Handler(void) {
    dispatch(ToviHalInterruptIdTimer0);
}
void IRQ003_Handler(void) {
    dispatch(ToviHalInterruptIdTimer1);
}
void IRQ004_Handler(void) {
    dispatch(ToviHalInterruptIdTimer2);
}
void IRQ005_Handler(void) {
    dispatch(ToviHalInterruptIdTimer3);
}
void IRQ049_Handler(void) {
    dispatch(ToviHalInterruptIdQEI);
}

// Lines this system never enables: a stray one is ignored.
void IRQ006_Handler(void) {}
void IRQ007_Handler(void) {}
void IRQ008_Handler(void) {}
void IRQ009_Handler(void) {}
void IRQ011_Handler(void) {}
void IRQ013_Handler(void) {}
void IRQ014_Handler(void) {}
void IRQ015_Handler(void) {}
void IRQ016_Handler(void) {}
void IRQ017_Handler(void) {}
void IRQ020_Handler(void) {}
void IRQ022_Handler(void) {}
void IRQ023_Handler(void) {}
void IRQ024_Handler(void) {}
void IRQ025_Handler(void) {}
void IRQ026_Handler(void) {}
void IRQ027_Handler(void) {}
void IRQ028_Handler(void) {}
void IRQ029_Handler(void) {}
void IRQ034_Handler(void) {}
void HIF1_IRQHandler(void) {}  // line 35
void HIF2_IRQHandler(void) {}  // line 36
void IRQ037_Handler(void) {}
void IRQ041_Handler(void) {}
void IRQ042_Handler(void) {}
void IRQ044_Handler(void) {}
void IRQ046_Handler(void) {}
void IRQ048_Handler(void) {}
void IRQ060_Handler(void) {}
void IRQ061_Handler(void) {}
void IRQ062_Handler(void) {}
void IRQ064_Handler(void) {}
void IRQ066_Handler(void) {}
void IRQ068_Handler(void) {}
void IRQ069_Handler(void) {}
void IRQ071_Handler(void) {}
void IRQ072_Handler(void) {}
void IRQ073_Handler(void) {}

}  // extern "C"
