// Round trips through the host kernel's hand-over, written against the RTOS API only: a queue
// ping-pong between two tasks, a binary semaphore given to a higher-priority taker, a task
// notification to a higher-priority task, and an event-group round trip between two tasks. Each
// round trip hands the simulated CPU over twice. Prints CPU and wall time per round trip (median of
// the runs) and, where the host lets a program count its own instructions, instructions per round
// trip (run_handover_bench.sh counts them with callgrind where it does not). Watched, never
// asserted: `bench_handover [round_trips] [runs]`, or `bench_handover --one CASE ROUND_TRIPS` for
// one case in the process itself; bench_handover_threads is the same program over the host-thread
// hand-over.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "sim_control.h"
#include "task.h"

namespace {

uint64_t ns_of(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// User-space instructions of the whole process (every host thread), or -1 where perf events are
// not allowed.
struct InstructionCounter {
    int fd = -1;
    InstructionCounter() {
        perf_event_attr a;
        std::memset(&a, 0, sizeof a);
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.disabled = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        a.inherit = 1;
        fd = (int)syscall(SYS_perf_event_open, &a, 0, -1, -1, 0);
    }
    void start() {
        if (fd < 0) return;
        ioctl(fd, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    long long stop() {
        if (fd < 0) return -1;
        ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
        long long n = 0;
        if (read(fd, &n, sizeof n) != (ssize_t)sizeof n) return -1;
        return n;
    }
};

InstructionCounter* g_counter;
uint32_t g_rounds = 100000;

struct Sample {
    double cpu_ns, wall_ns, insns;
};

// Runs `body` (which performs g_rounds round trips with the partner task it created) and measures.
Sample measure(void (*body)()) {
    Sample s{};
    sim_run_in_task([&] {
        const uint64_t cpu0 = ns_of(CLOCK_PROCESS_CPUTIME_ID), wall0 = ns_of(CLOCK_MONOTONIC);
        g_counter->start();
        body();
        const long long insns = g_counter->stop();
        s.cpu_ns = (double)(ns_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / g_rounds;
        s.wall_ns = (double)(ns_of(CLOCK_MONOTONIC) - wall0) / g_rounds;
        s.insns = insns < 0 ? -1 : (double)insns / g_rounds;
    });
    return s;
}

// ---- the four cases ----
QueueHandle_t g_q_to, g_q_back;
void queue_partner(void*) {
    for (;;) {
        uint32_t v;
        xQueueReceive(g_q_to, &v, portMAX_DELAY);
        xQueueSend(g_q_back, &v, portMAX_DELAY);
    }
}
void queue_ping_pong() {
    g_q_to = xQueueCreate(1, sizeof(uint32_t));
    g_q_back = xQueueCreate(1, sizeof(uint32_t));
    xTaskCreate(queue_partner, "Pong", 256, nullptr, uxTaskPriorityGet(nullptr), nullptr);
    for (uint32_t i = 0; i < g_rounds; i++) {
        uint32_t v = i;
        xQueueSend(g_q_to, &v, portMAX_DELAY);
        xQueueReceive(g_q_back, &v, portMAX_DELAY);
    }
}

SemaphoreHandle_t g_sem;
volatile uint32_t g_taken;
void semaphore_taker(void*) {
    for (;;) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        g_taken = g_taken + 1;
    }
}
void semaphore_to_higher() {
    g_sem = xSemaphoreCreateBinary();
    xTaskCreate(semaphore_taker, "Taker", 256, nullptr, uxTaskPriorityGet(nullptr) + 1, nullptr);
    for (uint32_t i = 0; i < g_rounds; i++) xSemaphoreGive(g_sem);
}

TaskHandle_t g_notified;
void notify_taker(void*) {
    for (;;) ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
}
void notification_to_higher() {
    xTaskCreate(notify_taker, "Notified", 256, nullptr, uxTaskPriorityGet(nullptr) + 1, &g_notified);
    for (uint32_t i = 0; i < g_rounds; i++) xTaskNotifyGive(g_notified);
}

EventGroupHandle_t g_events;
constexpr EventBits_t kPing = 1, kPong = 2;
void event_partner(void*) {
    for (;;) {
        xEventGroupWaitBits(g_events, kPing, pdTRUE, pdTRUE, portMAX_DELAY);
        xEventGroupSetBits(g_events, kPong);
    }
}
void event_group_round_trip() {
    g_events = xEventGroupCreate();
    xTaskCreate(event_partner, "Events", 256, nullptr, uxTaskPriorityGet(nullptr), nullptr);
    for (uint32_t i = 0; i < g_rounds; i++) {
        xEventGroupSetBits(g_events, kPing);
        xEventGroupWaitBits(g_events, kPong, pdTRUE, pdTRUE, portMAX_DELAY);
    }
}

struct Case {
    const char* name;
    void (*body)();
};
const Case kCases[] = {
    {"queue ping-pong", queue_ping_pong},
    {"binary semaphore to a higher-priority taker", semaphore_to_higher},
    {"task notification to a higher-priority task", notification_to_higher},
    {"event group round trip", event_group_round_trip},
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
        // One case once, in this process, printing nothing: for callgrind (run_handover_bench.sh).
        const unsigned c = (unsigned)std::atoi(argv[2]);
        g_rounds = (uint32_t)std::strtoul(argv[3], nullptr, 10);
        if (c >= sizeof kCases / sizeof kCases[0]) return 2;
        InstructionCounter counter;
        g_counter = &counter;
        measure(kCases[c].body);
        return 0;
    }
    if (argc > 1) g_rounds = (uint32_t)std::strtoul(argv[1], nullptr, 10);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    // Every run starts the scheduler once, so every run is its own process: fork per run.
    InstructionCounter counter;
    g_counter = &counter;
    std::printf("hand-over: %s, %u round trips, median of %d runs\n",
                sim_tasks_are_host_threads() ? "host threads" : "contexts", (unsigned)g_rounds, runs);
    std::printf("%-46s %12s %12s %16s\n", "case", "CPU ns/rt", "wall ns/rt", "instructions/rt");
    for (const Case& c : kCases) {
        std::vector<double> cpu, wall, insns;
        for (int r = 0; r < runs; r++) {
            int pipefd[2];
            if (pipe(pipefd) != 0) return 1;
            pid_t pid = fork();
            if (pid == 0) {
                close(pipefd[0]);
                Sample s = measure(c.body);
                if (write(pipefd[1], &s, sizeof s) != (ssize_t)sizeof s) _exit(1);
                _exit(0);
            }
            close(pipefd[1]);
            Sample s{};
            const bool got = read(pipefd[0], &s, sizeof s) == (ssize_t)sizeof s;
            close(pipefd[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (!got) {
                std::fprintf(stderr, "bench_handover: the run of \"%s\" failed\n", c.name);
                return 1;
            }
            cpu.push_back(s.cpu_ns);
            wall.push_back(s.wall_ns);
            insns.push_back(s.insns);
        }
        const double in = median(insns);
        char insn_text[32] = "n/a";
        if (in >= 0) std::snprintf(insn_text, sizeof insn_text, "%.0f", in);
        std::printf("%-46s %12.0f %12.0f %16s\n", c.name, median(cpu), median(wall), insn_text);
    }
    return 0;
}
