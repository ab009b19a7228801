// The time base: the clock, its event queue and its three policies (virtual, paced virtual, real
// with its lag bound), behind the interface of time_base.h and sim_time.h. Everything that depends
// on the time mode is decided here; the rest of the simulator asks for what a policy means (the
// time an event stands for, whether idle time jumps, how far the clock is behind).
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "cmsis_core.h"
#include "sim_internal.h"

namespace sim {

// Read by the inline preemption point (sim_internal.h).
SimTimeMode g_mode = SIM_TIME_VIRTUAL;
uint64_t g_virtual_ns = 0;
uint64_t g_first_event_at = kNever;
uint64_t g_real_seen_ns = 0;
bool g_spin_active = false;

namespace {
uint64_t g_real_origin_mono = 0;
uint64_t g_real_origin_sim = 0;
bool g_pace_idle = false;      // virtual time: idle time follows the wall clock
uint64_t g_event_at = kNever;  // the time of the event whose callback runs
// Real time: while events' callbacks run, the clock reads what it read when the batch began, as
// virtual time stands still in them; a reading costs a system call, and a line at full speed has
// several events per byte.
bool g_clock_held = false;
uint64_t g_held_ns = 0;

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// The first event now comes sooner: the points' count goes no further than what the time base lets
// pass now (in real time, where the count is a clock reading's worth, the next point takes the slow
// path if the clock has already shown the event's time, as it did before the count).
inline void lower_points_for_first() {
    const uint64_t n = points_until_time_due();
    if (n < t_points_left) t_points_left = (uint32_t)n;
}

// The event queue: a binary min-heap of (time, id) keys over slots in a pool that only grows. An id
// is the event's sequence number above its slot, so ids keep the scheduling order that breaks ties
// and a cancel finds its slot without a search; no allocation per event.
//
// Beside the heap, a FIFO takes the events scheduled for a time already reached (a model reacting
// "at once", such as the DMA engine after a request): each such event sorts after every event
// scheduled before it, so appending keeps (time, id) order while the FIFO's times do not fall, and
// the two are merged as they run. A cancelled FIFO entry stays in place until it reaches the front,
// recognised by its slot no longer holding its id.
constexpr unsigned kSlotBits = 20;
constexpr uint64_t kSlotMask = (1ull << kSlotBits) - 1;
constexpr uint32_t kInFifo = 0xFFFFFFFFu;
struct Key {
    uint64_t at;
    uint64_t id;
};
inline bool key_before(const Key& x, const Key& y) {
    return x.at < y.at || (x.at == y.at && x.id < y.id);
}
struct Event {
    void (*fn)(void*);
    void* ctx;
    uint64_t id;     // 0 while the slot is free
    uint32_t where;  // index in the heap, or kInFifo
};

// An array that only grows, by doubling; the queue's hot paths stay a few instructions each.
template <typename T>
struct Pool {
    T* items = nullptr;
    uint32_t count = 0, capacity = 0;

    void grow() {
        capacity = capacity ? 2 * capacity : 256;
        items = static_cast<T*>(realloc(items, sizeof(T) * capacity));
        if (!items) sim_fatal("out of memory for %u scheduled events", capacity);
    }
    T& push(const T& item) {
        if (count == capacity) grow();
        items[count] = item;
        return items[count++];
    }
    T& operator[](uint32_t i) { return items[i]; }
    const T& operator[](uint32_t i) const { return items[i]; }
};

struct EventQueue {
    Pool<Event> slots;
    Pool<Key> heap;
    Pool<Key> fifo;  // from fifo_head on; the front is always live
    uint32_t fifo_head = 0;
    uint32_t fifo_live = 0;
    Pool<uint32_t> free_slots;
    uint64_t next_seq = 1;

