// The simulated core's time base, for host-side code (included by sim_core.h; the same rules: only
// the thread that holds the simulated CPU calls it).
//
// One clock in nanoseconds drives SysTick, DWT CYCCNT (at SystemCoreClock) and every model; models
// schedule their future events on it. Its policy is the time base's alone:
// - virtual: time advances a little at every preemption point and jumps to the next event when the
//   CPU idles;
// - paced virtual (sim_time_pace_idle): the same, but an idle jump goes no faster than the wall
//   clock;
// - real: the clock follows the wall clock. A host that runs late leaves it behind (an event then
//   runs behind the clock, and the interrupt it pends is taken at its time); it catches up while the
//   CPU idles, and never falls more than SIM_TIME_MAX_LAG_NS behind: a host later than that gives
//   the rest up.
// A model never asks which policy runs: it takes the time its event stands for
// (sim_event_stands_for_ns), and a model that paces itself by its own time asks whether the clock
// catches up (sim_time_catches_up).
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_time.h is host-only"
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SimTimeMode { SIM_TIME_VIRTUAL = 0, SIM_TIME_REAL = 1 } SimTimeMode;

// The most the clock runs behind the wall clock in real time, and the most a model's own time (a
// line's) catches up on: a loaded host wakes 0.2-2 ms late, thousands of byte times of a fast line.
#define SIM_TIME_MAX_LAG_NS 20000000ull

uint64_t sim_time_now_ns(void);
SimTimeMode sim_time_mode(void);
// Virtual or real; the core starts in virtual time. Each program's main chooses: the test runner
// virtual, the firmware program real unless told otherwise. Tests may switch before they start the
// scheduler.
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
// The time a model's reaction to the running event stands for: where the clock catches up, the
// event's own time (behind the clock after a late host, so that the reaction keeps its place before
// what follows it); otherwise, and outside events, the time now.
uint64_t sim_event_stands_for_ns(void);
// 1 where the clock catches up a late host (real time): events may run behind the clock, and a
// model that keeps a time of its own (a line's) may then schedule by it rather than by the clock.
int sim_time_catches_up(void);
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

#ifdef __cplusplus
}
#endif
