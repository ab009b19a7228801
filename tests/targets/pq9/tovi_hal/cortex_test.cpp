// Cycle-counter timing: delays and timers on DWT CYCCNT, measured against the simulated time base.
#include <gtest/gtest.h>

#include <tovi_hal/tovi_hal_cortex.h>

#include "cmsis_core.h"
#include "sim_control.h"
#include "sim_core.h"

namespace {

using testing::ExitedWithCode;

uint32_t cycles_per_us() {
    return SystemCoreClock / 1000000u;
}

// Before the scheduler, in virtual time, with the counter started as the HAL's early init does.
class Cortex : public testing::Test {
  protected:
    void SetUp() override {
        sim_set_time_mode(SIM_TIME_VIRTUAL);
        tovi_hal_cortex_init_early();
    }
};

TEST_F(Cortex, DelayLastsAtLeastTheTimeAndNotMuchMore) {
    for (uint32_t us : {0u, 1u, 250u, 5000u}) {
        const uint64_t start = sim_time_now_ns();
        tovi_hal_cortex_delay_us(us);
        const uint64_t elapsed = sim_time_now_ns() - start;
        EXPECT_GE(elapsed, us * 1000ull) << us;
        // The simulated core may jump ahead while a spin only waits; a wrong cycle rate is far off.
        EXPECT_LT(elapsed, us * 1100ull + 2000) << us;
    }
}

TEST_F(Cortex, DelayLastsTheFullTimeAcrossACounterWrap) {
    DWT->CYCCNT = 0xFFFFFFFFu - 100 * cycles_per_us();
    const uint64_t start = sim_time_now_ns();
    tovi_hal_cortex_delay_us(200);
    EXPECT_GE(sim_time_now_ns() - start, 200000u);
    EXPECT_LT(DWT->CYCCNT, 0x80000000u) << "the counter wrapped during the delay";
}

TEST_F(Cortex, TimerExpiresAfterItsTime) {
    EXPECT_TRUE(tovi_hal_cortex_timer_is_expired(tovi_hal_cortex_timer_get(0)));
    DWT->CYCCNT = 0xFFFFFFF0u;  // expiry lies beyond a wrap
    const ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(50);
    EXPECT_EQ(timer.value, 50 * cycles_per_us());
    EXPECT_FALSE(tovi_hal_cortex_timer_is_expired(timer));
    tovi_hal_cortex_delay_us(25);
    EXPECT_FALSE(tovi_hal_cortex_timer_is_expired(timer));
    tovi_hal_cortex_delay_us(25);
    EXPECT_TRUE(tovi_hal_cortex_timer_is_expired(timer));
}

TEST_F(Cortex, TheLongestDurationFitsThe32BitCycleCount) {
    const uint32_t longest = 0xFFFFFFFFu / cycles_per_us() - 1;  // 23 860 928 us at 180 MHz
    EXPECT_EQ(tovi_hal_cortex_timer_get(longest).value, longest * cycles_per_us());
}

TEST_F(Cortex, OneMicrosecondMoreCrashes) {
    const uint32_t too_long = 0xFFFFFFFFu / cycles_per_us();
    EXPECT_EXIT(tovi_hal_cortex_delay_us(too_long), ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "");
    EXPECT_EXIT(tovi_hal_cortex_timer_get(too_long), ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "");
}

}  // namespace