    uint64_t first_at() const {
        const uint64_t h = heap.count ? heap[0].at : kNever;
        return fifo_live != 0 && fifo[fifo_head].at < h ? fifo[fifo_head].at : h;
    }
    // An earlier first event lowers the points' count: the slow path comes no later than it.
    void note_first() {
        const uint64_t before = g_first_event_at;
        g_first_event_at = first_at();
        if (g_first_event_at < before) lower_points_for_first();
    }
    bool live(const Key& k) const { return slots[(uint32_t)(k.id & kSlotMask)].id == k.id; }
    void trim_fifo() {
        while (fifo_head < fifo.count && !live(fifo[fifo_head])) fifo_head++;
        if (fifo_head == fifo.count) fifo.count = fifo_head = 0;
    }
    void place(uint32_t i, const Key& k) {
        heap[i] = k;
        slots[(uint32_t)(k.id & kSlotMask)].where = i;
    }
    void sift_up(uint32_t i, const Key k) {
        while (i > 0) {
            const uint32_t parent = (i - 1) / 2;
            if (!key_before(k, heap[parent])) break;
            place(i, heap[parent]);
            i = parent;
        }
        place(i, k);
    }
    void sift_down(uint32_t i, const Key k) {
        const uint32_t n = heap.count;
        for (;;) {
            uint32_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && key_before(heap[child + 1], heap[child])) child++;
            if (!key_before(heap[child], k)) break;
            place(i, heap[child]);
            i = child;
        }
        place(i, k);
    }
    // `reached`: a time the clock has already shown, so the event is due at once.
    uint64_t add(uint64_t at, void (*fn)(void*), void* ctx, uint64_t reached) {
        uint32_t slot;
        if (free_slots.count) {
            slot = free_slots[--free_slots.count];
        } else {
            if (slots.count > kSlotMask)
                sim_fatal("more than %u events scheduled at once", (unsigned)kSlotMask);
            slot = slots.count;
            slots.push(Event{});
        }
        const uint64_t id = (next_seq++ << kSlotBits) | slot;
        Event& e = slots[slot];
        e.fn = fn;
        e.ctx = ctx;
        e.id = id;
        if (at <= reached && (fifo_live == 0 || at >= fifo[fifo.count - 1].at)) {
            e.where = kInFifo;
            fifo.push(Key{at, id});
            fifo_live++;
        } else {
            heap.count++;
            if (heap.count > heap.capacity) {
                heap.count--;
                heap.grow();
                heap.count++;
            }
            sift_up(heap.count - 1, Key{at, id});
        }
        note_first();
        return id;
    }
    void free_slot(uint32_t slot) {
        slots[slot].id = 0;
        free_slots.push(slot);
    }
    void remove_heap_at(uint32_t i) {
        free_slot((uint32_t)(heap[i].id & kSlotMask));
        const uint32_t n = --heap.count;
        if (i == n) return;
        const Key last = heap[n];
        if (i > 0 && key_before(last, heap[(i - 1) / 2])) {
            sift_up(i, last);
        } else {
            sift_down(i, last);
        }
    }
    bool cancel(uint64_t id) {
        const uint64_t slot = id & kSlotMask;
        if (id == 0 || slot >= slots.count || slots[(uint32_t)slot].id != id) return false;
        if (slots[(uint32_t)slot].where == kInFifo) {
            free_slot((uint32_t)slot);
            fifo_live--;
            trim_fifo();
        } else {
            remove_heap_at(slots[(uint32_t)slot].where);
        }
        note_first();
        return true;
    }
    // Takes the earliest event if it is due by `now`.
    bool pop_due(uint64_t now, Event* ev, uint64_t* at) {
        const bool from_fifo = fifo_live != 0 && (heap.count == 0 || key_before(fifo[fifo_head], heap[0]));
        const Key* k;
        if (from_fifo) {
            k = &fifo[fifo_head];
        } else if (heap.count) {
            k = &heap[0];
        } else {
            return false;
        }
        if (k->at > now) return false;
        const uint32_t slot = (uint32_t)(k->id & kSlotMask);
        *ev = slots[slot];
        *at = k->at;
        if (from_fifo) {
            free_slot(slot);
            fifo_live--;
            fifo_head++;
            trim_fifo();
        } else {
            remove_heap_at(0);
        }
        note_first();
        return true;
    }
    bool empty() const { return heap.count == 0 && fifo_live == 0; }
    size_t size() const { return heap.count + fifo_live; }
    // The earliest event whose id is not `skip`.
    uint64_t first_at_except(uint64_t skip) const {
        uint64_t best = kNever;
        if (heap.count) {
            if (heap[0].id != skip) {
                best = heap[0].at;
            } else {
                for (uint32_t c = 1; c <= 2 && c < heap.count; c++) best = std::min(best, heap[c].at);
            }
        }
        for (uint32_t i = fifo_head; i < fifo.count; i++) {
            if (live(fifo[i]) && fifo[i].id != skip) {
                best = std::min(best, fifo[i].at);
                break;
            }
        }
        return best;
    }
};
// Made on first use: models schedule events from constructors that may run before this file's
// own dynamic initialisation. Never freed: events may be scheduled until the process ends.
EventQueue* g_queue = nullptr;
EventQueue& event_queue() {
    if (__builtin_expect(g_queue == nullptr, 0)) g_queue = new EventQueue();
    return *g_queue;
}
uint64_t g_systick_event = 0;

// the thread-mode spin the bus accelerates
uint32_t g_spin_addr = 0;
uint64_t g_spin_start = 0;

// Real time: how far the clock runs behind the wall clock. An interrupt that a late event pends (the
// host woke late) is taken at that event's time, so the firmware answers it as promptly, by its own
// clock, as it would have on time: the clock goes on from there, behind the wall clock, and catches
// up while the CPU idles (it moves from event to event, as in virtual time, until level again). The
// host's switches between task threads leave it behind the same way (real_clock_pause). A timed
// wait ends at the later of its tick and its time by the wall clock (the catching up would otherwise
// end it sooner by the wall clock; the kernel keeps the rest of the lag in time). At most
// kRealMaxLagNs, as the lines' own catch-up: a host that falls further behind gives the rest up.
uint64_t g_real_lag_ns = 0;
// The shortest sleep of an idle CPU in real time. A host wakes a sleeper tens of microseconds late
// at best, and what the events due meanwhile pend is taken at their time (above), so a line at full
// speed (a byte every 889 ns) costs a wake-up per this much of it instead of one per byte.
constexpr uint64_t kRealMinSleepNs = 50000;
}  // namespace

