// The time base's inside (time_base.cpp), for the core and the host kernel (through sim_internal.h):
// the clock, what is scheduled on it, running what is due, the CPU's idle wait and the real-time
// clock's pause. The policy (virtual, paced virtual, real with its lag bound) is the time base's
// own: callers ask what it means for them, never which one runs. Models use sim_time.h.
#pragma once

#include <stdint.h>

#include "sim_time.h"

namespace sim {

constexpr uint64_t kNever = UINT64_MAX;
// Virtual time that every preemption point (bus access, intrinsic, kernel call) costs.
constexpr uint64_t kQuantumNs = 10;
// Real time: the most the clock falls behind the wall clock (a host later than this gives the
// rest up).
constexpr uint64_t kRealMaxLagNs = SIM_TIME_MAX_LAG_NS;

// ---- Now ----
uint64_t now_ns();
void set_time_mode(SimTimeMode mode);
// Virtual time only: moves time forward to t (never backwards).
void jump_to(uint64_t t);
// The wall clock now on the clock's scale (where the clock would be had it never been late), read
// afresh; the clock itself in virtual time.
uint64_t wall_clock_ns();
// Real time: how far the clock is behind the wall clock now (0 in virtual time).
uint64_t real_clock_lag_ns();
// Whether the clock catches up a late host (real time): it may then run behind the wall clock, and
// events behind it (sim_time_catches_up).
bool clock_catches_up();

// ---- Scheduled ----
uint64_t next_event_ns();
// True if an event other than the SysTick wrap is scheduled.
bool has_model_events();
// The time of the first event other than the SysTick wrap, or kNever.
uint64_t next_model_event_ns();
// SysTick's one wrap event (SysTick's state lives in scs.cpp): kNever cancels it.
void systick_schedule(uint64_t at, void (*fn)(void*));
void systick_event_ran();

// ---- Running what is due ----
// Runs due events; returns true if any ran.
bool run_due_events();
// While one lives, the clock runs (an exception taken from an event's callback: the firmware reads
// the running clock, not the one the batch of events holds).
class RunningClock {
public:
    RunningClock();
    ~RunningClock();
    RunningClock(const RunningClock&) = delete;
    RunningClock& operator=(const RunningClock&) = delete;

private:
    bool held_;
};
// A bus access by the CPU: in virtual time it costs a quantum, or more in a thread-mode spin on one
// register (the spin accelerator); nothing in real time.
void bus_time_step(uint32_t addr, bool is_read);

// ---- Idle ----
// The CPU has nothing to run: wait for the next event (virtual: jump; paced: jump no faster than
// the wall clock; real: sleep) or for an async post, then run what became due. `timed_waiters`
// tells whether some task wakes by time; if not, and no model event is scheduled, virtual time does
// not race ahead tick by tick but waits for host-side input.
void idle_wait(bool timed_waiters);
// Whether idle time passes by a jump of the clock (virtual, paced or not: a tickless idle may let
// SysTick's wraps pass at once) or while the host sleeps (real).
bool idle_time_jumps();

// ---- Pause and resume ----
// Real time: the clock stands still from the first call to the second (the host passing the CPU
// between task threads, which takes it tens of microseconds and the chip none); it catches up
// while the CPU idles, as after a late wake-up. Nothing in virtual time.
void real_clock_pause();
void real_clock_resume();

// ---- What the inline preemption point reads (sim_internal.h) ----
extern SimTimeMode g_mode;
extern uint64_t g_virtual_ns;
extern uint64_t g_first_event_at;  // the earliest event's time, kNever if none
// Real time: the clock's last reading.
extern uint64_t g_real_seen_ns;
// Real time: a point reads the clock (a system call) only every this many points while no event
// was due at the last reading; an event then runs at most that many points late.
constexpr unsigned kRealPointsPerReading = 8;

// The points that may pass before one must look at the time base (at least 1): in virtual time
// those whose quantum reaches the first event; in real time a clock reading's worth, or 1 when the
// last reading showed an event due.
inline uint64_t points_until_time_due() {
    if (g_mode == SIM_TIME_VIRTUAL)
        return g_first_event_at <= g_virtual_ns ? 1 : (g_first_event_at - g_virtual_ns - 1) / kQuantumNs + 1;
    return g_first_event_at <= g_real_seen_ns ? 1 : kRealPointsPerReading;
}

// Whether a run of the due events may find one: in virtual time once the first event's time is
// reached; in real time whenever one is scheduled (the run reads the clock itself: one reading when
// none is due).
inline bool events_may_be_due() {
    return g_first_event_at != kNever && (g_mode != SIM_TIME_VIRTUAL || g_first_event_at <= g_virtual_ns);
}

// The thread-mode spin that the bus accelerates (bus_time_step); forgotten at a task switch, a
// kernel call, an intrinsic.
extern bool g_spin_active;
inline void spin_reset() {
    g_spin_active = false;
}

}  // namespace sim
