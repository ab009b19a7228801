// Memory of the RTOS's own idle and timer tasks, taken from the pool and never returned.
#include <FreeRTOS.h>
#include <task.h>

#include <tovi/core/memmgr.h>

// In bytes, for each of the two tasks; on this Cortex-M4, with 4-byte stack words, it makes 512
// words.
#define RTOS_TASK_STACK_BYTES 2048

// The kernel counts stack depth in words, so returning the byte count would let it use memory past
// the block.
static void give_task_memory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_words) {
    *tcb = (StaticTask_t*)memmgr_alloc_from_pool(sizeof(StaticTask_t));
    *stack = (StackType_t*)memmgr_alloc_from_pool(RTOS_TASK_STACK_BYTES);
    *stack_words = RTOS_TASK_STACK_BYTES / sizeof(StackType_t);
}

// C linkage lets the kernel, which is C code, link to this hook by name.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                              uint32_t* stack_words) {
    give_task_memory(tcb, stack, stack_words);
}

// Its own allocation keeps the timer task's stack apart from the idle task's.
extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                               uint32_t* stack_words) {
    give_task_memory(tcb, stack, stack_words);
}
