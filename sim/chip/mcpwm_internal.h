// Between the MCPWM register model (mcpwm_model.cpp) and the kit's mcpwm_* stand-ins
// (kit/kit_mcpwm.cpp): the channel state behind the registers the model does not map.
#pragma once

#include "sim_chip.h"

namespace sim_chip_mcpwm {

// The channel's state; a channel of 4 or more stops the run.
SimChipPwmChannel& channel(unsigned channel);
void set_polarity(bool low, bool high);
// Stops the run unless MCPWM_PCLK is on (`what` names the access).
void require_clock(const char* what);
// One line of the trace (printf-style).
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim_chip_mcpwm
