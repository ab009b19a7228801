// The board's pin map: every pin the firmware uses as a named constant, and the table of input pins
// (three buttons and the five positions of the mode switch) that the input service reads. The
// encoder is not in the table: the quadrature decoder reads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tovi_hal/tovi_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const GpioPin gpio_pwm_red;         // Hp 7, status light red (PWM channel 0)
extern const GpioPin gpio_ulp_uart_rx;     // Hp 8, low-power UART receive
extern const GpioPin gpio_ulp_uart_tx;     // Hp 9, low-power UART transmit
extern const GpioPin gpio_pwm_green;       // Hp 11, status light green (PWM channel 2)
extern const GpioPin gpio_pwm_blue;        // Hp 15, status light blue (PWM channel 3)
extern const GpioPin gpio_sw_vexa;         // Hp 50, mode switch position Vexa
extern const GpioPin gpio_sw_settings;     // Hp 51, mode switch position Settings
extern const GpioPin gpio_usart0_rts;      // Hp 53, intercom link RTS
extern const GpioPin gpio_usart0_tx;       // Hp 54
extern const GpioPin gpio_usart0_rx;       // Hp 55
extern const GpioPin gpio_usart0_cts;      // Hp 56
extern const GpioPin gpio_i_uart1_rx;      // Hp 72, SoC side of the UART1 receive pad
extern const GpioPin gpio_i_encoder_a;     // Hp 73, SoC side of encoder phase A
extern const GpioPin gpio_i_encoder_b;     // Hp 74, SoC side of encoder phase B
extern const GpioPin gpio_i_uart1_tx;      // Hp 75, SoC side of the UART1 transmit pad
extern const GpioPin gpio_u5_irq;          // Ulp 1, intercom sync line (open drain, interrupt)
extern const GpioPin gpio_ulp_2;           // Ulp 2, carries the low-power UART receive function
extern const GpioPin gpio_ulp_i_3;         // Ulp 3, carries the low-power UART transmit function
extern const GpioPin gpio_sw_apps;         // Ulp 6, mode switch position Apps
extern const GpioPin gpio_sw_status;       // Ulp 7, mode switch position Status
extern const GpioPin gpio_uart1_rx;        // Ulp 8
extern const GpioPin gpio_encoder_a;       // Ulp 9
extern const GpioPin gpio_encoder_b;       // Ulp 10
extern const GpioPin gpio_uart1_tx;        // Ulp 11
extern const GpioPin gpio_sw_off;          // Uulp 0, mode switch position Off
extern const GpioPin gpio_sw_ok;           // Uulp 1, button Ok
extern const GpioPin gpio_sw_start_pause;  // Uulp 2, button Start/Pause
extern const GpioPin gpio_sw_back;         // Uulp 3, button Back

typedef enum __attribute__((packed)) {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum __attribute__((packed)) {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum __attribute__((packed)) {
    InputSwitchPositionVexa = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    union {
        InputButton button;       // device InputDeviceButton
        InputSwitchPosition pos;  // device InputDeviceSwitch
    };
} InputPin;

extern const InputPin input_pins[];
extern const size_t input_pins_count;  // 8

#ifdef __cplusplus
}
#endif
