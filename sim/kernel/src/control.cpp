// Interrupt injection for tests: host handlers on interrupt lines, pending now or later.
#include <functional>

#include "cmsis_core.h"
#include "kernel_internal.h"
#include "sim_control.h"

namespace {

// Holds one host handler per interrupt line and hands the kernel a single trampoline plus the
// address of the line's slot, so that a capturing function can run as an interrupt. The slots are
// static, so that address stays valid.
std::function<void()> g_line_fn[SIM_NUM_IRQ];

void line_trampoline(void* p) {
    // a copy, so that the handler may replace itself
    std::function<void()> fn = *static_cast<std::function<void()>*>(p);
    fn();
}

void check_line(unsigned line) {
    if (line >= SIM_NUM_IRQ) sim_fatal("interrupt line %u does not exist (0..%u)", line, SIM_NUM_IRQ - 1);
}

void pend_event(void* ctx) {
    sim_nvic_pend((unsigned)(uintptr_t)ctx);
}

}  // namespace

void sim_irq_set_handler(unsigned line, std::function<void()> handler) {
    check_line(line);
    sim::check_cpu_thread("sim_irq_set_handler");
    // Read before the move, after which the state of handler is unspecified.
    bool on = (bool)handler;
    g_line_fn[line] = std::move(handler);
    sim::set_host_handler(16 + line, on ? line_trampoline : nullptr, &g_line_fn[line]);
}

void sim_irq_inject(unsigned line, unsigned level, std::function<void()> handler) {
    sim_irq_set_handler(line, std::move(handler));
    NVIC_SetPriority((IRQn_Type)line, level);
    NVIC_EnableIRQ((IRQn_Type)line);
    // Pended last, so that handler, priority and enable are in place when it fires.
    NVIC_SetPendingIRQ((IRQn_Type)line);
}

void sim_irq_pend(unsigned line) {
    check_line(line);
    sim::check_cpu_thread("sim_irq_pend");
    sim_nvic_pend(line);
    sim::preempt_point(false);
}

void sim_irq_schedule(unsigned line, uint64_t delay_ns) {
    check_line(line);
    sim::check_cpu_thread("sim_irq_schedule");
    sim_event_schedule(sim::now_ns() + delay_ns, pend_event, (void*)(uintptr_t)line);
}
