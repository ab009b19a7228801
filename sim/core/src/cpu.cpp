// The simulated CPU: which host thread holds it, the lock of what other host threads hand it (the
// async posts) and the CPU thread's sleep while it waits for them, and the preemption point's slow
// path. The time base is time_base.cpp, the exception engine exceptions.cpp, the core intrinsics
// intrinsics.cpp.
#include <pthread.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "sim_internal.h"

extern "C" void sim_fatal(const char* fmt, ...) {
    fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    fputs("sim: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
    fflush(stderr);
    abort();
}

namespace sim {

// ============================================================================ lock and CPU thread
// Read by the inline preemption point (sim_internal.h).
uint64_t g_cpu_epoch = 1;  // no thread's until the CPU is first given
__thread uint64_t t_cpu_epoch = 0;
std::atomic<bool> g_posts_waiting{false};
__thread uint32_t t_points_left __attribute__((tls_model("local-exec"))) = 1;

namespace {
pthread_t g_cpu_thread;
bool g_cpu_thread_set = false;
// Guards what host threads other than the CPU's touch: the async posts and the idle wait.
pthread_mutex_t g_big_lock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void set_cpu_thread(pthread_t thread) {
    g_cpu_thread = thread;
    g_cpu_thread_set = true;
    g_cpu_epoch++;
    if (pthread_equal(thread, pthread_self())) {
        t_cpu_epoch = g_cpu_epoch;
        t_points_left = 1;  // counted afresh by its first point
    }
}

bool on_cpu_thread() {
    if (t_cpu_epoch == g_cpu_epoch) return true;
    if (!g_cpu_thread_set) set_cpu_thread(pthread_self());
    if (!pthread_equal(g_cpu_thread, pthread_self())) return false;
    t_cpu_epoch = g_cpu_epoch;
    t_points_left = 1;
    return true;
}

void check_cpu_thread(const char* what) {
    if (!on_cpu_thread())
        sim_fatal("%s from a host thread that does not hold the simulated CPU (use the *_async calls)", what);
}

// Host threads inherit their creator's timer slack: with the default 50 us, every timed wait of the
// CPU (real time: the next byte of a line) wakes that much late.
constexpr unsigned long kTimerSlackNs = 1000;

__attribute__((constructor)) static void claim_cpu_for_main_thread() {
    set_cpu_thread(pthread_self());
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

// ============================================================================ posts from host threads
namespace {
struct Post {
    void (*fn)(void*);
    void* ctx;
};
std::vector<Post>& posts() {
    static auto* v = new std::vector<Post>();
    return *v;
}
bool g_async_sources = false;
// The CPU thread's sleep while idle: a futex on a count that every post moves. A sleep that a post
// ends, or whose time runs out, costs one system call on each side and no lock taken again (a
// condition variable's wake-up retakes its mutex, which then costs a second call to give back).
std::atomic<uint32_t> g_post_count{0};
std::atomic<bool> g_cpu_sleeping{false};

// After a post: wakes the CPU thread if it sleeps (or is about to).
void idle_wake() {
    g_post_count.fetch_add(1, std::memory_order_seq_cst);
    if (g_cpu_sleeping.load(std::memory_order_seq_cst))
        syscall(SYS_futex, &g_post_count, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

void sleep_until_post(uint64_t wake_mono_ns) {
    const uint32_t seen = g_post_count.load(std::memory_order_seq_cst);
    g_cpu_sleeping.store(true, std::memory_order_seq_cst);
    if (!g_posts_waiting.load(std::memory_order_seq_cst)) {
        timespec ts{(time_t)(wake_mono_ns / 1000000000ull), (long)(wake_mono_ns % 1000000000ull)};
        // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC.
        syscall(SYS_futex, &g_post_count, FUTEX_WAIT_BITSET_PRIVATE, seen,
                wake_mono_ns == kNever ? nullptr : &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    g_cpu_sleeping.store(false, std::memory_order_relaxed);
}

bool run_posts() {
    if (!g_posts_waiting.load(std::memory_order_acquire)) return false;
    std::vector<Post> todo;
    pthread_mutex_lock(&g_big_lock);
    todo.swap(posts());
    g_posts_waiting.store(false, std::memory_order_release);
    pthread_mutex_unlock(&g_big_lock);
    for (auto& p : todo) p.fn(p.ctx);
    return !todo.empty();
}

bool posts_waiting() {
    return g_posts_waiting.load(std::memory_order_acquire);
}

bool host_input_may_come() {
    pthread_mutex_lock(&g_big_lock);
    const bool may = g_async_sources || g_posts_waiting.load();
    pthread_mutex_unlock(&g_big_lock);
    return may;
}

// ============================================================================ preemption point
namespace {
inline void recount_now() {
    if (g_npending != 0 || g_posts_waiting.load(std::memory_order_relaxed)) {
        t_points_left = 1;
    } else {
        t_points_left = (uint32_t)std::min<uint64_t>(points_until_time_due(), kVirtualPointsPerPostCheck);
    }
}
}  // namespace

void recount_points() {
    recount_now();
}

void preempt_point_slow() {
    // Points passed in what runs here (events' callbacks, handlers) look again at once, as they did
    // before there was a count; the count is made once everything due has run.
    if (__builtin_expect(t_cpu_epoch != g_cpu_epoch, 0)) check_cpu_thread("a preemption point");
    t_points_left = 1;
    if (g_posts_waiting.load(std::memory_order_acquire)) run_posts();
    if (events_may_be_due()) run_due_events();
    if (g_npending) dispatch();
    recount_now();
}

}  // namespace sim

extern "C" {

void sim_async_source_register(void) {
    pthread_mutex_lock(&sim::g_big_lock);
    sim::g_async_sources = true;
    pthread_mutex_unlock(&sim::g_big_lock);
}

void sim_post_async(void (*fn)(void*), void* ctx) {
    pthread_mutex_lock(&sim::g_big_lock);
    sim::g_async_sources = true;
    sim::posts().push_back({fn, ctx});
    sim::g_posts_waiting.store(true, std::memory_order_seq_cst);
    pthread_mutex_unlock(&sim::g_big_lock);
    sim::idle_wake();
}

static void pend_line_post(void* ctx) {
    sim_nvic_pend((unsigned)(uintptr_t)ctx);
}
void sim_nvic_pend_async(unsigned line) {
    sim_post_async(pend_line_post, (void*)(uintptr_t)line);
}

void sim_cpu_preempt_point(void) {
    // Models and tests that call it see every event due by the clock and every post waiting, in
    // either time mode, whatever the points' count.
    sim::preempt_point_fast(true);
    sim::preempt_point_slow();
}

}  // extern "C"
