// The board's pin constants and the input pin table.
#include <tovi_hal/tovi_hal_pins.h>

extern "C" {

// A pin's number counts within its type: HP 8 is gpio_ulp_uart_rx while ULP 8 is gpio_uart1_rx, so
// compare both fields when telling pins apart. A const at this scope has internal linkage in C++
// unless an earlier declaration makes it extern, so a new pin needs its declaration in the header
// before other files can link to it.
const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_sw_vexa = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_u5_irq = {GpioTypeUlp, 1};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};

// The member set in the last initializer follows the device kind: button for InputDeviceButton,
// pos for InputDeviceSwitch. Buttons list both edges, so press and release can both be seen;
// switch positions list the falling edge alone.
const InputPin input_pins[] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause,
     "Start/Pause",
     GpioConditionRiseFall,
     InputDeviceButton,
     {.button = InputButtonStart}},
    {&gpio_sw_vexa, "Switch Vexa", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionVexa}},
    {&gpio_sw_status,
     "Switch Status",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings,
     "Switch Settings",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionSettings}},
};
// Taken from the array itself, so loops such as the one in tovi_hal_resources_init_input_pins
// follow the table when it grows.
const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);

// A deliberate tripwire: adding or removing an input fails the build until this number is changed
// too.
static_assert(sizeof(input_pins) / sizeof(input_pins[0]) == 8);
// Two bytes leave no room for a type field of int size.
static_assert(sizeof(GpioPin) == 2);

}  // extern "C"
