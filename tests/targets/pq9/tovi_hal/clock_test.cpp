// Clock bring-up: the boot clock, the switch to the 180 MHz SoC PLL, the 1 ms tick, and the crash when
// the kit refuses a step.
#include <gtest/gtest.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <kit_clock.h>
#include <sim_core.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_clock.h>

namespace {

// Brings the clock tree up against simulated chip and kit registers and reads the outcome back
// from them. SetUp resets both simulations before it runs the early init, so a test starts on the
// boot clock and calls tovi_hal_clock_init() itself. The death test uses the same fixture and
// makes one kit call fail at a time.
class Clock : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
        sim_kit_clock_reset();
        tovi_hal_clock_init_early();
    }
};

TEST_F(Clock, EarlyInitTakesTheBootClock) {
    EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);
}

TEST_F(Clock, InitRunsTheCoreAt180MHzWithAOneMillisecondTick) {
    tovi_hal_clock_init();

    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(sim_kit_clock_source(), (uint32_t)M4_SOCPLLCLK);
    EXPECT_EQ(sim_kit_clock_pll_hz(), 180000000u);

    // SysTick counts from LOAD down through zero, so a period is LOAD + 1 cycles: 180000000 / 1000
    // - 1 = 179999.
    EXPECT_EQ(SysTick->LOAD, 179999u);
    EXPECT_EQ(SysTick->CTRL & 7u, 7u);
    EXPECT_EQ(reg_read8(0xE000ED23), 0x3Cu);  // level 15

    EXPECT_EQ(reg_read32(0x20280024), 0x00200000u);
    EXPECT_EQ(reg_read32(0x46008018), 0x10u);
    EXPECT_EQ(reg_read32(0x46008044) & 0x10u, 0x10u);
    EXPECT_EQ(reg_read32(0x24048120) & (1u << 18), 1u << 18);

    EXPECT_NE(hal_test_log().find(hal_test_init_ok_line("ToviHalClock")), std::string::npos);
}

TEST_F(Clock, ReadModifyWritesKeepTheOtherBits) {
    reg_write32(0x46008044, 0x80000001u);
    reg_write32(0x24048120, 0x00000003u);
    tovi_hal_clock_init();
    // Only bit 4 and bit 18 may change: 0x80000001 | 0x10 gives 0x80000011, and 0x3 | 0x40000
    // gives 0x40003.
    EXPECT_EQ(reg_read32(0x46008044), 0x80000011u);
    EXPECT_EQ(reg_read32(0x24048120), 0x00040003u);
}

TEST_F(Clock, TickPeriodFollowsTheNewClock) {
    tovi_hal_clock_init();
    // One reload period is SystemCoreClock / 1000 cycles: 1 ms of simulated time.
    EXPECT_EQ(sim_cycles_to_ns(SysTick->LOAD + 1u), 1000000u);
}

using ClockDeathTest = Clock;

TEST_F(ClockDeathTest, RefusedKitCallCrashes) {
    struct Case {
        const char* what;
        SimKitClockCall call;
        uint32_t nth;
    };
    const Case cases[] = {
        {"switch to the reference clock", SimKitClockCallSocClkConfig, 1},
        {"PLL programming", SimKitClockCallSetSocPllFreq, 1},
        {"switch to the PLL", SimKitClockCallSocClkConfig, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement runs in a child process, so neither the injected fault nor the clock state
        // it leaves behind reaches the next case.
        EXPECT_EXIT(
            {
                sim_kit_clock_fail(c.call, c.nth, 7);
                tovi_hal_clock_init();
            },
            testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
    }
}

}  // namespace
