// The core intrinsics on the host: each is a preemption point; the mask registers are the exception
// engine's, WFI sleeps through the time base's idle wait, and BKPT and the halt end the process as
// a debugger or the chip would.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "cmsis_core.h"
#include "sim_internal.h"

namespace {
struct HaltHook {
    void (*fn)(void*);
    void* ctx;
};
HaltHook g_halt_hooks[8];
unsigned g_halt_hook_count = 0;
}  // namespace

extern "C" {

static inline void intrinsic_point() {
    sim::spin_reset();
    sim::preempt_point(true);
}

uint32_t __get_IPSR(void) {
    intrinsic_point();
    return sim::ipsr();
}
uint32_t __get_PRIMASK(void) {
    intrinsic_point();
    return sim::primask() ? 1u : 0u;
}
void __set_PRIMASK(uint32_t value) {
    intrinsic_point();
    sim::set_primask((value & 1u) != 0);
    sim::preempt_point(false);
}
void __disable_irq(void) {
    intrinsic_point();
    sim::set_primask(true);
}
void __enable_irq(void) {
    sim::check_cpu_thread("__enable_irq");
    sim::set_primask(false);
    sim::preempt_point(true);
}
uint32_t __get_BASEPRI(void) {
    intrinsic_point();
    return sim::basepri();
}
void __set_BASEPRI(uint32_t value) {
    sim::check_cpu_thread("__set_BASEPRI");
    sim::set_basepri_raw((uint8_t)value);
    sim::preempt_point(true);
}
void __set_BASEPRI_MAX(uint32_t value) {
    sim::check_cpu_thread("__set_BASEPRI_MAX");
    const uint8_t v = (uint8_t)(value & 0xFC);
    if (v != 0 && (sim::basepri() == 0 || v < sim::basepri())) sim::set_basepri_raw(v);
    sim::preempt_point(true);
}
uint32_t __get_MSP(void) {
    return 0;
}
uint32_t __get_PSP(void) {
    return 0;
}
uint32_t __get_CONTROL(void) {
    return 0;
}
void __DSB(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    intrinsic_point();
}
void __ISB(void) {
    intrinsic_point();
}
void __DMB(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    intrinsic_point();
}
void __NOP(void) {
    intrinsic_point();
}
void __SEV(void) {
    intrinsic_point();
}
void __WFE(void) {
    intrinsic_point();
}

void __WFI(void) {
    sim::check_cpu_thread("__WFI");
    if (sim::primask()) {
        // The core wakes on an exception that would preempt were PRIMASK clear, and does not take
        // it: the caller sees it once it enables interrupts (disable, check, WFI, enable).
        sim::preempt_point(true);
        while (!sim::wfi_wake_pending()) {
            sim::idle_wait(true);
            sim::preempt_point(false);
        }
        return;
    }
    // Sleep until an interrupt that may preempt has been taken.
    const uint64_t start = sim::exceptions_taken();
    sim::preempt_point(true);
    while (sim::exceptions_taken() == start) {
        sim::idle_wait(true);
        sim::preempt_point(false);
    }
}

void sim_core_halt(void) {
    // The board's hooks first: the log port drains to the console, so the report's last line is out.
    for (unsigned i = 0; i < g_halt_hook_count; i++) g_halt_hooks[i].fn(g_halt_hooks[i].ctx);
    fflush(stdout);
    fflush(stderr);
    _exit(TOVI_SIM_HALT_EXIT_STATUS);
}

void sim_core_bkpt(unsigned value) {
    (void)value;
    fflush(stdout);
    fflush(stderr);
    raise(SIGTRAP);
}

void sim_halt_hook_add(void (*fn)(void* ctx), void* ctx) {
    if (g_halt_hook_count == sizeof(g_halt_hooks) / sizeof(g_halt_hooks[0]))
        sim_fatal("too many halt hooks");
    g_halt_hooks[g_halt_hook_count++] = {fn, ctx};
}

}  // extern "C"
