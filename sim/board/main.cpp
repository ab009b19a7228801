// Process entry of the firmware on the host platform: wires the board (sim_board_setup), then starts
// the firmware's own main (renamed fw_main when the firmware object is linked). The firmware never
// returns; Ctrl-C (or SIGTERM) ends the process with status 0, as switching the board off would.
//
// The signal handler only wakes a host thread of its own, which ends the process: in the sanitizer
// build after LeakSanitizer's check of the host side (a leak reported ends it with status 23, as
// LeakSanitizer's own end-of-process check would), which cannot run inside a signal handler.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TOVI_LEAK_CHECK 1
#endif

#include <sim_core.h>

#include "board_setup.h"

extern "C" int fw_main(void);

namespace {

int g_power_pipe[2] = {-1, -1};

void power_off(int) {
    const char b = 0;
    const ssize_t n = write(g_power_pipe[1], &b, 1);
    (void)n;
}

void power_off_thread() {
    char b;
    while (read(g_power_pipe[0], &b, 1) < 0 && errno == EINTR) {
    }
#ifdef TOVI_LEAK_CHECK
    if (__lsan_do_recoverable_leak_check() != 0) _exit(23);
#endif
    _exit(0);
}

// An interactive run follows the wall clock; process tests ask for virtual time.
SimTimeMode time_mode_from_environment() {
    const char* mode = getenv("TOVI_SIM_TIME");
    return mode && strcmp(mode, "virtual") == 0 ? SIM_TIME_VIRTUAL : SIM_TIME_REAL;
}

}  // namespace

int main(int argc, char** argv) {
    sim_set_time_mode(time_mode_from_environment());  // --time, read by the board set-up, overrides
    const int status = sim_board_setup(argc, argv);
    if (status >= 0) return status;
    if (pipe2(g_power_pipe, O_CLOEXEC) != 0) {
        perror("firmware: pipe");
        return 1;
    }
    std::thread(power_off_thread).detach();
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
