// The RTOS tick through the HAL's SysTick handler: ignored before the scheduler starts, one tick per
// millisecond once it runs, also across the switch to the 180 MHz PLL.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <sim_control.h>
#include <task.h>

#include <tovi/core/check.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal.h>
#include <tovi_hal/tovi_hal_clock.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_interrupt_time.h>

// The RTOS port's tick entry, wrapped at link time (-Wl,--wrap) so the test sees every call the
// firmware makes.
int port_ticks = 0;
bool port_fails = false;  // the port's tick handling fails a check, as a kernel fault would
extern "C" void __real_xPortSysTickHandler(void);
extern "C" void __wrap_xPortSysTickHandler(void) {
    port_ticks++;
    tovi_check(!port_fails);
    __real_xPortSysTickHandler();
}

namespace {

constexpr uint64_t kMs = 1000000;

TEST(OsTick, TickBeforeTheSchedulerStartsDoesNotReachTheRtos) {
    hal_test_log_to_stderr();
    tovi_hal_cortex_init_early();
    ASSERT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
    tovi_hal_os_tick();
    sim_exception_pend(15);
    sim_cpu_preempt_point();
    EXPECT_EQ(port_ticks, 0);
    EXPECT_EQ(xTaskGetTickCount(), 0u);
    // The handler ran and counted its cycles all the same.
    EXPECT_GT(tovi_hal_interrupt_get_time_in_isr_total(), 0u);
}

TEST(OsTick, OnceRunningEveryMillisecondIsOneTick) {
    sim_run_in_task([] {
        const TickType_t start = xTaskGetTickCount();
        const uint32_t isr_before = tovi_hal_interrupt_get_time_in_isr_total();
        const int port_before = port_ticks;
        sim_advance_time_ns(10 * kMs);
        EXPECT_EQ(xTaskGetTickCount() - start, 10u);
        EXPECT_EQ(port_ticks - port_before, 10);
        EXPECT_GT(tovi_hal_interrupt_get_time_in_isr_total(), isr_before);
    });
}

TEST(OsTick, ClockInitRetunesTheRunningTickToTheNewClock) {
    hal_test_log_to_stderr();
    sim_kit_clock_reset();
    tovi_hal_cortex_init_early();
    tovi_hal_clock_init_early();
    ASSERT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);
    sim_run_in_task([] {
        // The scheduler started the tick on the boot clock.
        EXPECT_EQ(SysTick->LOAD, SIM_KIT_ULPREF_HZ / 1000u - 1u);
        tovi_hal_clock_init();
        EXPECT_EQ(SystemCoreClock, 180000000u);
        EXPECT_EQ(SysTick->LOAD, 179999u);
        vTaskDelay(1);  // in step with the tick
        const TickType_t start = xTaskGetTickCount();
        sim_advance_time_ns(25 * kMs);
        EXPECT_EQ(xTaskGetTickCount() - start, 25u);
    });
}

TEST(OsTickDeathTest, CrashInTheTickNamesTheSysTickHandler) {
    hal_test_log_to_stderr();
    EXPECT_EXIT(sim_run_in_task([] {
                    port_fails = true;
                    sim_advance_time_ns(2 * kMs);
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "\\[ISR SysTick\\] tovi_check failed");
}

}  // namespace
