// Test controls of the kernel: running a test body in a task, ending the scheduler, the initial
// tick, busy time, and the counters and watermarks that the thread list reports.
#include <unistd.h>

#include <algorithm>

#include "kernel_internal.h"
#include "task.h"

namespace kern {
namespace {

struct BodyCtx {
    std::function<void()> body;
};

void body_main(void* p) {
    static_cast<BodyCtx*>(p)->body();
    sim_end_scheduler();
}

}  // namespace
}  // namespace kern

using namespace kern;

void sim_run_in_task(std::function<void()> body, SimTaskOptions options) {
    auto* ctx = new BodyCtx{std::move(body)};
    auto* tcb = new StaticTask_t;
    auto* stack = new StackType_t[options.stack_words];
    // The body is the test's host code (assertions, large locals), not firmware with a budget: its
    // host stack is a generous one, as a host thread's (mapped, not committed, until used).
    const size_t chosen = host_stack_size_override();
    set_host_stack_size(std::max<size_t>(chosen, 8u << 20));
    xTaskCreateStatic(body_main, options.name, options.stack_words, ctx, options.priority, stack, tcb);
    set_host_stack_size(chosen);
    vTaskStartScheduler();
    delete[] stack;
    delete tcb;
    delete ctx;
}

void sim_end_scheduler() {
    sim::check_cpu_thread("sim_end_scheduler");
    KASSERT(g_started);
    end_scheduler();
}

void sim_set_initial_tick(TickType_t tick) {
    KASSERT(!g_started);
    g_tick = tick;
}

void sim_advance_time_ns(uint64_t ns) {
    sim::check_cpu_thread("sim_advance_time_ns");
    sim::spin_reset();
    uint64_t target = sim::now_ns() + ns;
    while (sim::now_ns() < target) {
        if (sim::idle_time_jumps()) {
            sim::jump_to(std::min(target, sim::next_event_ns()));
        } else {
            uint64_t left = target - sim::now_ns();
            usleep((useconds_t)std::min<uint64_t>(left / 1000 + 1, 1000));
        }
        sim::preempt_point(false);
    }
}

void sim_task_set_run_time_counter(TaskHandle_t task, uint32_t value) {
    Task* t = task_of(task);
    t->run_time = value;
    if (t == g_current) t->switched_in_at = sim::cyccnt_peek();
}

void sim_task_set_stack_high_water_mark(TaskHandle_t task, UBaseType_t words) {
    Task* t = task_of(task);
    t->wm_override = true;
    t->wm_value = words;
}

void sim_set_task_host_stack_size(size_t bytes) {
    set_host_stack_size(bytes);
}

bool sim_tasks_are_host_threads() {
    return tasks_are_host_threads();
}
