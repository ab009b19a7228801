// Event groups: 24 event bits per group. Setting and clearing from an interrupt is deferred to the
// timer task through xTimerPendFunctionCallFromISR, so it fails when the timer command queue is
// full.
#pragma once

#include "FreeRTOS.h"
#include "task.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

EventGroupHandle_t xEventGroupCreate(void);
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait);
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet);
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);
void vEventGroupDelete(EventGroupHandle_t xEventGroup);
// The deferred halves, run by the timer task.
void vEventGroupSetBitsCallback(void* pvEventGroup, const uint32_t ulBitsToSet);
void vEventGroupClearBitsCallback(void* pvEventGroup, const uint32_t ulBitsToClear);

#define xEventGroupGetBits(g) xEventGroupClearBits((g), 0)

#ifdef __cplusplus
}
#endif
