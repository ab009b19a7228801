// The simulated core for host-side code (peripheral models in sim/chip, board wiring, the kernel and
// tests); never included by firmware code.
//
// - The bus: a model claims an address range with read and write callbacks. The map is strict: an
//   access to an address no model owns stops the program with the address.
// - The time base (sim_time.h): one clock in nanoseconds drives SysTick, DWT CYCCNT (at
//   SystemCoreClock) and every model. Models schedule their future events on it.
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

#include "sim_time.h"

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
