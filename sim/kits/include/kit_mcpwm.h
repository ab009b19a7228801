// The chip kit's motor-control PWM (MCPWM) calls that the status-light PWM driver makes: period,
// output mode, base timer mode, polarity and prescaling of a channel, and starting, stopping and
// resetting its counter. Target-neutral declarations only: on the chip the vendor kit supplies the
// definitions, on the host sim/chip/kit does.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The MCPWM register block; the kit's calls take its address.
typedef struct MCPWM_Type MCPWM_Type;
#define MCPWM ((MCPWM_Type*)0x47070000u)

// Kit status: 0 on success, any other value is an error code.
typedef int32_t kit_mcpwm_status_t;

// Period of `channel`'s time base in PWM clock counts, and the count it starts from.
kit_mcpwm_status_t mcpwm_set_time_period(MCPWM_Type* pwm, uint8_t channel, uint16_t period,
                                         uint16_t init_count);

// false: the channel's two outputs are independent; true: complementary.
kit_mcpwm_status_t mcpwm_set_output_mode(MCPWM_Type* pwm, bool complementary, uint8_t channel);

// How the channel's counter runs: 0 free-running, other values the kit's single-event and
// up-down modes.
kit_mcpwm_status_t mcpwm_set_base_timer_mode(MCPWM_Type* pwm, uint8_t mode, uint8_t channel);

// Polarity of the low-side and the high-side outputs of every channel: true is active high.
kit_mcpwm_status_t mcpwm_set_output_polarity(MCPWM_Type* pwm, bool polarity_low, bool polarity_high);

// Output post-scale and input prescale of the channel (0: 1:1 and 1).
kit_mcpwm_status_t mcpwm_period_control_config(MCPWM_Type* pwm, uint32_t post_scale, uint32_t pre_scale,
                                               uint8_t channel);

// Starts and stops the channel's counter.
kit_mcpwm_status_t mcpwm_start(MCPWM_Type* pwm, uint8_t channel);
kit_mcpwm_status_t mcpwm_stop(MCPWM_Type* pwm, uint8_t channel);

// Holds the channel's counter in reset (bit 0 of its time-period control register) until the
// driver releases it.
kit_mcpwm_status_t mcpwm_counter_reset(MCPWM_Type* pwm, uint8_t channel);

#ifdef __cplusplus
}
#endif
