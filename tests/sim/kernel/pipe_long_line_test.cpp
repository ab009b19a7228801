// A stdout line longer than the remote shell's pipe, through pipe_send's bounded steps: each step
// is a stream-buffer send larger than the buffer can hold, which waits only for the room the
// buffer can have, so a reader that drains the pipe keeps the line moving and no step waits out
// the pipe's state-check period (100 ms).
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_util.h"
#include "sim_control.h"

extern "C" {
#include <containers/pipe.h>
}

namespace {

constexpr size_t kShellPipeSize = 1024;  // the remote shell's pipe (cli_intercom)
constexpr size_t kLine = 3000;

PipeSideBundle g_pipe;
std::vector<uint8_t> g_received;

}  // namespace

TEST(PipeLongLine, ALineThreeTimesThePipeReachesADrainingReaderWithNoStateCheckWait) {
    static TickType_t took;
    static size_t sent;
    sim_run_in_task(
        [] {
            g_pipe = pipe_alloc(kShellPipeSize, 1);
            spawn("reader", 10, [] {
                uint8_t chunk[256];
                while (g_received.size() < kLine) {
                    const size_t stored = pipe_bytes_available(g_pipe.bobs_side);
                    const size_t want = stored == 0 ? 1 : stored < sizeof chunk ? stored : sizeof chunk;
                    const size_t n = pipe_receive(g_pipe.bobs_side, chunk, want);
                    if (n == 0) break;
                    g_received.insert(g_received.end(), chunk, chunk + n);
                }
            });
            static uint8_t line[kLine];
            for (size_t i = 0; i < kLine; i++) line[i] = (uint8_t)(i * 13 + i / 256);
            const TickType_t t0 = xTaskGetTickCount();
            sent = pipe_send(g_pipe.alices_side, line, kLine);
            took = xTaskGetTickCount() - t0;
            while (g_received.size() < kLine) vTaskDelay(1);
            for (size_t i = 0; i < kLine; i++) ASSERT_EQ(g_received[i], (uint8_t)(i * 13 + i / 256)) << i;
        },
        SimTaskOptions{"writer", 10});
    EXPECT_EQ(sent, kLine);
    // The reader drains while the writer waits for room: a few ticks at most, never a 100 ms step.
    EXPECT_LT(took, 10u);
}
