// The firmware program's board wiring (see board_setup.h).
#include "board_setup.h"

#include <unistd.h>

#include "sim_board.h"

int sim_board_setup(int argc, char** argv) {
    (void)argc;
    (void)argv;
    sim_board_console_attach(STDOUT_FILENO, -1);
    return -1;
}
