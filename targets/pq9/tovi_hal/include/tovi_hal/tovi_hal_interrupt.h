// Interrupt side of the application core: priorities, the five interrupt lines whose handlers are
// installed at run time ("slots": the four timers and the quadrature encoder), and the names of the
// exceptions and interrupt lines as the crash report prints them. The fault handlers are in
// tovi_hal_fault.h, the time spent in the dispatched handlers in tovi_hal_interrupt_time.h.
//
// The chip has 6 priority bits; a preemption level runs from 0 (most urgent) to 15 (least urgent as
// used here). The RTOS runs at level 15 and masks levels 5 to 15 in its critical sections, so a handler
// that calls the core runtime's interrupt-safe functions must run at level 5 or less urgent.
#pragma once

#include <stdint.h>

#include <cmsis_core.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOVI_HAL_INTERRUPT_LEVEL_MOST_URGENT 0u
#define TOVI_HAL_INTERRUPT_LEVEL_RTOS_MASK 5u  // most urgent level that may call the RTOS
#define TOVI_HAL_INTERRUPT_LEVEL_KERNEL 15u    // the RTOS's own level

// Priority of a slot handler; its preemption level is 10 - priority. KamiSama (level 4) is above the
// RTOS mask: such a handler must not call the RTOS or the core runtime.
typedef enum __attribute__((packed)) {
    ToviHalInterruptPriorityLowest = -3,
    ToviHalInterruptPriorityLower = -2,
    ToviHalInterruptPriorityLow = -1,
    ToviHalInterruptPriorityNormal = 0,
    ToviHalInterruptPriorityHigh = 1,
    ToviHalInterruptPriorityHigher = 2,
    ToviHalInterruptPriorityHighest = 3,
    ToviHalInterruptPriorityKamiSama = 6,
} ToviHalInterruptPriority;

typedef enum __attribute__((packed)) {
    ToviHalInterruptIdTimer0 = 0,
    ToviHalInterruptIdTimer1 = 1,
    ToviHalInterruptIdTimer2 = 2,
    ToviHalInterruptIdTimer3 = 3,
    ToviHalInterruptIdQEI = 4,
    ToviHalInterruptIdMax = 5,
} ToviHalInterruptId;

typedef void (*ToviHalInterruptISR)(void* context);

typedef struct {
    ToviHalInterruptISR isr;
    void* context;
} ToviHalInterruptISRPair;

// Interrupt line of each slot: TIMER0 to TIMER3 and QEI.
extern const IRQn_Type tovi_hal_interrupt_irqn[ToviHalInterruptIdMax];

// Priorities of SVCall (level 0) and PendSV (level 15); logs "Init OK" under "ToviHalInterrupt".
void tovi_hal_interrupt_init(void);

// Sets the priority of an exception or interrupt line to a preemption level, encoded under the
// grouping currently in AIRCR.
void tovi_hal_interrupt_set_level(IRQn_Type irq, uint32_t level);

// Installs (isr not NULL) or removes (isr NULL) the handler of a slot. An index out of range, a
// priority that is none of the above (also when removing) or installing over an installed handler
// crashes. The line is disabled while a slot is emptied and enabled only once it is filled.
void tovi_hal_interrupt_set_isr_ex(ToviHalInterruptId index, ToviHalInterruptPriority priority,
                                   ToviHalInterruptISR isr, void* context);

// tovi_hal_interrupt_set_isr_ex at ToviHalInterruptPriorityNormal.
void tovi_hal_interrupt_set_isr(ToviHalInterruptId index, ToviHalInterruptISR isr, void* context);

// The name of an exception (by its number, the IPSR value; interrupt line n is exception 16 + n), or
// NULL for numbers without a name (0, 1, reserved slots, unused lines and anything above 90).
const char* tovi_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
