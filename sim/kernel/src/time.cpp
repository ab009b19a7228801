// Time in the kernel: the tick and what it wakes, delays, timeouts over the tick count and its
// overflow count, and tickless idle.
#include <algorithm>

#include "kernel_internal.h"
#include "task.h"

namespace kern {
namespace {

bool g_tickless = true;

// Real time: the event that ends the first wall-clock hold (0: none scheduled). It only pends
// PendSV, whose switch then releases what is due (release_wall_held).
uint64_t g_wall_event = 0;

void wall_event(void*) {
    g_wall_event = 0;
    sim::pend(sim::kExcPendSV);
}

void arm_wall_event() {
    if (g_wall_held.empty()) return;
    if (g_wall_event != 0) sim_event_cancel(g_wall_event);
    const uint64_t now = sim::now_ns();
    const uint64_t wall = sim::wall_clock_ns();
    const uint64_t due = g_wall_held.begin()->first;
    // The clock runs no faster than the wall clock unless it catches up, and then the event is
    // taken early: the switch it pends looks again and arms the next.
    g_wall_event = sim_event_schedule(now + (due > wall ? due - wall : 0), wall_event, nullptr);
}

}  // namespace

uint64_t wall_time_due(TickType_t ticks) {
    const uint64_t wall = sim::wall_clock_ns();
    const uint64_t clock = wall - sim::real_clock_lag_ns();  // not a reading the firmware makes
    const uint64_t period = sim::systick_period_ns();
    const uint64_t next = sim::systick_next_wrap_ns();
    const uint64_t first = next != sim::kNever && next > clock ? std::min(next - clock, period) : 0;
    return wall + first + (uint64_t)(ticks - 1) * period;
}

// A wait ends at its tick only if its time has passed by the wall clock too; otherwise it lasts on
// until then, counted in time (not in whole ticks): it ends at the later of the two.
bool wall_time_passed(Task* t) {
    if (t->wait_wall_due_ns == 0) return true;
    const uint64_t due = t->wait_wall_due_ns;
    if (sim::wall_clock_ns() >= due) return true;
    g_delayed.erase(t->delayed_it);
    t->in_delayed = false;
    t->delayed_it = g_wall_held.emplace(due, t);
    t->wall_held = true;
    arm_wall_event();
    return false;
}

bool release_wall_held() {
    if (g_wall_held.empty()) return false;
    const uint64_t wall = sim::wall_clock_ns();
    bool sw = false;
    while (!g_wall_held.empty() && g_wall_held.begin()->first <= wall) {
        if (unblock(g_wall_held.begin()->second, true)) sw = true;
    }
    arm_wall_event();
    return sw;
}

bool tick_increment() {
    if (!g_started) return false;
    if (g_suspended) {
        g_pended_ticks++;
        return false;
    }
    g_tick++;
    bool sw = false;
    while (!g_delayed.empty() && g_delayed.begin()->first <= g_tick) {
        Task* t = g_delayed.begin()->second;
        if (wall_time_passed(t) && unblock(t, true)) sw = true;
    }
    if (release_wall_held()) sw = true;
    // Time slicing: the switch takes the next task of the running one's priority.
    if (g_current && g_current->in_ready && g_ready[g_current->prio].size() > 1) sw = true;
    if (g_yield_pending) sw = true;
    return sw;
}

bool run_pended_ticks() {
    bool sw = false;
    while (g_pended_ticks > 0) {
        if (tick_increment()) sw = true;
        g_pended_ticks--;
    }
    return sw;
}

// Called by the idle task when nothing else is ready. The ticks before the next wake-up would
// only count: nothing is delayed until them, and round robin has nothing to rotate, since the
// idle task runs alone. In virtual time they pass in one step, as a tickless port sleeps through
// them and steps the count on waking; the SysTick is moved to the last of them, so the next tick
// (or a model event before it) comes exactly when it would have. No tick handler runs for them.
void step_idle_ticks() {
    if (!g_tickless || !sim::idle_time_jumps()) return;
    if (g_suspended || g_pended_ticks || g_delayed.empty()) return;
    // A post from a host thread (made since the idle loop's preemption point) comes first.
    if (sim::posts_waiting()) return;
    uint64_t wake = g_delayed.begin()->first;
    if (wake <= g_tick + 1) return;
    g_tick += sim::systick_skip_wraps(wake - g_tick - 1);
}

// Real time: the same ticks pass while the host sleeps, the SysTick's event moved to the wake-up's
// tick; on waking (then, or earlier for an interrupt) the ticks that passed are counted before any
// handler runs, as a tickless port steps the count after its sleep. With no task delayed the sleep
// still ends within a second of ticks.
constexpr uint64_t kRealIdleMaxTicks = 1000;

bool suppress_idle_ticks() {
    if (!g_tickless || sim::idle_time_jumps()) return false;
    if (g_suspended || g_pended_ticks) return false;
    uint64_t ticks = kRealIdleMaxTicks;
    if (!g_delayed.empty()) {
        const uint64_t wake = g_delayed.begin()->first;
        if (wake <= g_tick + 1) return false;
        ticks = std::min<uint64_t>(ticks, wake - g_tick - 1);
    }
    return sim::systick_suppress(ticks);
}

void resume_idle_ticks() {
    g_tick += sim::systick_resume();
}

void set_timeout_state(TimeOut_t* to) {
    to->xOverflowCount = (BaseType_t)(g_tick >> 32);
    to->xTimeOnEntering = (TickType_t)g_tick;
}

bool check_timeout(TimeOut_t* to, TickType_t* remaining) {
    const TickType_t now = (TickType_t)g_tick;
    const BaseType_t overflows = (BaseType_t)(g_tick >> 32);
    const TickType_t elapsed = now - to->xTimeOnEntering;
    if (*remaining == portMAX_DELAY) return false;
    if (overflows != to->xOverflowCount && now >= to->xTimeOnEntering) {
        *remaining = 0;
        return true;
    }
    if (elapsed < *remaining) {
        *remaining -= elapsed;
        set_timeout_state(to);
        return false;
    }
    *remaining = 0;
    return true;
}

}  // namespace kern

using namespace kern;

extern "C" {

void vTaskDelay(const TickType_t xTicksToDelay) {
    kernel_entry();
    if (xTicksToDelay == 0) {
        yield_now();
        return;
    }
    block_current(xTicksToDelay, nullptr);
}

TickType_t xTaskGetTickCount(void) {
    kernel_entry();
    return (TickType_t)g_tick;
}

TickType_t xTaskGetTickCountFromISR(void) {
    kernel_entry();
    check_isr_priority();
    return (TickType_t)g_tick;
}

void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut) {
    kernel_entry();
    KASSERT(pxTimeOut);
    set_timeout_state(pxTimeOut);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait) {
    kernel_entry();
    KASSERT(pxTimeOut && pxTicksToWait);
    return check_timeout(pxTimeOut, pxTicksToWait) ? pdTRUE : pdFALSE;
}

}  // extern "C"

void sim_set_tickless_idle(bool on) {
    g_tickless = on;
}
