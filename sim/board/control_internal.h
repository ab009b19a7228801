// Between the board-control registry (control.cpp) and its socket (control_socket.cpp).
#pragma once

#include <string>

namespace sim_board_control {

// Runs one request line on the CPU thread; the whole answer, "ok" or "error: ..." line included.
std::string run(const char* line);

}  // namespace sim_board_control
