// The board's pin map and input pin table, and the input pins as the early bring-up leaves them.
#include <gtest/gtest.h>

#include <cstring>

#include <sim_core.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include "tovi_hal_pins.h"
#include "tovi_hal_resources.h"

namespace {

TEST(Pins, InputTableListsButtonsThenSwitchPositionsWithTheirEdges) {
    struct Row {
        const GpioPin* gpio;
        const char* name;
        GpioCondition cond;
        InputDevice device;
        uint8_t button_or_pos;
    };
    const Row rows[] = {
        {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, InputButtonOk},
        {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, InputButtonBack},
        {&gpio_sw_start_pause, "Start/Pause", GpioConditionRiseFall, InputDeviceButton, InputButtonStart},
        {&gpio_sw_vexa, "Switch Vexa", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionVexa},
        {&gpio_sw_status, "Switch Status", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionStatus},
        {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionOff},
        {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionApps},
        {&gpio_sw_settings, "Switch Settings", GpioConditionFall, InputDeviceSwitch,
         InputSwitchPositionSettings},
    };
    ASSERT_EQ(input_pins_count, 8u);
    for (size_t i = 0; i < input_pins_count; i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(input_pins[i].gpio, rows[i].gpio);
        EXPECT_STREQ(input_pins[i].name, rows[i].name);
        EXPECT_EQ(input_pins[i].cond, rows[i].cond);
        EXPECT_EQ(input_pins[i].device, rows[i].device);
        const uint8_t value =
            rows[i].device == InputDeviceButton ? (uint8_t)input_pins[i].button : (uint8_t)input_pins[i].pos;
        EXPECT_EQ(value, rows[i].button_or_pos);
    }
}

TEST(Pins, ConstantsNameTheirGroupAndNumber) {
    struct Case {
        const GpioPin* pin;
        GpioType type;
        uint8_t number;
    };
    const Case cases[] = {
        {&gpio_pwm_red, GpioTypeHp, 7},          {&gpio_ulp_uart_rx, GpioTypeHp, 8},
        {&gpio_ulp_uart_tx, GpioTypeHp, 9},      {&gpio_pwm_green, GpioTypeHp, 11},
        {&gpio_pwm_blue, GpioTypeHp, 15},        {&gpio_sw_vexa, GpioTypeHp, 50},
        {&gpio_sw_settings, GpioTypeHp, 51},     {&gpio_usart0_rts, GpioTypeHp, 53},
        {&gpio_usart0_tx, GpioTypeHp, 54},       {&gpio_usart0_rx, GpioTypeHp, 55},
        {&gpio_usart0_cts, GpioTypeHp, 56},      {&gpio_i_uart1_rx, GpioTypeHp, 72},
        {&gpio_i_encoder_a, GpioTypeHp, 73},     {&gpio_i_encoder_b, GpioTypeHp, 74},
        {&gpio_i_uart1_tx, GpioTypeHp, 75},      {&gpio_u5_irq, GpioTypeUlp, 1},
        {&gpio_ulp_2, GpioTypeUlp, 2},           {&gpio_ulp_i_3, GpioTypeUlp, 3},
        {&gpio_sw_apps, GpioTypeUlp, 6},         {&gpio_sw_status, GpioTypeUlp, 7},
        {&gpio_uart1_rx, GpioTypeUlp, 8},        {&gpio_encoder_a, GpioTypeUlp, 9},
        {&gpio_encoder_b, GpioTypeUlp, 10},      {&gpio_uart1_tx, GpioTypeUlp, 11},
        {&gpio_sw_off, GpioTypeUulp, 0},         {&gpio_sw_ok, GpioTypeUulp, 1},
        {&gpio_sw_start_pause, GpioTypeUulp, 2}, {&gpio_sw_back, GpioTypeUulp, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pin->type, c.type) << (int)c.number;
        EXPECT_EQ(c.pin->pin, c.number) << (int)c.type;
    }
}

TEST(Pins, EarlyBringUpLeavesEveryInputPulledUpAndInactiveAndAPressReadsLow) {
    hal_test_log_to_stderr();
    sim_chip_clock_reset();
    sim_chip_gpio_reset();
    tovi_hal_resources_init_early();
    for (size_t i = 0; i < input_pins_count; i++) {
        const GpioPin* pin = input_pins[i].gpio;
        SCOPED_TRACE(input_pins[i].name);
        const SimChipGpioGroup group = (SimChipGpioGroup)pin->type;
        EXPECT_EQ(sim_chip_gpio_pad_pull(group, pin->pin),
                  pin->type == GpioTypeUulp ? SimChipGpioPullNone : SimChipGpioPullUp);
        EXPECT_FALSE(sim_chip_gpio_chip_drives(group, pin->pin));
        EXPECT_TRUE(tovi_hal_gpio_read(pin));
        sim_chip_gpio_drive(group, pin->pin, SimChipGpioDriveLow);
        EXPECT_FALSE(tovi_hal_gpio_read(pin));
        sim_chip_gpio_drive(group, pin->pin, SimChipGpioDriveNone);
        EXPECT_TRUE(tovi_hal_gpio_read(pin));
    }
}

}  // namespace
