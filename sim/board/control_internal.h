// Between the board-control registry (control.cpp) and its socket (control_socket.cpp).
#pragma once

#include <string>

namespace sim_board_control {

// Runs one request line on the CPU thread; the whole answer, "ok" or "error: ..." line included.
std::string run(const char* line);

// Serves one connection (control_socket.cpp) until the peer closes its side or breaks the line rules,
// then closes it: its request lines run one at a time through the CPU thread, their answers written
// back in order. The socket's accept loop runs one on a thread per connection; the request lines'
// harness (tests/fuzz/board_socket) calls it on a socket pair.
void serve(int fd);

}  // namespace sim_board_control
