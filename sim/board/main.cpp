// Process entry of the firmware on the host platform: wires the board (sim_board_setup), then starts
// the firmware's own main (renamed fw_main when the firmware object is linked). The firmware never
// returns; Ctrl-C (or SIGTERM) ends the process with status 0, as switching the board off would.
#include <csignal>

#include <unistd.h>

#include <sim_core.h>

#include "board_setup.h"

extern "C" int fw_main(void);

static void power_off(int) {
    _exit(0);
}

int main(int argc, char** argv) {
    const int status = sim_board_setup(argc, argv);
    if (status >= 0) return status;
    struct sigaction action = {};
    action.sa_handler = power_off;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The board waits for its outside world (for now Ctrl-C), so in virtual time a firmware whose
    // every task waits is idle, not deadlocked.
    sim_async_source_register();
    return fw_main();
}
