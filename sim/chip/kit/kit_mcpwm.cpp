// Stand-ins for the chip kit's MCPWM calls (kit_mcpwm.h) over the MCPWM model: each call checks its
// arguments as the kit does (the block's address, a channel of 0 to 3), sets the channel's state and
// leaves a line in the model's trace.
#include "kit_mcpwm.h"

#include "../mcpwm_internal.h"

namespace {

// Each call first returns kInvalidParameter for bad arguments, then lets require_clock() stop the
// run if the block has no clock, and only then changes the model's state and writes its trace
// line. A rejected call therefore leaves neither state nor trace behind. The state belongs to the
// MCPWM model, whose register handlers use the same held flag.
constexpr kit_mcpwm_status_t kInvalidParameter = 1;

// Has to pass before channel() is called, because that function ends the run on a bad number
// instead of returning an error.
bool valid(MCPWM_Type* pwm, unsigned channel) {
    return pwm == MCPWM && channel < SIM_CHIP_MCPWM_CHANNELS;
}

}  // namespace

using sim_chip_mcpwm::channel;
using sim_chip_mcpwm::require_clock;
using sim_chip_mcpwm::trace;

extern "C" {

kit_mcpwm_status_t mcpwm_set_time_period(MCPWM_Type* pwm, uint8_t ch, uint16_t period, uint16_t init_count) {
    if (!valid(pwm, ch)) return kInvalidParameter;
    require_clock("mcpwm_set_time_period");
    channel(ch).period = period;
    channel(ch).init_count = init_count;
    trace("mcpwm_set_time_period %u %u %u", ch, period, init_count);
    return 0;
}

kit_mcpwm_status_t mcpwm_set_output_mode(MCPWM_Type* pwm, bool complementary, uint8_t ch) {
    if (!valid(pwm, ch)) return kInvalidParameter;
    require_clock("mcpwm_set_output_mode");
    channel(ch).complementary = complementary;
    // Trace values follow the order of the call's parameters, so complementary mode on channel 2
    // reads "mcpwm_set_output_mode 1 2".
    trace("mcpwm_set_output_mode %u %u", complementary ? 1u : 0u, ch);
    return 0;
}

kit_mcpwm_status_t mcpwm_set_base_timer_mode(MCPWM_Type* pwm, uint8_t mode, uint8_t ch) {
    if (!valid(pwm, ch) || mode > 5) return kInvalidParameter;
    require_clock("mcpwm_set_base_timer_mode");
    channel(ch).base_timer_mode = mode;
    trace("mcpwm_set_base_timer_mode %u %u", mode, ch);
    return 0;
}

// Polarity is kept once for the whole block, so there is no channel to check.
kit_mcpwm_status_t mcpwm_set_output_polarity(MCPWM_Type* pwm, bool polarity_low, bool polarity_high) {
    if (pwm != MCPWM) return kInvalidParameter;
    require_clock("mcpwm_set_output_polarity");
    sim_chip_mcpwm::set_polarity(polarity_low, polarity_high);
    trace("mcpwm_set_output_polarity %u %u", polarity_low ? 1u : 0u, polarity_high ? 1u : 0u);
    return 0;
}

kit_mcpwm_status_t mcpwm_period_control_config(MCPWM_Type* pwm, uint32_t post_scale, uint32_t pre_scale,
                                               uint8_t ch) {
    // One bad value rejects the whole call: a pre_scale of 7 leaves the old post_scale in place
    // too.
    if (!valid(pwm, ch) || post_scale > 15 || pre_scale > 6) return kInvalidParameter;
    require_clock("mcpwm_period_control_config");
    channel(ch).post_scale = post_scale;
    channel(ch).pre_scale = pre_scale;
    channel(ch).configured = true;
    trace("mcpwm_period_control_config %u %u %u", (unsigned)post_scale, (unsigned)pre_scale, ch);
    return 0;
}

kit_mcpwm_status_t mcpwm_start(MCPWM_Type* pwm, uint8_t ch) {
    if (!valid(pwm, ch)) return kInvalidParameter;
    require_clock("mcpwm_start");
    channel(ch).running = true;
    trace("mcpwm_start %u", ch);
    return 0;
}

kit_mcpwm_status_t mcpwm_stop(MCPWM_Type* pwm, uint8_t ch) {
    if (!valid(pwm, ch)) return kInvalidParameter;
    require_clock("mcpwm_stop");
    // Period, duty and held stay as they are, so a later mcpwm_start() goes on with the same
    // settings.
    channel(ch).running = false;
    trace("mcpwm_stop %u", ch);
    return 0;
}

kit_mcpwm_status_t mcpwm_counter_reset(MCPWM_Type* pwm, uint8_t ch) {
    if (!valid(pwm, ch)) return kInvalidParameter;
    require_clock("mcpwm_counter_reset");
    // The flag stays set after the call, and the output counts as inactive even when the channel
    // is running. A write of the channel's period control register with bit 0 clear releases it.
    channel(ch).held = true;
    trace("mcpwm_counter_reset %u", ch);
    return 0;
}

}  // extern "C"
