// The status light's PWM on the MCPWM block, partly through the chip kit's calls and partly by the
// registers the kit has no call for.
#include <tovi_hal/tovi_hal_pwm.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <kit_mcpwm.h>
#include <tovi/core/check.h>

#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_gpio.h>
#include <tovi_hal/tovi_hal_pins.h>

namespace {

constexpr uint32_t kBase = 0x47070000u;
constexpr uint32_t kDutyCtrlSet = kBase + 0x50u;
constexpr uint32_t kDutyCtrlReset = kBase + 0x54u;
constexpr uint32_t kTimePeriodCommon = kBase + 0x148u;
constexpr uint32_t kCommonTimeBase = 1u << 0;
constexpr uint32_t kCounterHeld = 1u << 0;
constexpr uint32_t kPwmHz = 3000;

// Channel 1 is not used by the light. The numbers match the pin functions chosen in
// tovi_hal_pwm_start: PWM_0H, PWM_2H and PWM_3H.
constexpr uint8_t kRed = 0, kGreen = 2, kBlue = 3;
constexpr uint8_t kChannels[] = {kRed, kGreen, kBlue};
constexpr uint8_t kMaxChannel = 3;

uint32_t duty_reg(uint8_t channel) {
    // Duty registers lie 4 bytes apart: channel 3 gives 0x58 + 12 = offset 0x64.
    return kBase + 0x58u + 4u * channel;
}

// The time-period control register of each channel the light uses.
uint32_t period_ctrl_reg(uint8_t channel) {
    // These offsets are not evenly spaced, so they are listed. Blue is the default case; pass no
    // channel from outside kChannels.
    switch (channel) {
        case kRed:
            return kBase + 0x34u;
        case kGreen:
            return kBase + 0x124u;
        default:
            return kBase + 0x13Cu;
    }
}

uint32_t period() {
    // Counter ticks in one PWM period: 60000 at a 180 MHz core clock. The kit call takes it as 16
    // bits, which holds while the clock stays below 65536 x 3000 = 196.608 MHz.
    return SystemCoreClock / kPwmHz;
}

uint16_t duty_of(uint8_t value) {
    // Scales by value / 256, so 255 stays just short of a full period: with a period of 60000, 128
    // gives 30000 and 255 gives 59765. The period is worked out anew here, so after a core clock
    // change the channels must be configured again to match.
    return (uint16_t)((value * period()) >> 8);
}

}  // namespace

extern "C" {

void tovi_hal_pwm_channel_config(uint8_t channel) {
    tovi_check(channel <= kMaxChannel);
    (void)mcpwm_set_time_period(MCPWM, channel, (uint16_t)period(), 0);
    (void)mcpwm_set_output_mode(MCPWM, false, channel);
    // Duty starts at zero, so starting the channel gives no light level until tovi_hal_pwm_set_rgb
    // writes one.
    reg_write32(duty_reg(channel), 0);
    (void)mcpwm_set_base_timer_mode(MCPWM, 0, channel);
    // One register serves all channels; setting the bit again for the next channel changes
    // nothing.
    reg_set_bits32(kTimePeriodCommon, kCommonTimeBase);
}

void tovi_hal_pwm_init(void) {
    // The block needs its bus clock before the register accesses that follow.
    tovi_hal_bus_enable(ToviHalBusMCPWM_PCLK);
    (void)mcpwm_set_output_polarity(MCPWM, true, true);
    for (uint8_t channel : kChannels) tovi_hal_pwm_channel_config(channel);
    for (uint8_t channel : kChannels) (void)mcpwm_period_control_config(MCPWM, 0, 0, channel);
    for (int i = 0; i < 3; i++) {
        reg_write32(kDutyCtrlSet, 1);
        reg_write32(kDutyCtrlReset, 1);
    }
}

void tovi_hal_pwm_start(void) {
    // The counters are released and started first and the pins are handed to the PWM last, so a
    // pin is not driven by a channel that is still stopped.
    for (uint8_t channel : kChannels) reg_clear_bits32(period_ctrl_reg(channel), kCounterHeld);
    for (uint8_t channel : kChannels) (void)mcpwm_start(MCPWM, channel);
    tovi_hal_gpio_init_ex(&gpio_pwm_red, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_0H);
    tovi_hal_gpio_init_ex(&gpio_pwm_green, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_2H);
    tovi_hal_gpio_init_ex(&gpio_pwm_blue, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_3H);
}

void tovi_hal_pwm_stop(void) {
    // The reverse of the start order: the pins stop driving before the channels halt. The duty
    // registers are left alone, so the last colour is still programmed at the next start.
    tovi_hal_gpio_init_simple(&gpio_pwm_red, GpioModeInput);
    tovi_hal_gpio_init_simple(&gpio_pwm_green, GpioModeInput);
    tovi_hal_gpio_init_simple(&gpio_pwm_blue, GpioModeInput);
    for (uint8_t channel : kChannels) {
        (void)mcpwm_stop(MCPWM, channel);
        (void)mcpwm_counter_reset(MCPWM, channel);
    }
}

void tovi_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    reg_write32(duty_reg(kRed), duty_of(red));
    reg_write32(duty_reg(kGreen), duty_of(green));
    reg_write32(duty_reg(kBlue), duty_of(blue));
}

}  // extern "C"
