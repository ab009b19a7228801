// The exception engine: pending exceptions, priorities and grouping, nesting, PRIMASK and BASEPRI
// masking, IPSR; taking an exception runs its vector (or a test's host handler) on the CPU thread.
#include <algorithm>

#include "sim_internal.h"

extern "C" void (*const sim_vector_table[sim::kNumExceptions])(void);

namespace sim {

// Read by the inline preemption point (sim_internal.h).
unsigned g_npending = 0;

namespace {
uint32_t g_prigroup = 0;
uint64_t g_taken = 0;

struct Exc {
    bool pending = false;
    bool active = false;
    bool enabled = false;  // interrupt lines only
    bool level = false;    // line held asserted by its model
    uint8_t prio = 0;      // priority byte (configurable exceptions)
    HostHandler host = nullptr;
    void* host_ctx = nullptr;
};
Exc g_exc[kNumExceptions];
// The active exceptions from g_stack[1] on; g_stack[0] is 0, the IPSR of thread mode.
unsigned g_stack[kNumExceptions + 1];
unsigned g_depth = 0;
unsigned g_ipsr = 0;  // g_stack[g_depth], as the register reads
bool g_primask = false;
uint8_t g_basepri = 0;
const KernelHooks* g_hooks = nullptr;

int group_of(int prio) {
    if (prio < 0) return prio;
    unsigned pg = g_prigroup & 7u;
    int mask = (0xFF << (pg + 1)) & 0xFF;
    return prio & mask;
}

int raw_priority(unsigned exc) {
    switch (exc) {
        case 1:
            return -3;
        case 2:
            return -2;
        case 3:
            return -1;
        default:
            return g_exc[exc].prio;
    }
}

bool enabled(unsigned exc) {
    return exc < 16 ? true : g_exc[exc].enabled;
}

}  // namespace

void set_kernel_hooks(const KernelHooks* hooks) {
    g_hooks = hooks;
}

uint32_t ipsr() {
    return g_ipsr;
}
bool primask() {
    return g_primask;
}
uint8_t basepri() {
    return g_basepri;
}
void set_primask(bool on) {
    g_primask = on;
}
void set_basepri_raw(uint8_t v) {
    g_basepri = v & 0xFC;
}
void mask_all_raw() {
    g_primask = true;
}
unsigned active_depth() {
    return g_depth;
}
uint8_t exception_priority_byte(unsigned exc) {
    return exc < kNumExceptions ? g_exc[exc].prio : 0;
}

// PRIMASK left out, this is the priority that decides whether a pending exception wakes WFI.
static int execution_priority_unless_primask() {
    int p = 256;
    for (unsigned i = 1; i <= g_depth; i++) p = std::min(p, group_of(raw_priority(g_stack[i])));
    if (g_basepri) p = std::min(p, group_of(g_basepri));
    return p;
}

int execution_priority() {
    return g_primask ? std::min(0, execution_priority_unless_primask()) : execution_priority_unless_primask();
}

void pend(unsigned exc) {
    if (exc == 0 || exc >= kNumExceptions) sim_fatal("pend of exception %u out of range", exc);
    if (!g_exc[exc].pending) {
        g_exc[exc].pending = true;
        g_npending++;
        t_points_left = 1;
    }
}

void clear_pending(unsigned exc) {
    if (exc < kNumExceptions && g_exc[exc].pending) {
        g_exc[exc].pending = false;
        g_npending--;
    }
}

bool is_pending(unsigned exc) {
    return exc < kNumExceptions && g_exc[exc].pending;
}

void set_host_handler(unsigned exc, HostHandler fn, void* ctx) {
    g_exc[exc].host = fn;
    g_exc[exc].host_ctx = ctx;
}

// Reached by the register models (scs.cpp).
bool line_enabled(unsigned line) {
    return g_exc[16 + line].enabled;
}
void line_set_enabled(unsigned line, bool on) {
    g_exc[16 + line].enabled = on;
}
bool exc_active(unsigned exc) {
    return g_exc[exc].active;
}
void exc_set_prio(unsigned exc, uint8_t prio) {
    g_exc[exc].prio = prio & 0xFC;
}
bool line_level(unsigned line) {
    return g_exc[16 + line].level;
}
uint32_t prigroup() {
    return g_prigroup;
}
void set_prigroup(uint32_t group) {
    g_prigroup = group & 7u;
}

// The best pending exception that may preempt a context at execution priority `exec`, or 0.
static unsigned best_above(int exec) {
    if (g_npending == 0) return 0;
    unsigned best = 0;
    int best_group = 0, best_prio = 0;
    for (unsigned e = 2; e < kNumExceptions; e++) {
        const Exc& x = g_exc[e];
        if (!x.pending || !enabled(e)) continue;
        if (e == kExcPendSV && g_depth != 0) continue;  // the kernel switches only from thread mode
        int pr = raw_priority(e);
        int g = group_of(pr);
        if (g >= exec) continue;
        if (best == 0 || g < best_group || (g == best_group && pr < best_prio)) {
            best = e;
            best_group = g;
            best_prio = pr;
        }
    }
    return best;
}

bool wfi_wake_pending() {
    return best_above(execution_priority_unless_primask()) != 0;
}

// ICSR.VECTPENDING: the most urgent enabled pending exception, whatever the masks.
unsigned best_pending_for_icsr() {
    unsigned best = 0;
    int best_prio = 0;
    for (unsigned e = 2; e < kNumExceptions; e++) {
        if (!g_exc[e].pending || !enabled(e)) continue;
        int pr = raw_priority(e);
        if (best == 0 || pr < best_prio) {
            best = e;
            best_prio = pr;
        }
    }
    return best;
}

static void call_vector(unsigned e) {
    Exc& x = g_exc[e];
    if (x.host) {
        x.host(x.host_ctx);
        return;
    }
    sim_vector_table[e]();
}

static void take(unsigned e) {
    clear_pending(e);
    // Firmware code reads the running clock, also when a model's callback pended the exception.
    const RunningClock running;
    if (e == kExcPendSV) {
        g_taken++;
        if (g_hooks && g_hooks->pendsv) g_hooks->pendsv();
        return;
    }
    Exc& x = g_exc[e];
    g_taken++;
    x.active = true;
    g_stack[++g_depth] = e;
    g_ipsr = e;
    spin_reset();
    if (g_hooks && g_hooks->isr_enter) g_hooks->isr_enter(e);
    call_vector(e);
    if (g_hooks && g_hooks->isr_exit) g_hooks->isr_exit(e);
    g_ipsr = g_stack[--g_depth];
    x.active = false;
    if (e >= 16 && x.level) pend(e);
}

// The best pending exception that may be taken now, or 0.
static unsigned best_takeable() {
    return best_above(execution_priority());
}

bool exception_takeable() {
    return best_takeable() != 0;
}

uint64_t exceptions_taken() {
    return g_taken;
}

void dispatch() {
    for (;;) {
        unsigned e = best_takeable();
        if (e == 0) return;
        take(e);
    }
}


void reset_exceptions() {
    // Interrupt lines disabled too: their handlers belong to the tasks that ended. The models keep
    // their lines' levels.
    for (unsigned e = 0; e < kNumExceptions; e++) {
        g_exc[e].pending = false;
        g_exc[e].active = false;
        g_exc[e].enabled = false;
        g_exc[e].host = nullptr;
    }
    g_npending = 0;
    g_depth = 0;
    g_ipsr = 0;
    g_primask = false;
    g_basepri = 0;
    reset_exceptions_registers();
}

}  // namespace sim

extern "C" {

void sim_exception_pend(unsigned exception) {
    unsigned e = exception;
    if (e >= 4 && e <= 6) {
        uint32_t bit = 1u << (16 + (e - 4));
        if (!(sim::scb_shcsr() & bit)) {
            sim::scb_force_hardfault();
            e = 3;
        }
    }
    sim::pend(e);
    sim::preempt_point(false);
}

void sim_nvic_pend(unsigned line) {
    if (line >= SIM_NUM_IRQ) sim_fatal("interrupt line %u does not exist", line);
    sim::pend(16 + line);
}

void sim_nvic_set_level(unsigned line, int asserted) {
    if (line >= SIM_NUM_IRQ) sim_fatal("interrupt line %u does not exist", line);
    sim::g_exc[16 + line].level = asserted != 0;
    if (asserted) sim::pend(16 + line);
}

}  // extern "C"
