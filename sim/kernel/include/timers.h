// The timer task ("TimersSrv") as the firmware uses it: functions pended to run in its context.
// Software timers themselves are not offered (the firmware's timers live in its event loops).
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
typedef void (*PendedFunction_t)(void*, uint32_t);

// Queue fn(p1, p2) for the timer task; pdFAIL if its command queue stays full.
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

#ifdef __cplusplus
}
#endif
