// The simulated core for host-side code (peripheral models in sim/chip, board wiring, the kernel and
// tests); never included by firmware code.
//
// - The bus: a model claims an address range with read and write callbacks. The map is strict: an
//   access to an address no model owns stops the program with the address.
// - The time base: one clock in nanoseconds drives SysTick, DWT CYCCNT (at SystemCoreClock) and every
//   model. Models schedule their future events on it. In virtual time it advances a little at every
//   preemption point and jumps to the next event when the CPU idles; in real time it follows the
//   wall clock.
// - Interrupt lines: models pend a line (edge) or hold it asserted (level: it pends again after its
//   handler while still asserted). Host threads that are not the simulated CPU (sockets, the
//   console) must only use the *_async calls, which hand the work to the CPU at its next
//   preemption point.
//
// Everything else here may only be called by the thread that currently holds the simulated CPU:
// firmware contexts and the callbacks the simulated core makes (bus callbacks, events, posts).
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_core.h is host-only"
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Bus ----
typedef struct SimBusOps {
    // offset is relative to the base of the mapping; width is 1, 2 or 4
    uint32_t (*read)(void* ctx, uint32_t offset, unsigned width);
    void (*write)(void* ctx, uint32_t offset, unsigned width, uint32_t value);
} SimBusOps;

// Claims [base, base + size) for a model; overlapping an existing mapping is a fatal error.
void sim_bus_map(uint32_t base, uint32_t size, const char* name, const SimBusOps* ops, void* ctx);
// Releases the mapping that starts at base.
void sim_bus_unmap(uint32_t base);
// A plain store: reads return what was written (initially 0). For registers that only need to hold a
// value; sim_bus_store_get reads it back for tests and models without an access.
void sim_bus_map_store(uint32_t base, uint32_t size, const char* name);
uint32_t sim_bus_store_get(uint32_t addr, unsigned width);
// The name of the mapping that owns addr, or NULL.
const char* sim_bus_owner(uint32_t addr);

// Stops the program with a message from the simulator ("sim: ..."): a fault of the simulated
// setup or of firmware code that the chip would not survive either.
__attribute__((noreturn, format(printf, 1, 2))) void sim_fatal(const char* fmt, ...);

// ---- Time base ----
typedef enum SimTimeMode { SIM_TIME_VIRTUAL = 0, SIM_TIME_REAL = 1 } SimTimeMode;
uint64_t sim_time_now_ns(void);
SimTimeMode sim_time_mode(void);
// Virtual (time advances at preemption points and jumps to the next event when the CPU idles) or
// real (follows the wall clock); the core starts in virtual time. Each program's main chooses: the
// test runner virtual, the firmware program real unless told otherwise. Tests may switch before
// they start the scheduler.
void sim_set_time_mode(SimTimeMode mode);
// Schedules fn(ctx) at time at_ns (absolute); it runs on the CPU thread at the first preemption
// point at or after that time, outside any firmware context. Returns an id for cancelling.
uint64_t sim_event_schedule(uint64_t at_ns, void (*fn)(void* ctx), void* ctx);
// Cancels an event that has not run; returns 1 if it was cancelled.
int sim_event_cancel(uint64_t id);
// Inside an event's callback: has fn(ctx) run as soon as that callback returns, before any other
// event, at the same time, and returns 1 (at most 8 such calls wait at once). Elsewhere does
// nothing and returns 0. For a model's reaction "at once" to what another model did.
int sim_event_defer(void (*fn)(void* ctx), void* ctx);
// Inside an event's callback the time it was scheduled for (in real time it may lie behind the
// clock when the host woke late); elsewhere the time now.
uint64_t sim_event_time_ns(void);
// The time the clock would show were it level with the wall clock: in real time the clock may run
// behind it while it catches up after a late host (a model can tell time it passed on time from
// time it only caught up on); in virtual time the time now.
uint64_t sim_time_wall_ns(void);
// Virtual time only: while on, time that passes with every task blocked passes no faster than the
// wall clock: the clock never jumps ahead of the wall clock's progress since pacing began (a peer
// outside the process keeps its time-outs); busy time still runs at the simulation's own speed.
// The board turns it on while a peer is on the link socket.
void sim_time_pace_idle(int on);
// Core cycles of a duration at the current SystemCoreClock, and back.
uint64_t sim_ns_to_cycles(uint64_t ns);
uint64_t sim_cycles_to_ns(uint64_t cycles);

// ---- Interrupt lines and exceptions ----
#define SIM_NUM_IRQ 96  // interrupt lines 0..95 (exception numbers 16..111)
void sim_nvic_pend(unsigned line);
void sim_nvic_set_level(unsigned line, int asserted);
// Pends a system exception by number (2 NMI, 3 HardFault, 4 MemManage, 5 BusFault, 6 UsageFault,
// 12 DebugMon, 14 PendSV, 15 SysTick). A configurable fault whose SHCSR enable bit is clear
// escalates to HardFault, as on the core.
void sim_exception_pend(unsigned exception);
// The fault status registers that the fault handlers read (tests set them before pending a fault).
void sim_scb_set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar);
// AIRCR.SYSRESETREQ ends the process (flushed) with TOVI_SIM_RESET_EXIT_STATUS unless the board
// replaces this weak function.
#define TOVI_SIM_RESET_EXIT_STATUS 71
void sim_system_reset(void);
// Runs fn(ctx) on the CPU thread when the core halts (WFI with interrupts masked), before the
// process ends: the board drains what is still on its way out (the log port's last bytes).
void sim_halt_hook_add(void (*fn)(void* ctx), void* ctx);
// DHCSR.C_DEBUGEN as a debugger would set it.
void sim_core_set_debugger_attached(int attached);

// From any host thread: pend a line, or run fn(ctx) on the CPU thread at its next preemption point
// (outside any firmware context). Both wake an idle CPU.
void sim_nvic_pend_async(unsigned line);
void sim_post_async(void (*fn)(void* ctx), void* ctx);
// A model with a host thread that may post later declares itself (before it ever posts): in
// virtual time, when every task waits without a timeout and nothing is scheduled, the CPU then
// waits for the post; without any such source that state is a deadlock and stops the program.
void sim_async_source_register(void);

// Before the scheduler starts: the calling host thread takes the simulated CPU (the main thread holds
// it at first). For a program whose main thread a library keeps (libFuzzer's loop), so that the
// firmware boots on a thread of its own.
void sim_cpu_claim_thread(void);

// A preemption point: runs due events and posts, takes pending interrupts that the current
// execution priority allows, and a pending task switch. Bus accesses and intrinsics call it.
void sim_cpu_preempt_point(void);

#ifdef __cplusplus
}
#endif
