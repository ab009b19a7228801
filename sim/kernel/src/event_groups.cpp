// Event groups: 24 event bits; the top byte belongs to the kernel. Waiters are woken in arrival
// order; a set returns the bits after the waiters' clear-on-exit has been applied. Setting and
// clearing from an interrupt are deferred to the timer task.
#include "event_groups.h"

#include <string.h>

#include "kernel_internal.h"

namespace kern {
namespace {

// Implements event groups: tasks block until wanted bits are set, and a set wakes those whose
// condition holds. The handle is just the address of the caller's buffer, which groups() maps to
// the real state. A waiter leaves its condition in its own Task fields, set_bits reads them and
// writes the result back, and the waiter returns it once it runs. Sets and clears from an
// interrupt go through the timer task and end in the same calls that tasks use.
constexpr EventBits_t kControlBits = 0xFF000000u;

struct EventGroup {
    EventBits_t bits = 0;
    WaitList waiters;
    bool dynamic = false;
};

// Allocated once and not freed, so it stays usable during static destruction.
std::unordered_map<const void*, EventGroup*>& groups() {
    static auto* m = new std::unordered_map<const void*, EventGroup*>();
    return *m;
}

EventGroup* G(EventGroupHandle_t h) {
    KASSERT(h != nullptr);
    auto it = groups().find(h);
    KASSERT(it != groups().end());
    return it->second;
}

// With bits 0x04 and want 0x05, "any" is met but "all" is not.
bool met(EventBits_t bits, EventBits_t want, bool all) {
    return all ? (bits & want) == want : (bits & want) != 0;
}

EventGroupHandle_t make(StaticEventGroup_t* buf, bool dynamic) {
    KASSERT(buf != nullptr);
    auto& m = groups();
    auto it = m.find(buf);
    // A buffer may be reused for a new group, but not while tasks still wait on the old one, whose
    // state is then deleted.
    KASSERT(it == m.end() || it->second->waiters.tasks.empty());
    if (it != m.end()) delete it->second;
    memset(buf, 0, sizeof *buf);
    auto* g = new EventGroup;
    g->dynamic = dynamic;
    m[buf] = g;
    return reinterpret_cast<EventGroupHandle_t>(buf);
}

EventBits_t set_bits(EventGroup* g, EventBits_t set, bool* yield) {
    KASSERT((set & kControlBits) == 0);
    g->bits |= set;
    EventBits_t to_clear = 0;
    for (auto it = g->waiters.tasks.begin(); it != g->waiters.tasks.end();) {
        // Step on first: unblock takes the task out of this list, which would invalidate its
        // iterator.
        Task* t = *it++;
        if (!met(g->bits, t->eg_want, t->eg_all)) continue;
        if (t->eg_clear) to_clear |= t->eg_want;
        t->eg_result = g->bits;
        if (unblock(t, false)) *yield = true;
    }
    // Clearing waits until the loop is done, so each waiter is tested against the same bits.
    // Setting 0x03 satisfies one waiter for 0x01 with clear-on-exit and another for all of 0x03;
    // then 0x01 goes and 0x02 is returned.
    g->bits &= ~to_clear;
    return g->bits;
}

}  // namespace
}  // namespace kern

using namespace kern;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    kernel_entry();
    return make(pxEventGroupBuffer, false);
}

EventGroupHandle_t xEventGroupCreate(void) {
    kernel_entry();
    auto* buf = static_cast<StaticEventGroup_t*>(pvPortMalloc(sizeof(StaticEventGroup_t)));
    return buf ? make(buf, true) : nullptr;
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    kernel_entry();
    EventGroup* g = G(xEventGroup);
    KASSERT((uxBitsToWaitFor & kControlBits) == 0);
    KASSERT(uxBitsToWaitFor != 0);
    bool all = xWaitForAllBits != pdFALSE;
    if (met(g->bits, uxBitsToWaitFor, all)) {
        EventBits_t r = g->bits;
        if (xClearOnExit) g->bits &= ~uxBitsToWaitFor;
        return r;
    }
    if (xTicksToWait == 0) return g->bits;
    Task* t = g_current;
    // Stored before blocking, because set_bits reads these fields once the task is in the waiter
    // list.
    t->eg_want = uxBitsToWaitFor;
    t->eg_clear = xClearOnExit != pdFALSE;
    t->eg_all = all;
    t->eg_result = 0;
    if (!block_current(xTicksToWait, &g->waiters, false)) return t->eg_result & ~kControlBits;
    // timed out: the bits as they are now
    auto it = groups().find(xEventGroup);
    // The group can be deleted before this task runs again, so g is not used here and the handle
    // is looked up anew.
    if (it == groups().end()) return 0;
    EventBits_t r = it->second->bits;
    // Bits that have arrived by now still count as a success, so clear-on-exit applies to them
    // too.
    if (met(r, uxBitsToWaitFor, all) && xClearOnExit) it->second->bits &= ~uxBitsToWaitFor;
    return r & ~kControlBits;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    kernel_entry();
    bool yield = false;
    EventBits_t r = set_bits(G(xEventGroup), uxBitsToSet, &yield);
    // Only now, with the waiters handled and the bits cleared, is a woken task given the CPU.
    if (yield) yield_now();
    return r;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    kernel_entry();
    EventGroup* g = G(xEventGroup);
    KASSERT((uxBitsToClear & kControlBits) == 0);
    // The result is the value before clearing, which lets xEventGroupGetBits read by clearing
    // nothing.
    EventBits_t r = g->bits;
    g->bits &= ~uxBitsToClear;
    return r;
}

void vEventGroupSetBitsCallback(void* pvEventGroup, const uint32_t ulBitsToSet) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, const uint32_t ulBitsToClear) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    // Success only means that the call was queued; the bits change later, when the timer task runs
    // it.
    return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet,
                                         pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear, nullptr);
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    kernel_entry();
    return G(xEventGroup)->bits;
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    kernel_entry();
    EventGroup* g = G(xEventGroup);
    bool yield = false;
    while (!g->waiters.tasks.empty()) {
        Task* t = g->waiters.tasks.front();
        // The waiter's xEventGroupWaitBits then returns 0, with none of its bits set.
        t->eg_result = 0;
        if (unblock(t, false)) yield = true;
    }
    groups().erase(xEventGroup);
    bool dyn = g->dynamic;
    delete g;
    if (dyn) vPortFree(xEventGroup);
    if (yield) yield_now();
}

}  // extern "C"
