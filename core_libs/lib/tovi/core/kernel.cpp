#include <tovi/core/kernel.h>

#include <FreeRTOS.h>
#include <task.h>
#include <cmsis_core.h>

#include <tovi/core/check.h>
#include <tovi/core/platform.h>

namespace {

// The RTOS's system-call mask (level 5 with 6 implemented bits: 0x14).
constexpr uint32_t kSyscallBasepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;

}  // namespace

bool tovi_kernel_is_irq(void) {
    return __get_IPSR() != 0;
}

bool tovi_kernel_is_irq_or_masked(void) {
    if (__get_IPSR() != 0) return true;
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && __get_PRIMASK() != 0;
}

bool tovi_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

int32_t tovi_kernel_lock(void) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_SUSPENDED:
            return 1;
        case taskSCHEDULER_RUNNING:
            vTaskSuspendAll();
            return 0;
        default:
            return -1;
    }
}

int32_t tovi_kernel_restore_lock(int32_t lock) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    const BaseType_t state = xTaskGetSchedulerState();
    if (state == taskSCHEDULER_NOT_STARTED) return -1;
    switch (lock) {
        case 1:
            // Restore what the caller saw: a nested lock/restore pair must not add a suspension that
            // the outer restore(0) cannot undo.
            if (state != taskSCHEDULER_SUSPENDED) vTaskSuspendAll();
            return 1;
        case 0:
            if (xTaskResumeAll() == pdTRUE) return 0;
            return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? 0 : -1;
        default:
            return -1;
    }
}

uint32_t tovi_kernel_get_tick_frequency(void) {
    return configTICK_RATE_HZ;
}

uint32_t tovi_get_tick(void) {
    if (tovi_kernel_is_irq_or_masked()) return xTaskGetTickCountFromISR();
    return xTaskGetTickCount();
}

uint64_t tovi_get_tick64(void) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    // The RTOS takes its tick and its own count of tick wraps together, so the pair is consistent
    // however far the tick moved since the last call, and nobody has to watch for wraps.
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    return ((uint64_t)(uint32_t)now.xOverflowCount << 32) | now.xTimeOnEntering;
}

uint32_t tovi_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void tovi_delay_tick(uint32_t ticks) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    TaskHandle_t idle = xTaskGetIdleTaskHandle();
    tovi_check(idle == NULL || xTaskGetCurrentTaskHandle() != idle);
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void tovi_delay_ms(uint32_t milliseconds) {
    if (!tovi_kernel_is_irq_or_masked() && tovi_kernel_is_running()) {
        // One tick more, so a delay started just before a tick still lasts the full time.
        const uint32_t ticks =
            (milliseconds >= 1 && milliseconds <= 0xFFFFFFFDu) ? milliseconds + 1 : milliseconds;
        tovi_delay_tick(ticks);
    } else if (milliseconds > 0) {
        // A product beyond 32 bits would wrap into a much shorter spin; saturate so the cycle-counter
        // range check refuses it instead.
        const uint32_t us = milliseconds > 0xFFFFFFFFu / 1000u ? 0xFFFFFFFFu : milliseconds * 1000u;
        tovi_delay_us(us);
    }
}

void tovi_delay_us(uint32_t microseconds) {
    tovi_platform_delay_us(microseconds);
}

__ToviCriticalInfo __tovi_critical_enter(void) {
    __ToviCriticalInfo info;
    info.isrm = 0;
    info.from_isr = __get_IPSR() != 0 || __get_PRIMASK() != 0;
    info.kernel_running = tovi_kernel_is_running();
    if (info.from_isr) {
        info.isrm = __get_BASEPRI();
        __set_BASEPRI(kSyscallBasepri);
        __ISB();
        __DSB();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

void __tovi_critical_exit(__ToviCriticalInfo info) {
    if (info.from_isr) {
        __set_BASEPRI(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}
