// What the heap needs of the RTOS and the core: its lock (suspend-all, which nests and works before the
// scheduler starts), the interrupt check and the current task.
#pragma once

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <task.h>

inline bool memmgr_port_in_isr() {
    return __get_IPSR() != 0;
}
inline void memmgr_port_lock() {
    vTaskSuspendAll();
}
inline void memmgr_port_unlock() {
    (void)xTaskResumeAll();
}
inline void* memmgr_port_current_task() {
    return xTaskGetCurrentTaskHandle();
}
