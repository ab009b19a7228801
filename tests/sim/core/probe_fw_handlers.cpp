// Firmware-side definitions that must replace the simulated core's and kernel's weak defaults:
// a SysTick handler, an interrupt line handler, the assertion hook and the idle task's memory.
#include <stdio.h>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "task.h"

extern "C" {

volatile uint32_t probe_systick_count = 0;
volatile uint32_t probe_irq49_count = 0;
StackType_t probe_idle_stack[300];

void SysTick_Handler(void) {
    probe_systick_count = probe_systick_count + 1;
    xPortSysTickHandler();
}

void IRQ049_Handler(void) {
    probe_irq49_count = probe_irq49_count + 1;
}

void vAssertCalled(const char* file, unsigned line) {
    printf("probe assert hook at line %u\n", line);
    __disable_irq();
    sim_core_halt();
}

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    static StaticTask_t idle_tcb;
    *tcb = &idle_tcb;
    *stack = probe_idle_stack;
    *words = 300;
}

}  // extern "C"
