// The RTOS's base types, result codes and port layer. The kernel behind these declarations is the
// host kernel (sim/kernel) on the host; the cm4 build compiles firmware code against the same
// declarations. The static control blocks are opaque blocks of fixed size: the firmware reserves
// them, the kernel owns their contents.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__LP64__)
// long is 64 bits there: the kernel's types keep the chip's 32 bits.
typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
#else
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
#endif
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFUL)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portTICK_TYPE_IS_ATOMIC 1
#define portBYTE_ALIGNMENT 8
#define portSTACK_GROWTH (-1)

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define pdMS_TO_TICKS(xTimeInMs) \
    ((TickType_t)(((TickType_t)(xTimeInMs) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))
#define pdTICKS_TO_MS(xTicks) \
    ((TickType_t)(((TickType_t)(xTicks) * (TickType_t)1000U) / (TickType_t)configTICK_RATE_HZ))

// ---- Port layer ----
void vPortEnterCritical(void);
void vPortExitCritical(void);
// BASEPRI raised to configMAX_SYSCALL_INTERRUPT_PRIORITY; the previous value is returned / restored.
uint32_t ulPortSetInterruptMaskFromISR(void);
void vPortClearInterruptMaskFromISR(uint32_t ulNewMaskValue);
void vPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
// Requests a context switch (PendSV): taken as soon as no handler is active and the mask allows.
void vPortYield(void);
// The tick: called by the SysTick handler.
void xPortSysTickHandler(void);
// The firmware heap supplies these; every dynamic kernel allocation goes through them.
void* pvPortMalloc(size_t xSize);
void vPortFree(void* pv);
// Simulated DWT CYCCNT: the run-time statistics counter.
uint32_t ulPortGetRunTimeCounterValue(void);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portDISABLE_INTERRUPTS() vPortRaiseBASEPRI()
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortSetInterruptMaskFromISR()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortClearInterruptMaskFromISR(x)
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(xSwitchRequired)         \
    do {                                               \
        if ((xSwitchRequired) != pdFALSE) portYIELD(); \
    } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portGET_RUN_TIME_COUNTER_VALUE() ulPortGetRunTimeCounterValue()

// ---- Static control blocks (sizes as on the chip's build where pointers have its width) ----
typedef struct xSTATIC_TCB {
    void* pvDummy[34];
} StaticTask_t;
typedef struct xSTATIC_QUEUE {
    void* pvDummy[20];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[8];
} StaticEventGroup_t;
typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[9];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;
typedef struct xSTATIC_TIMER {
    void* pvDummy[11];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
