// The two bring-up phases as main and the "Init" thread run them.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <chip_regs.h>
#include <cmsis_core.h>
#include <sim_control.h>
#include <task.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal.h>

namespace {

TEST(Bringup, EarlyPhaseStartsTheCycleCounterTakesTheBootClockAndPreparesTheGpios) {
    hal_test_log_to_stderr();
    // Both clock models go back to their reset state first, so the clock and gates seen below are
    // the work of the early phase.
    sim_kit_clock_reset();
    sim_chip_clock_reset();
    tovi_hal_init_early();

    // Masking leaves other DEMCR bits out of the comparison.
    EXPECT_EQ(CoreDebug->DEMCR & (CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk),
              CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk);
    EXPECT_EQ(DWT->CTRL & DWT_CTRL_CYCCNTENA_Msk, DWT_CTRL_CYCCNTENA_Msk);
    const uint32_t c0 = DWT->CYCCNT;
    sim_advance_time_ns(1000);
    // 1000 ns is one microsecond, so at least the frequency in MHz must have been counted. The
    // unsigned difference also holds if the counter wraps.
    EXPECT_GE(DWT->CYCCNT - c0, SIM_KIT_ULPREF_HZ / 1000000u);  // counting at the boot clock

    EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG3, 16));
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 14));
    EXPECT_EQ(reg_read32(0x41300610), 0x003FFDFEu);
    EXPECT_NE(hal_test_log().find(hal_test_init_ok_line("ToviHalOs")), std::string::npos);
}

TEST(Bringup, SecondPhaseRunsInATaskAndLogsEachModuleInOrder) {
    hal_test_log_to_stderr();
    tovi_hal_init_early();
    sim_run_in_task([] {
        // Drops the lines of the early phase, so the positions found below belong to the second
        // phase alone.
        hal_test_log().clear();
        tovi_hal_init();
        EXPECT_EQ(SystemCoreClock, 180000000u);
        EXPECT_EQ(reg_read8(0xE000ED22), 0x3Cu);  // PendSV
        EXPECT_EQ(reg_read8(0xE000ED1F), 0x00u);  // SVCall
        EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)52), 1u);
    });
    const std::string& log = hal_test_log();
    const size_t clock = log.find(hal_test_init_ok_line("ToviHalClock"));
    const size_t interrupt = log.find(hal_test_init_ok_line("ToviHalInterrupt"));
    const size_t resources = log.find(hal_test_init_ok_line("ToviHalResources"));
    // Presence is checked before order because npos is the largest size_t: a missing last line
    // would otherwise pass as coming after the others.
    ASSERT_NE(clock, std::string::npos);
    ASSERT_NE(interrupt, std::string::npos);
    ASSERT_NE(resources, std::string::npos);
    EXPECT_LT(clock, interrupt);
    EXPECT_LT(interrupt, resources);
}

}  // namespace
