// Internals shared by the simulated core (sim/core) and the host kernel (sim/kernel): the CPU's
// state, the CPU thread, the time base (time_base.h) and the hooks through which the core hands
// PendSV and interrupt entries to the kernel. Not for models or tests (they use sim_core.h / sim_control.h).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "sim_core.h"
#include "time_base.h"

namespace sim {

constexpr unsigned kNumExceptions = 16 + SIM_NUM_IRQ;
constexpr unsigned kExcPendSV = 14;
constexpr unsigned kExcSysTick = 15;

// ---- The CPU thread ----
// The host thread that currently holds the simulated CPU.
void set_cpu_thread(pthread_t thread);
bool on_cpu_thread();
void check_cpu_thread(const char* what);

// ---- CPU registers that are not memory-mapped ----
uint32_t ipsr();
bool primask();
uint8_t basepri();
void set_primask(bool on);
void set_basepri_raw(uint8_t v);
// PRIMASK set without a preemption point (the scheduler's end masks everything before its first).
void mask_all_raw();
// Execution priority of the current context as a group-priority value (256: thread mode, unmasked).
int execution_priority();
uint8_t exception_priority_byte(unsigned exc);
unsigned active_depth();

// ---- Exceptions ----
void pend(unsigned exc);
void clear_pending(unsigned exc);
bool is_pending(unsigned exc);
// Runs every pending exception the current execution priority admits (and PendSV in thread mode).
void dispatch();
// True when a pending exception would preempt were PRIMASK clear: what wakes WFI.
bool wfi_wake_pending();
// True when a pending exception may be taken now (the execution priority and the masks allow it).
bool exception_takeable();
// Exceptions taken so far (WFI's wake-up: one was taken since it began).
uint64_t exceptions_taken();
// The preemption point: time quantum, events, async posts, dispatch. Inline, since every kernel
// call, register access and intrinsic passes one, mostly with nothing to do (see below).
inline void preempt_point(bool advance);
// Host handler for an exception in place of the vector table (tests); empty function restores.
typedef void (*HostHandler)(void* ctx);
void set_host_handler(unsigned exc, HostHandler fn, void* ctx);

// ---- Posts from host threads (cpu.cpp) ----
// Runs the posts waiting; returns true if any ran.
bool run_posts();
bool posts_waiting();
// The CPU thread sleeps until a post comes or the monotonic clock reaches `wake_mono_ns` (kNever:
// no limit).
void sleep_until_post(uint64_t wake_mono_ns);
// Whether a post may ever come: one waits, or a host thread that posts has declared itself.
bool host_input_may_come();

// ---- Core peripherals ----
uint32_t cyccnt_peek();
void set_cyccnt(uint32_t v);
// What the RTOS port does at scheduler start: run-time counter on, SysTick every 1 ms at the
// lowest priority, PendSV at the lowest priority.
void port_start_timers();
// Tickless idle: lets up to `max_wraps` SysTick wraps pass at once, none at or after the next model
// event, without pending SysTick for them; time moves to the last one passed. Returns the number
// passed (0 unless SysTick runs with its interrupt on and none is pending).
uint64_t systick_skip_wraps(uint64_t max_wraps);
// Real time: up to max_wraps wraps pass without their events while the CPU sleeps (false: none
// can); systick_resume on waking returns how many passed, to be counted without their handlers.
bool systick_suppress(uint64_t max_wraps);
uint64_t systick_resume();
// SysTick's period and the time of its next wrap (kNever when it is not counting).
uint64_t systick_period_ns();
uint64_t systick_next_wrap_ns();
// Back to the reset state of the exception engine and SysTick, every interrupt line disabled
// (scheduler end).
void reset_exceptions();

// ---- Hooks of the kernel ----
struct KernelHooks {
    void (*pendsv)();                 // PendSV taken in thread mode: switch tasks
    void (*isr_enter)(unsigned exc);  // for the switch trace
    void (*isr_exit)(unsigned exc);
};
void set_kernel_hooks(const KernelHooks* hooks);

// ---- Host memory faults (host_faults.cpp) ----
// A SIGSEGV or SIGBUS on the thread that holds the simulated CPU is a fault of firmware code (or of
// a handler): it is taken as the chip takes a bad access, a precise BusFault (escalated to HardFault
// while BusFault is disabled), on a signal stack of its own, and ends in the firmware's crash
// report. The kernel recognises its tasks' stack guards first.
struct HostFaultHooks {
    // Reports the overflow of the task whose guard holds `addr` and never returns; false if no
    // task's guard holds it.
    bool (*stack_overflow)(const void* addr);
    const char* (*task_name)();  // the running task's, nullptr outside tasks
};
void set_host_fault_hooks(const HostFaultHooks* hooks);
// Installs the signal handlers (once) and gives the calling thread its signal stack (once each).
void host_faults_arm_thread();

// ---- Between the exception engine (exceptions.cpp) and the register models (scs.cpp, bus.cpp) ----
uint32_t prigroup();
void set_prigroup(uint32_t group);
bool line_enabled(unsigned line);
void line_set_enabled(unsigned line, bool on);
bool line_level(unsigned line);
bool exc_active(unsigned exc);
void exc_set_prio(unsigned exc, uint8_t prio);
unsigned best_pending_for_icsr();
uint32_t scb_shcsr();
void scb_force_hardfault();
void system_reset_requested();
void reset_exceptions_registers();

// ---- The preemption point's fast path ----
// The state it and its slow path read, owned by cpu.cpp and exceptions.cpp (the time base's is in
// time_base.h).
// Whether the calling thread holds the CPU, without asking the C library who is calling: the CPU's
// every move to a thread starts a new epoch, and the thread that got it notes the epoch as its own.
extern uint64_t g_cpu_epoch;
extern __thread uint64_t t_cpu_epoch;
extern std::atomic<bool> g_posts_waiting;
extern unsigned g_npending;  // pending exceptions
// Virtual time: a post from a host-side source waits at most this many points for the CPU to look.
constexpr unsigned kVirtualPointsPerPostCheck = 64;
// The points left until one takes the slow path. The slow path counts them from what it saw (an
// exception pending, a post waiting, what the time base lets pass: points_until_time_due) and
// whatever makes the slow path due sooner lowers the count: an exception pended, an earlier event
// scheduled, a jump of the clock, a reading of the clock in real time that finds an event due. So
// the fast path is the quantum and a count: a few instructions.
//
// The count is the calling thread's own and only the thread that holds the CPU ever has more than
// one point left: a thread that gets the CPU starts at 1, one that hands it over goes back to 1, so
// the slow path, which checks the thread first, catches a point passed off the CPU at once. (A
// thread whose CPU another took with sim_cpu_claim_thread is caught within its count.)
// Local-exec: the simulator is linked into executables only, so a point reaches the count without
// loading its offset first.
extern __thread uint32_t t_points_left __attribute__((tls_model("local-exec")));
// Counts the points anew from the state now (never 0).
void recount_points();

void preempt_point_slow();

// The fast path alone: false when the slow path is due, which the caller then runs (a kernel call
// whose body is too large to repeat behind the slow path's call keeps its fast path frameless so).
inline bool preempt_point_fast(bool advance) {
    // In real time the virtual clock is never read (set_time_mode sets it afresh).
    if (advance) g_virtual_ns += kQuantumNs;
    return __builtin_expect(--t_points_left != 0, 1);
}

inline void preempt_point(bool advance) {
    if (!preempt_point_fast(advance)) preempt_point_slow();
}

// The thread that holds the CPU hands it over: its points take the slow path (and its check) again.
inline void points_hand_over() {
    t_points_left = 1;
}

}  // namespace sim