uint64_t now_ns() {
    if (g_mode == SIM_TIME_VIRTUAL) return g_virtual_ns;
    if (g_clock_held) return g_held_ns;
    g_real_seen_ns = g_real_origin_sim + (mono_ns() - g_real_origin_mono) - g_real_lag_ns;
    // A reading that shows an event due has the next point run it.
    if (g_first_event_at <= g_real_seen_ns) t_points_left = 1;
    return g_real_seen_ns;
}

void set_time_mode(SimTimeMode mode) {
    uint64_t t = now_ns();
    g_mode = mode;
    g_virtual_ns = t;
    g_real_origin_sim = t;
    g_real_origin_mono = mono_ns();
    g_real_seen_ns = t;
    g_real_lag_ns = 0;
    recount_points();
}

void jump_to(uint64_t t) {
    if (g_mode == SIM_TIME_VIRTUAL && t > g_virtual_ns) {
        g_virtual_ns = t;
        recount_points();
    }
}

uint64_t next_event_ns() {
    return event_queue().first_at();
}

bool has_model_events() {
    size_t n = event_queue().size();
    if (g_systick_event != 0) n--;
    return n > 0;
}

uint64_t next_model_event_ns() {
    return event_queue().first_at_except(g_systick_event);
}

namespace {
// What event callbacks deferred to their end (sim_event_defer).
struct Deferred {
    void (*fn)(void*);
    void* ctx;
};
constexpr unsigned kMaxDeferred = 8;
Deferred g_deferred[kMaxDeferred];
unsigned g_deferred_count = 0;

// Those of the callback that just returned: from `from` on (a callback may run events of its own).
void run_deferred(unsigned from) {
    for (unsigned i = from; i < g_deferred_count; i++) g_deferred[i].fn(g_deferred[i].ctx);
    g_deferred_count = from;
}
}  // namespace

namespace {
uint64_t g_real_paused_at = 0;  // the wall clock when the pause began, 0 if none
}  // namespace

void real_clock_pause() {
    if (g_mode == SIM_TIME_REAL) g_real_paused_at = mono_ns();
}

void real_clock_resume() {
    if (g_real_paused_at == 0) return;
    const uint64_t paused = mono_ns() - g_real_paused_at;
    g_real_paused_at = 0;
    if (g_mode == SIM_TIME_REAL)
        g_real_lag_ns = std::min(g_real_lag_ns + paused, std::max(g_real_lag_ns, kRealMaxLagNs));
}

uint64_t real_clock_lag_ns() {
    return g_mode == SIM_TIME_REAL ? g_real_lag_ns : 0;
}

uint64_t wall_clock_ns() {
    return g_mode == SIM_TIME_REAL ? g_real_origin_sim + (mono_ns() - g_real_origin_mono) : g_virtual_ns;
}

namespace {
// Real time: a late event at `at` left an interrupt to take, the clock having read `now`: the clock
// goes back to the event's time (never before what it showed before `now`), at most the lag's
// bound behind the wall clock.
void lag_to(uint64_t at, uint64_t now, uint64_t shown_before) {
    const uint64_t target = std::max(at, shown_before);
    if (target >= now) return;
    const uint64_t lag = std::min(g_real_lag_ns + (now - target), kRealMaxLagNs);
    if (lag <= g_real_lag_ns) return;
    g_real_seen_ns = now - (lag - g_real_lag_ns);
    g_real_lag_ns = lag;
}
}  // namespace

