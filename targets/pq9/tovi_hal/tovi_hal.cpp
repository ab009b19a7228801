/*
 * Brings the chip's peripherals up in two stages, each a fixed sequence of calls into the other
 * HAL modules. The early stage starts the cycle counter and refreshes the core clock value that
 * delays are computed from. The second stage reprograms the clocks and starts the tick. The tick
 * handler and the firmware version getter stand apart from both stages.
 */
#include <tovi_hal/tovi_hal.h>

#include <FreeRTOS.h>
#include <task.h>
#include <tovi/core/log.h>
#include <version/version.h>

#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_clock.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_dma.h>
#include <tovi_hal/tovi_hal_interrupt.h>
#include <tovi_hal/tovi_hal_memory.h>
#include <tovi_hal/tovi_hal_pwm.h>
#include <tovi_hal/tovi_hal_random.h>
#include <tovi_hal/tovi_hal_resources.h>
#include <tovi_hal/tovi_hal_serial_control.h>

extern "C" {

void tovi_hal_init_early(void) {
    // The cycle counter first: everything after it may delay.
    tovi_hal_cortex_init_early();
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_os_init();
}

void tovi_hal_init(void) {
    tovi_hal_memory_init();
    tovi_hal_clock_init();
    tovi_hal_random_init();
    tovi_hal_serial_control_init();
    tovi_hal_interrupt_init();
    tovi_hal_resources_init();
    tovi_hal_pwm_init();
    sl_mbedtls_init();
}

void tovi_hal_os_init(void) {
    tovi_log_print_format(ToviLogLevelInfo, "ToviHalOs", "Init OK");
}

void tovi_hal_os_tick(void) {
    // SysTick is already running after tovi_hal_clock_init, so ticks that come before the
    // scheduler starts are dropped here.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

const Version* tovi_hal_version_get_firmware_version(void) {
    return version_get();
}

}  // extern "C"
