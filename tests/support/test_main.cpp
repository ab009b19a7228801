// GoogleTest entry for the host tests: death tests re-execute the binary (threadsafe style), because
// the simulated CPU runs tasks on host threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "sim_core.h"

// Tests run in virtual time. Weak: the process-level tests run the firmware as a program of its
// own and link no simulator.
extern "C" __attribute__((weak)) void sim_set_time_mode(SimTimeMode mode);

// A crash report that reaches no firmware log handler (a crash before the test set up the log) goes
// to stderr, where death tests read it.
extern "C" void tovi_host_crash_console_write(const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(2, data, size);
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

int main(int argc, char** argv) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    if (sim_set_time_mode) sim_set_time_mode(SIM_TIME_VIRTUAL);
    return RUN_ALL_TESTS();
}
