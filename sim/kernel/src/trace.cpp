// The switch trace of the test controls: which context ran when, for ordering assertions.
#include <stdio.h>

#include "kernel_internal.h"

namespace kern {
namespace {

// Stores switches, and interrupt entries and exits if asked for, in a list that grows while
// tracing is on. Filtering happens as events arrive, so interrupts left out then cannot be
// recovered later. Starting clears the list; stopping keeps it for the readers, which return
// copies or text.
bool g_tracing = false;
bool g_trace_isr = false;
std::vector<SimTraceEntry> g_trace;

}  // namespace

void trace(SimTraceKind kind, unsigned exc, Task* t) {
    if (!g_tracing) return;
    if (kind != SIM_TRACE_SWITCH && !g_trace_isr) return;
    SimTraceEntry e;
    e.time_ns = sim::now_ns();
    e.tick = (TickType_t)g_tick;
    e.kind = kind;
    e.exception = exc;
    e.task = t ? t->handle : nullptr;
    // A task without a block is named only if it is the main one; otherwise, as with no task, the
    // name is empty.
    e.name = t && t->block ? t->block->name : (t && t->is_main ? "(main)" : "");
    g_trace.push_back(e);
}

}  // namespace kern

using namespace kern;

void sim_trace_start(bool interrupts) {
    g_trace.clear();
    g_tracing = true;
    g_trace_isr = interrupts;
}

void sim_trace_stop() {
    g_tracing = false;
}

std::vector<SimTraceEntry> sim_trace() {
    return g_trace;
}

std::vector<std::string> sim_trace_switches() {
    std::vector<std::string> v;
    for (auto& e : g_trace)
        if (e.kind == SIM_TRACE_SWITCH) v.push_back(e.name);
    return v;
}

std::string sim_trace_text() {
    std::string s;
    char line[160];
    for (auto& e : g_trace) {
        const char* k = e.kind == SIM_TRACE_SWITCH      ? "switch"
                        : e.kind == SIM_TRACE_ISR_ENTER ? "isr-enter"
                                                        : "isr-exit";
        // A switch to the main context at 1000000 ns in tick 1, with exception 0, gives "1000000 1
        // switch 0 (main)".
        snprintf(line, sizeof line, "%llu %u %s %u %s\n", (unsigned long long)e.time_ns, (unsigned)e.tick, k,
                 e.exception, e.name.c_str());
        s += line;
    }
    return s;
}
