// The status light's PWM on the MCPWM model: the bring-up's kit calls and register writes, the duty
// arithmetic, start and stop with their pins, and the channel check.
#include <gtest/gtest.h>

#include <cmsis_core.h>
#include <sim_core.h>

#include <string>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_pwm.h>

namespace {

// Drives the three-colour light's PWM driver and checks what it leaves behind in the simulated
// chip. The fixture resets the clock, GPIO and MCPWM models and fixes the core clock, because the
// period is derived from it. The tests read the model back in two ways: as an ordered text trace
// of kit calls and register writes, and as channel and pin state. Red, green and blue sit on
// channels 0, 2 and 3. The set-up has to run before duty, start or stop are exercised.
constexpr unsigned kRed = 7, kGreen = 11, kBlue = 15;  // Hp pins
constexpr unsigned kChannels[] = {0, 2, 3};

SimChipPwmChannel channel(unsigned ch) {
    SimChipPwmChannel c;
    sim_chip_mcpwm_channel(ch, &c);
    return c;
}

// Returns the part of the trace added after an earlier length was noted, so a test can compare one
// call's effects without the set-up's lines. The offset must come from the same trace: after a
// model reset it could exceed the length, and substr would throw.
std::string trace_since(size_t offset) {
    return std::string(sim_chip_mcpwm_trace()).substr(offset);
}

class Pwm : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
        sim_chip_gpio_reset();
        sim_chip_mcpwm_reset();
        // The duty test changes this global, so each test starts again from 180 MHz, which gives a
        // period of 180000000 / 3000 = 60000 counts.
        SystemCoreClock = 180000000u;
        tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
    }
};

TEST_F(Pwm, InitConfiguresChannelsZeroTwoThreeAndLeavesThemStopped) {
    tovi_hal_pwm_init();
    const char* expected =
        "mcpwm_set_output_polarity 1 1\n"
        "mcpwm_set_time_period 0 60000 0\n"
        "mcpwm_set_output_mode 0 0\n"
        "mcpwm_set_base_timer_mode 0 0\n"
        "write +0x148 0x1\n"
        "mcpwm_set_time_period 2 60000 0\n"
        "mcpwm_set_output_mode 0 2\n"
        "mcpwm_set_base_timer_mode 0 2\n"
        "write +0x148 0x1\n"
        "mcpwm_set_time_period 3 60000 0\n"
        "mcpwm_set_output_mode 0 3\n"
        "mcpwm_set_base_timer_mode 0 3\n"
        "write +0x148 0x1\n"
        "mcpwm_period_control_config 0 0 0\n"
        "mcpwm_period_control_config 0 0 2\n"
        "mcpwm_period_control_config 0 0 3\n"
        "write +0x50 0x1\nwrite +0x54 0x1\n"
        "write +0x50 0x1\nwrite +0x54 0x1\n"
        "write +0x50 0x1\nwrite +0x54 0x1\n";
    EXPECT_EQ(std::string(sim_chip_mcpwm_trace()), expected);
    for (unsigned ch : kChannels) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(channel(ch).duty, 0u);
        EXPECT_FALSE(sim_chip_mcpwm_output_active(ch));
    }
    EXPECT_EQ(channel(1).period, 0u);  // channel 1 is not used
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG2, 18));
}

// Duty is value * period / 256, rounded down. At 180 MHz, 255 * 60000 / 256 = 59765.6 gives 59765,
// so full brightness stays just short of the whole period.
TEST_F(Pwm, DutyIsValueTimesPeriodOver256) {
    struct Case {
        uint32_t clock;
        uint8_t r, g, b;
        uint16_t red, green, blue;
    };
    const Case cases[] = {
        {180000000u, 0, 0, 0, 0, 0, 0},
        {180000000u, 255, 128, 1, 59765, 30000, 234},
        {180000000u, 0x10, 0x20, 0x30, 3750, 7500, 11250},
        // The period follows the core clock: 40 MHz gives 13 333 counts.
        {40000000u, 255, 1, 0, 13280, 52, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        // Resetting the clock model also drops the GPIO clock, so it is enabled again before the
        // next set-up.
        sim_chip_clock_reset();
        sim_chip_mcpwm_reset();
        tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
        SystemCoreClock = c.clock;
        tovi_hal_pwm_init();
        // The period is held in 16 bits. 60000 fits, but a core clock of 196608000 Hz or more
        // would wrap at this divider.
        EXPECT_EQ(channel(0).period, (uint16_t)(c.clock / 3000));
        tovi_hal_pwm_set_rgb(c.r, c.g, c.b);  // whether or not the PWM runs
        EXPECT_EQ(channel(0).duty, c.red);
        EXPECT_EQ(channel(2).duty, c.green);
        EXPECT_EQ(channel(3).duty, c.blue);
        EXPECT_EQ(channel(1).duty, 0u);
    }
}

TEST_F(Pwm, StartReleasesCountersThenRoutesPinsAndStopUndoesBoth) {
    tovi_hal_pwm_init();
    const size_t mark = std::string(sim_chip_mcpwm_trace()).size();
    tovi_hal_pwm_start();
    EXPECT_EQ(trace_since(mark),
              "write +0x34 0x0\nwrite +0x124 0x0\nwrite +0x13C 0x0\n"
              "mcpwm_start 0\nmcpwm_start 2\nmcpwm_start 3\n");
    for (unsigned pin : {kRed, kGreen, kBlue}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(sim_chip_gpio_function(SimChipGpioHp, pin), 10u);
        EXPECT_TRUE(sim_chip_gpio_output_enabled(SimChipGpioHp, pin));
    }
    for (unsigned ch : kChannels) EXPECT_TRUE(sim_chip_mcpwm_output_active(ch));

    const size_t stopped = std::string(sim_chip_mcpwm_trace()).size();
    tovi_hal_pwm_stop();
    // Each channel is stopped before its counter is reset, one channel at a time.
    EXPECT_EQ(trace_since(stopped),
              "mcpwm_stop 0\nmcpwm_counter_reset 0\nmcpwm_stop 2\nmcpwm_counter_reset 2\n"
              "mcpwm_stop 3\nmcpwm_counter_reset 3\n");
    for (unsigned pin : {kRed, kGreen, kBlue}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(sim_chip_gpio_function(SimChipGpioHp, pin), 0u);
        EXPECT_FALSE(sim_chip_gpio_output_enabled(SimChipGpioHp, pin));
    }
    for (unsigned ch : kChannels) {
        EXPECT_FALSE(sim_chip_mcpwm_output_active(ch));
        EXPECT_TRUE(channel(ch).held);
    }

    // A second start releases the counters the stop held.
    tovi_hal_pwm_start();
    for (unsigned ch : kChannels) EXPECT_TRUE(sim_chip_mcpwm_output_active(ch));
}

using PwmDeathTest = Pwm;

TEST_F(PwmDeathTest, ChannelAboveThreeCrashes) {
    tovi_hal_pwm_init();
    // Channel 3 is accepted in the test process itself, which shows that the limit is inclusive.
    // Channel 4 then halts in the child process that EXPECT_EXIT starts.
    tovi_hal_pwm_channel_config(3);
    EXPECT_EXIT(tovi_hal_pwm_channel_config(4), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                "tovi_check failed");
}

}  // namespace
