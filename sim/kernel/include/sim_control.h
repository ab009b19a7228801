// Test controls of the host kernel and the simulated CPU. Host-only (tests and sim code); firmware
// code never includes it.
//
// Typical test:
//     TEST(Queue, WakesHigherPriorityReceiver) {
//         sim_run_in_task([] { ... firmware calls, EXPECT_... ... });
//     }
// Every test that starts the scheduler runs in its own process (the scheduler starts once per
// process). A halt (the crash path's halt, or the weak vAssertCalled stand-in) ends the process
// with TOVI_SIM_HALT_EXIT_STATUS (70):
//     EXPECT_EXIT(sim_run_in_task(...), testing::ExitedWithCode(70), "FreeRTOS Assert");
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_control.h is for host-side code only"
#endif

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "cmsis_core.h"  // TOVI_SIM_HALT_EXIT_STATUS
#include "sim_core.h"
#include "task.h"

// ---- Running firmware code ----
struct SimTaskOptions {
    const char* name = "SimTest";
    UBaseType_t priority = 16;
    uint32_t stack_words = 1024;  // the firmware-visible stack; the code runs on a host stack
};

// Creates a task that runs `body`, starts the scheduler (with the idle task "(-_-)" and the timer
// task "TimersSrv"), and returns once `body` has returned and the scheduler has stopped. Time is
// virtual (the test runner's choice) unless the test chose otherwise with sim_set_time_mode.
void sim_run_in_task(std::function<void()> body, SimTaskOptions options = {});

// Stops the scheduler from any firmware context: every task ends (its host side released) and
// vTaskStartScheduler returns on the thread that called it. The caller's own task ends too, so this
// never returns.
[[noreturn]] void sim_end_scheduler();

// ---- Time ----
// (The time mode is the core's: sim_set_time_mode in sim_core.h.)
// Tickless idle (on by default): in virtual time, when only the idle task is ready, the ticks at
// which no delayed task wakes pass in one step (before any model event), with no tick handler
// run for them; tick count, overflow count, wake-ups and round robin stay as if every tick had
// come. Off, every tick is stepped, as a reference for tests.
void sim_set_tickless_idle(bool on);
// The tick count the scheduler starts from (before start; to test wrap-around near 2^32).
void sim_set_initial_tick(TickType_t tick);
// The calling context stays busy for `ns` of simulated time: ticks, events and interrupts happen
// meanwhile (and may switch to higher-priority tasks), lower-priority tasks do not run.
void sim_advance_time_ns(uint64_t ns);

// ---- Interrupts ----
// Installs `handler` for interrupt line `line` in place of the vector table's handler, sets the
// line's level (0 most urgent; priority byte level << 2), enables and pends it. It runs at once if
// the current context's priority and masks allow, else as soon as they do.
void sim_irq_inject(unsigned line, unsigned level, std::function<void()> handler);
// Only installs (or, with an empty function, removes) the host handler of a line.
void sim_irq_set_handler(unsigned line, std::function<void()> handler);
// Pends a line as its peripheral would (NVIC enable and priority are the firmware's business).
void sim_irq_pend(unsigned line);
// Pends a line `delay_ns` from now; virtual time jumps to it when the CPU idles.
void sim_irq_schedule(unsigned line, uint64_t delay_ns);

// ---- Counters and watermarks ----
// The run-time counter (core cycles) that uxTaskGetSystemState reports for a task.
void sim_task_set_run_time_counter(TaskHandle_t task, uint32_t value);
// The stack high-water mark (words) reported for a task in place of the measured one. Measured: the
// task's code runs on a host stack, whose depth used (less the host's own share, divided by the
// host's frame width over the chip's) is taken from the given stack; the given stack buffer is
// also filled with 0xA5 at creation, and the fewer free words of the two count. An untouched
// 512-word stack reports 511 words (2044 bytes); see sim/kernel/README.md for the allowances.
void sim_task_set_stack_high_water_mark(TaskHandle_t task, UBaseType_t words);
// Fills the free slots of the timer task's command queue with no-op calls, so that the next
// deferral (xTimerPendFunctionCallFromISR, event-group set/clear from an interrupt) fails. Use it
// where the timer task cannot drain the queue meanwhile: in a handler, a critical section or with
// the scheduler suspended. Returns the number of slots filled.
UBaseType_t sim_timer_queue_fill();
// How a task's given stack maps to the host stack its code runs on (sim/kernel/README.md): a task
// may use given_bytes * frame_ratio + allowance bytes of its host stack before the guard below it
// ends the firmware with a stack overflow; its figures count (used - host_share) / frame_ratio
// bytes of the given stack as used.
struct SimStackAllowance {
    size_t frame_ratio;  // host frame bytes per chip frame byte
    size_t allowance;    // host bytes beyond the scaled stack
    size_t host_share;   // host bytes of the host platform's own calls that the figures leave out
};
SimStackAllowance sim_task_stack_allowance();
// Host stack size of tasks created from now on, in place of their budget (the given stack scaled to
// the host, with an allowance: sim/kernel/README.md); 0 returns to the budget. The whole mapping
// less its guard page is then the task's.
void sim_set_task_host_stack_size(size_t bytes);
// Whether each task runs on a host thread of its own (the sanitizer builds, or the build option
// TOVI_SIM_TASK_THREADS) rather than as a context on the thread that started the scheduler.
bool sim_tasks_are_host_threads();

// ---- Switch trace ----
enum SimTraceKind { SIM_TRACE_SWITCH, SIM_TRACE_ISR_ENTER, SIM_TRACE_ISR_EXIT };
struct SimTraceEntry {
    uint64_t time_ns;
    TickType_t tick;
    SimTraceKind kind;
    unsigned exception;  // handler entries and exits
    TaskHandle_t task;   // switched to, or interrupted
    std::string name;    // task name ("(main)" when the scheduler returns)
};
// Starts recording (clearing what was recorded): every task switch, and handler entries and exits
// if `interrupts`.
void sim_trace_start(bool interrupts = true);
void sim_trace_stop();
std::vector<SimTraceEntry> sim_trace();
// The names of the tasks switched to, in order.
std::vector<std::string> sim_trace_switches();
// One line per entry: "time_ns tick kind exception name".
std::string sim_trace_text();
