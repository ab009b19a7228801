// The test aids a program registers with the board (sim_board.h).
#include "sim_board.h"

namespace {

SimBoardUdpEcho g_udp_echo = nullptr;

}  // namespace

extern "C" void sim_board_register_udp_echo(SimBoardUdpEcho start) {
    g_udp_echo = start;
}

extern "C" SimBoardUdpEcho sim_board_udp_echo(void) {
    return g_udp_echo;
}
