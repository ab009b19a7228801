// The status light's PWM: three channels of the motor-control PWM at 3 kHz, red on channel 0, green
// on channel 2, blue on channel 3, with duty cycles set from 8-bit colour values. Full on is never
// reached: 255 gives 255/256 of the period.
//
// Start, stop and the duty writes take no lock: the status-lights thread is their only caller.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Configures the three channels with their outputs off; called once by the HAL's bring-up.
void tovi_hal_pwm_init(void);

// Releases the counters, starts the channels and routes the three pins to the PWM.
void tovi_hal_pwm_start(void);

// Returns the pins to plain inputs (the light goes dark), then stops and resets the counters.
void tovi_hal_pwm_stop(void);

// Duty of each channel = value x period / 256; takes effect whether or not the PWM runs.
void tovi_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);

// One channel's set-up (period, independent outputs, duty 0, free-running, common time base); a
// channel above 3 crashes.
void tovi_hal_pwm_channel_config(uint8_t channel);

#ifdef __cplusplus
}
#endif
