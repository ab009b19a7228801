// The board's pin map and input pin table (their rules and a few chosen rows), and the input pins as the
// early bring-up leaves them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include <sim_core.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_pins.h>
#include <tovi_hal/tovi_hal_resources.h>

namespace {

// Checks the board's pin constants and input table, then the level of each input pin once the
// early bring-up has run. The table tests catch a pad used twice by inserting its group and number
// into a set, and compare a few rows with fixed values. The last test starts from a reset
// simulated chip, runs the bring-up and pulls each pad low from outside to imitate a press.
TEST(Pins, InputTableListsEachButtonThenEachSwitchPositionOnceWithTheirEdges) {
    // Fatal, because the test relies on three buttons at indexes 0 to 2 and five switch positions
    // at 3 to 7.
    ASSERT_EQ(input_pins_count, 8u);
    std::set<int> buttons, positions;
    std::set<std::pair<int, int>> pads;
    for (size_t i = 0; i < input_pins_count; i++) {
        const InputPin& p = input_pins[i];
        SCOPED_TRACE(p.name);
        // The insert reports false for a pair that is already present. Group and number are needed
        // together, since numbers repeat between groups: gpio_u5_irq and gpio_sw_ok are both
        // number 1.
        EXPECT_TRUE(pads.insert({p.gpio->type, p.gpio->pin}).second) << "a pad read twice";
        if (i < 3) {
            // Buttons report press and release, switch positions only their arrival.
            EXPECT_EQ(p.device, InputDeviceButton);
            EXPECT_EQ(p.cond, GpioConditionRiseFall);
            EXPECT_TRUE(buttons.insert(p.button).second);
        } else {
            EXPECT_EQ(p.device, InputDeviceSwitch);
            EXPECT_EQ(p.cond, GpioConditionFall);
            EXPECT_TRUE(positions.insert(p.pos).second);
        }
    }
    // The inserts above reject repeats, so a set as large as the enum's MAX means that no button
    // is left out; the same holds for the positions.
    EXPECT_EQ(buttons.size(), (size_t)InputButtonMAX);
    EXPECT_EQ(positions.size(), (size_t)InputSwitchPositionMAX);
}

TEST(Pins, ChosenInputRowsNameTheirPadAndValue) {
    struct Row {
        size_t index;
        const GpioPin* gpio;
        const char* name;
        // Holds a button or a switch position; which of the two is decided by the device of the
        // table row, not by this struct.
        uint8_t button_or_pos;
    };
    const Row rows[] = {
        {0, &gpio_sw_ok, "Ok", InputButtonOk},
        {2, &gpio_sw_start_pause, "Start/Pause", InputButtonStart},
        {5, &gpio_sw_off, "Switch Off", InputSwitchPositionOff},
        {7, &gpio_sw_settings, "Switch Settings", InputSwitchPositionSettings},
    };
    for (const Row& r : rows) {
        const InputPin& p = input_pins[r.index];
        // Compares addresses, so the row must refer to the named constant itself and not to an
        // equal copy.
        EXPECT_EQ(p.gpio, r.gpio) << r.name;
        EXPECT_STREQ(p.name, r.name);
        EXPECT_EQ(p.device == InputDeviceButton ? (uint8_t)p.button : (uint8_t)p.pos, r.button_or_pos)
            << r.name;
    }
}

TEST(Pins, NoTwoConstantsShareAPad) {
    // The 28 constants are listed by hand, so a new pin is covered only once it is added here.
    const GpioPin* pins[] = {
        &gpio_pwm_red,    &gpio_ulp_uart_rx,    &gpio_ulp_uart_tx, &gpio_pwm_green,   &gpio_pwm_blue,
        &gpio_sw_vexa,    &gpio_sw_settings,    &gpio_usart0_rts,  &gpio_usart0_tx,   &gpio_usart0_rx,
        &gpio_usart0_cts, &gpio_i_uart1_rx,     &gpio_i_encoder_a, &gpio_i_encoder_b, &gpio_i_uart1_tx,
        &gpio_u5_irq,     &gpio_ulp_2,          &gpio_ulp_i_3,     &gpio_sw_apps,     &gpio_sw_status,
        &gpio_uart1_rx,   &gpio_encoder_a,      &gpio_encoder_b,   &gpio_uart1_tx,    &gpio_sw_off,
        &gpio_sw_ok,      &gpio_sw_start_pause, &gpio_sw_back,
    };
    std::set<std::pair<int, int>> pads;
    for (const GpioPin* p : pins) {
        EXPECT_TRUE(pads.insert({p->type, p->pin}).second) << (int)p->type << " " << (int)p->pin;
    }
}

TEST(Pins, ChosenConstantsNameTheirGroupAndNumber) {
    // The pads the board's other side is wired to: the intercom link and its sync line, the log port.
    struct Case {
        const GpioPin* pin;
        GpioType type;
        uint8_t number;
    };
    const Case cases[] = {
        {&gpio_usart0_tx, GpioTypeHp, 54},  {&gpio_usart0_rx, GpioTypeHp, 55},
        {&gpio_usart0_rts, GpioTypeHp, 53}, {&gpio_usart0_cts, GpioTypeHp, 56},
        {&gpio_u5_irq, GpioTypeUlp, 1},     {&gpio_ulp_uart_tx, GpioTypeHp, 9},
        {&gpio_sw_ok, GpioTypeUulp, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pin->type, c.type) << (int)c.number;
        EXPECT_EQ(c.pin->pin, c.number) << (int)c.type;
    }
}

TEST(Pins, EarlyBringUpLeavesEveryInputPulledUpAndInactiveAndAPressReadsLow) {
    hal_test_log_to_stderr();
    // Both resets come before the bring-up, so the pulls and levels seen below are its work and
    // not left over from another test.
    sim_chip_clock_reset();
    sim_chip_gpio_reset();
    tovi_hal_resources_init_early();
    for (size_t i = 0; i < input_pins_count; i++) {
        const GpioPin* pin = input_pins[i].gpio;
        SCOPED_TRACE(input_pins[i].name);
        // The cast needs the HAL's pin types and the simulator's groups to have the same numeric
        // values.
        const SimChipGpioGroup group = (SimChipGpioGroup)pin->type;
        // Pads of the Uulp group are expected to have no pull from the chip, yet they too must
        // read high when nothing drives them.
        EXPECT_EQ(sim_chip_gpio_pad_pull(group, pin->pin),
                  pin->type == GpioTypeUulp ? SimChipGpioPullNone : SimChipGpioPullUp);
        EXPECT_FALSE(sim_chip_gpio_chip_drives(group, pin->pin));
        EXPECT_TRUE(tovi_hal_gpio_read(pin));
        // The inputs are active low: pulling the pad down from outside is a press, and letting go
        // must bring it back to high.
        sim_chip_gpio_drive(group, pin->pin, SimChipGpioDriveLow);
        EXPECT_FALSE(tovi_hal_gpio_read(pin));
        sim_chip_gpio_drive(group, pin->pin, SimChipGpioDriveNone);
        EXPECT_TRUE(tovi_hal_gpio_read(pin));
    }
}

}  // namespace
