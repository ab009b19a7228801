// Benchmark of the event loop and the byte pipe: events dispatched per second through one loop from a
// message queue, and pipe throughput for 64-byte and 1024-byte writes, each in virtual and in real time.
// The figures are watched, not asserted. Usage: bench_events [virtual|real] (both when omitted).
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "events_test_util.h"

extern "C" {
#include <containers/pipe.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/log.h>
#include <tovi/core/message_queue.h>
}

using namespace events_test;

namespace {

double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// One moment read on both clocks, so that a single pair of readings gives a rate in wall time and
// one in simulated time.
struct Clock {
    double wall;
    uint64_t sim_ns;
    static Clock now() { return {wall_seconds(), sim_time_now_ns()}; }
};

void report(const char* what, double amount, const char* unit, Clock start, Clock end) {
    double wall = end.wall - start.wall;
    double sim = (end.sim_ns - start.sim_ns) * 1e-9;
    // Simulated time may not advance during a run, and the rate is then printed as 0 instead of
    // dividing by zero. 262144 bytes in 0.5 s of wall time print as 524288 bytes/s.
    printf(
        "  %-28s %12.0f %s/s of wall time, %12.0f %s/s of simulated time (%.3f s wall, %.3f s simulated)\n",
        what, amount / wall, unit, sim > 0 ? amount / sim : 0.0, unit, wall, sim);
}

constexpr uint32_t kEvents = 100000;
// Global because the subscription callback is a lambda without captures and has to reach the loop
// to stop it.
ToviEventLoop* g_loop;
uint32_t g_received;

void bench_loop_dispatch() {
    g_loop = tovi_event_loop_alloc();
    ToviMessageQueue* queue = tovi_message_queue_alloc(16, sizeof(uint32_t));
    g_received = 0;
    tovi_event_loop_subscribe_message_queue(
        g_loop, queue, ToviEventLoopEventIn,
        [](ToviEventLoopObject object, void*) {
            uint32_t value;
            tovi_message_queue_get((ToviMessageQueue*)object, &value, 0);
            // Each call takes one item, so the stop comes with the last of the 100000 puts already
            // consumed and the queue empty.
            if (++g_received == kEvents) tovi_event_loop_stop(g_loop);
        },
        nullptr);
    // Static, so the producer's lambda reaches the queue without a capture.
    static ToviMessageQueue* shared;
    shared = queue;
    spawn("producer", 15, [] {
        for (uint32_t i = 0; i < kEvents; i++) tovi_message_queue_put(shared, &i, ToviWaitForever);
    });
    Clock start = Clock::now();
    tovi_event_loop_run(g_loop);
    report("loop events from a queue", kEvents, "events", start, Clock::now());
    // The order matters: a queue that a loop still watches may not be freed, so the subscription
    // goes first.
    tovi_event_loop_unsubscribe(g_loop, queue);
    tovi_event_loop_free(g_loop);
    tovi_message_queue_free(queue);
}

void bench_pipe(size_t write_size, size_t total) {
    static PipeSideBundle pipe;
    static size_t chunk, bytes;
    // Created on the first call and reused by the second. The take at the end of each call leaves
    // it empty for the next one.
    static SemaphoreHandle_t done = xSemaphoreCreateBinary();
    pipe = pipe_alloc(1024, 1);
    chunk = write_size;
    bytes = total;
    spawn("writer", 15, [] {
        std::vector<uint8_t> data(chunk, 0x5A);
        // Whole chunks are sent, so the total has to be a multiple of the write size: 262144 bytes
        // are 4096 writes of 64 or 256 writes of 1024.
        for (size_t sent = 0; sent < bytes; sent += chunk) pipe_send(pipe.alices_side, data.data(), chunk);
        xSemaphoreGive(done);
    });
    Clock start = Clock::now();
    std::vector<uint8_t> buffer(1024);
    size_t received = 0;
    // A receive may return fewer bytes than asked, hence the loop. The minimum keeps the last
    // request within the total.
    while (received < total)
        received += pipe_receive(pipe.bobs_side, buffer.data(), std::min<size_t>(1024, total - received));
    // The writer uses the pipe until it gives this semaphore, so both sides must outlive that
    // point.
    xSemaphoreTake(done, portMAX_DELAY);
    char what[64];
    snprintf(what, sizeof what, "pipe, %zu-byte writes", write_size);
    report(what, (double)total, "bytes", start, Clock::now());
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

void run(SimTimeMode mode) {
    printf("%s time:\n", mode == SIM_TIME_VIRTUAL ? "virtual" : "real");
    fflush(stdout);
    sim_set_time_mode(mode);
    sim_run_in_task([] {
        tovi_log_init();
        bench_loop_dispatch();
        bench_pipe(64, 256 * 1024);
        bench_pipe(1024, 256 * 1024);
        fflush(stdout);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // Any argument other than "real" selects virtual time.
        run(strcmp(argv[1], "real") == 0 ? SIM_TIME_REAL : SIM_TIME_VIRTUAL);
        return 0;
    }
    // The scheduler starts once per process: one child per time mode.
    for (SimTimeMode mode : {SIM_TIME_VIRTUAL, SIM_TIME_REAL}) {
        // Text still buffered at the fork would be printed by both processes.
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            run(mode);
            fflush(stdout);
            // _exit skips the flushing of stdio, which is why the line before does it.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child that crashed or returned an error fails the whole benchmark.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