bool run_due_events() {
    bool ran = false;
    auto& q = event_queue();
    // Everything due at one reading of the clock, then once more with a new reading.
    for (;;) {
        const uint64_t shown_before = g_real_seen_ns;
        const uint64_t now = now_ns();
        if (g_first_event_at > now) return ran;
        const bool outer_held = g_clock_held;
        const uint64_t outer_held_ns = g_held_ns;
        if (g_mode == SIM_TIME_REAL) {
            g_clock_held = true;
            g_held_ns = now;
        }
        Event ev;
        uint64_t at;
        bool lagged = false;
        while (q.pop_due(now, &ev, &at)) {
            const uint64_t outer = g_event_at;
            g_event_at = at;
            const unsigned deferred_before = g_deferred_count;
            ev.fn(ev.ctx);
            if (g_deferred_count != deferred_before) run_deferred(deferred_before);
            g_event_at = outer;
            ran = true;
            // The rest waits for the clock: the interrupt is taken first, at this event's time.
            if (g_mode == SIM_TIME_REAL && !outer_held && at < now && g_npending && exception_takeable()) {
                lag_to(at, now, shown_before);
                lagged = true;
                break;
            }
        }
        g_clock_held = outer_held;
        g_held_ns = outer_held_ns;
        if (lagged) return ran;
        // Virtual time stands still in callbacks: the batch took everything due.
        if (g_mode == SIM_TIME_VIRTUAL && g_virtual_ns == now) return ran;
    }
}

namespace {
// Virtual time with a peer outside the process: an idle jump goes no further than the wall clock
// has gone since pacing began (time spent busy may leave the clock behind; it then jumps freely
// until it is level again). Beyond, it sleeps until the wall clock gets there or host-side input
// comes, so short jumps (a byte time) cost no sleep while the clock is behind.
uint64_t g_pace_virtual = 0, g_pace_mono = 0;

void paced_jump(uint64_t next) {
    uint64_t limit = g_pace_virtual + (mono_ns() - g_pace_mono);
    if (next > limit) {
        sleep_until_post(g_pace_mono + (next - g_pace_virtual));
        limit = g_pace_virtual + (mono_ns() - g_pace_mono);
    }
    jump_to(std::min(next, limit));
    run_posts();
    run_due_events();
}

// Virtual time, the CPU idle: on to the next event, or (nothing scheduled that matters) a wait for
// host-side input; with nothing that could ever post, a deadlock.
void virtual_idle(uint64_t next, bool only_ticks_matter) {
    if (next != kNever && !only_ticks_matter) {
        if (g_pace_idle && next > g_virtual_ns) {
            paced_jump(next);
            return;
        }
        jump_to(next);
        run_due_events();
        return;
    }
    if (!host_input_may_come())
        sim_fatal("deadlock: in virtual time every task waits without a timeout and nothing is scheduled");
    sleep_until_post(kNever);
    run_posts();
    run_due_events();
}

// Real time, the CPU idle. Behind the wall clock: on to the next event at once, as far as the lag
// goes, and by the shortest sleep at least (what the CPU would otherwise sleep: a line at full speed
// has an event every byte). Level with it: a sleep until the next event or host-side input.
void real_idle(uint64_t next) {
    if (g_real_lag_ns != 0) {
        const uint64_t now = now_ns();
        const uint64_t step = next == kNever ? g_real_lag_ns
                              : next > now   ? std::min(g_real_lag_ns, std::max(next - now, kRealMinSleepNs))
                                             : 0;
        g_real_lag_ns -= step;
        g_real_seen_ns = now + step;
        run_due_events();
        return;
    }
    if (next != kNever) {
        uint64_t now = now_ns();
        if (next > now) sleep_until_post(mono_ns() + std::max(next - now, kRealMinSleepNs));
    } else {
        sleep_until_post(kNever);
    }
    run_posts();
    run_due_events();
}

void idle_wait_once(bool timed_waiters) {
    spin_reset();
    // A post that came in since the idle loop looked (it may have pended an interrupt or readied a
    // task) is taken like an event that ran: back to the loop, no waiting past it.
    const bool posted = run_posts();
    if (run_due_events() || posted) return;
    const uint64_t next = next_event_ns();
    if (g_mode == SIM_TIME_VIRTUAL) {
        virtual_idle(next, !timed_waiters && !has_model_events());
    } else {
        real_idle(next);
    }
}

}  // namespace

