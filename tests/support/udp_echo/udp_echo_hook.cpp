// The UDP echo as the firmware program's --udp-echo starts it: registered with the board when the
// program loads, so the board itself never reaches into the firmware's network stack.
#include <sim_board.h>

#include "udp_echo.h"

namespace {

[[maybe_unused]] const bool registered = (sim_board_register_udp_echo(test_udp_echo_start), true);

}  // namespace
