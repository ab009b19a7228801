// A handler or hook defined in the firmware object replaces the weak default of the host platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "cmsis_core.h"
#include "sim_control.h"
#include "task.h"

extern "C" {
extern volatile uint32_t probe_systick_count;
extern volatile uint32_t probe_irq49_count;
extern StackType_t probe_idle_stack[300];

// The probe object has no firmware runtime: its assert hook prints through glibc's stdio.
int fw_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprintf(format, args);
    va_end(args);
    return n;
}
}

TEST(FirmwareOverrides, SysTickAndLineHandlersComeFromTheFirmware) {
    sim_run_in_task([] {
        uint32_t before = probe_systick_count;
        TickType_t t0 = xTaskGetTickCount();
        sim_advance_time_ns(5000000);  // busy, so that no idle tick passes unhandled
        EXPECT_EQ(probe_systick_count - before, 5u);
        EXPECT_EQ(xTaskGetTickCount() - t0, 5u) << "the firmware's handler drives the tick";
        NVIC_SetPriority((IRQn_Type)49, 10);
        NVIC_EnableIRQ((IRQn_Type)49);
        NVIC_SetPendingIRQ((IRQn_Type)49);
        EXPECT_EQ(probe_irq49_count, 1u);
    });
}

TEST(FirmwareOverrides, IdleTaskMemoryComesFromTheFirmware) {
    sim_run_in_task([] {
        TaskStatus_t st[4];
        UBaseType_t n = uxTaskGetSystemState(st, 4, nullptr);
        bool found = false;
        for (UBaseType_t i = 0; i < n; i++) {
            if (st[i].xHandle != xTaskGetIdleTaskHandle()) continue;
            found = true;
            EXPECT_EQ(st[i].pxStackBase, probe_idle_stack);
        }
        EXPECT_TRUE(found);
    });
}

TEST(FirmwareOverrides, TheAssertHookIsTheFirmwares) {
    EXPECT_EXIT(sim_run_in_task([] { vTaskDelete((TaskHandle_t)&probe_idle_stack[0]); }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                testing::Not(testing::HasSubstr("FreeRTOS Assert")))
        << "the stand-in would have printed its text";
}