// What ran while idle may have moved the first event and the clock: the points count anew.
void idle_wait(bool timed_waiters) {
    idle_wait_once(timed_waiters);
    recount_points();
}

bool idle_time_jumps() {
    return g_mode == SIM_TIME_VIRTUAL;
}

bool clock_catches_up() {
    return g_mode == SIM_TIME_REAL;
}

RunningClock::RunningClock() : held_(g_clock_held) {
    g_clock_held = false;
}
RunningClock::~RunningClock() {
    g_clock_held = held_;
}

// ---- SysTick wraps are events on the time base (SysTick's state lives in scs.cpp) ----
void systick_schedule(uint64_t at, void (*fn)(void*)) {
    if (g_systick_event) sim_event_cancel(g_systick_event);
    g_systick_event = at == kNever ? 0 : sim_event_schedule(at, fn, nullptr);
}
void systick_event_ran() {
    g_systick_event = 0;
}

// ---- bus accesses feed the spin accelerator ----
// A thread-mode loop that reads one register over and over only waits: after the first few reads
// each further read advances time by a sixteenth of the time spent spinning so far (never past the
// next event), so long polled waits end quickly while short ones keep their resolution.
void bus_time_step(uint32_t addr, bool is_read) {
    if (g_mode != SIM_TIME_VIRTUAL) return;
    if (active_depth() != 0) {
        g_virtual_ns += kQuantumNs;
        return;
    }
    uint64_t step = kQuantumNs;
    if (is_read && g_spin_active && g_spin_addr == addr) {
        uint64_t spun = g_virtual_ns - g_spin_start;
        step = std::max<uint64_t>(kQuantumNs, spun / 16);
        uint64_t next = next_event_ns();
        if (next != kNever && next > g_virtual_ns) step = std::min(step, next - g_virtual_ns);
    } else if (is_read) {
        g_spin_active = true;
        g_spin_addr = addr;
        g_spin_start = g_virtual_ns;
    } else {
        g_spin_active = false;
    }
    g_virtual_ns += step;
    // A step of more than the quantum (a spin sped up) reaches the first event sooner.
    if (step > kQuantumNs) recount_points();
}

}  // namespace sim

extern "C" {

uint64_t sim_time_now_ns(void) {
    return sim::now_ns();
}
SimTimeMode sim_time_mode(void) {
    return sim::g_mode;
}
void sim_set_time_mode(SimTimeMode mode) {
    sim::set_time_mode(mode);
}

uint64_t sim_event_schedule(uint64_t at_ns, void (*fn)(void*), void* ctx) {
    using namespace sim;
    const uint64_t reached = g_mode == SIM_TIME_VIRTUAL ? g_virtual_ns
                             : g_clock_held             ? g_held_ns
                                                        : g_real_seen_ns;
    return event_queue().add(at_ns, fn, ctx, reached);
}

int sim_event_defer(void (*fn)(void*), void* ctx) {
    using namespace sim;
    if (g_event_at == kNever) return 0;
    if (g_deferred_count == kMaxDeferred) sim_fatal("more than %u reactions deferred at once", kMaxDeferred);
    g_deferred[g_deferred_count++] = Deferred{fn, ctx};
    return 1;
}

int sim_event_cancel(uint64_t id) {
    return sim::event_queue().cancel(id) ? 1 : 0;
}

uint64_t sim_event_time_ns(void) {
    return sim::g_event_at != sim::kNever ? sim::g_event_at : sim::now_ns();
}

uint64_t sim_event_stands_for_ns(void) {
    return sim_time_catches_up() ? sim_event_time_ns() : sim::now_ns();
}

int sim_time_catches_up(void) {
    return sim::clock_catches_up() ? 1 : 0;
}

uint64_t sim_time_wall_ns(void) {
    return sim::wall_clock_ns();
}

void sim_time_pace_idle(int on) {
    if (on && !sim::g_pace_idle) {
        sim::g_pace_virtual = sim::g_virtual_ns;
        sim::g_pace_mono = sim::mono_ns();
    }
    sim::g_pace_idle = on != 0;
}

uint64_t sim_ns_to_cycles(uint64_t ns) {
    uint64_t hz = SystemCoreClock;
    return (ns / 1000000000ull) * hz + ((ns % 1000000000ull) * hz) / 1000000000ull;
}

uint64_t sim_cycles_to_ns(uint64_t cycles) {
    uint64_t hz = SystemCoreClock ? SystemCoreClock : 1;
    return (cycles / hz) * 1000000000ull + ((cycles % hz) * 1000000000ull) / hz;
}

}  // extern "C"
