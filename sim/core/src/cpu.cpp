// The simulated CPU: the strict bus, the time base with its event queue, the exception engine
// (pending, priorities, nesting, PRIMASK and BASEPRI masking, IPSR) and the core intrinsics.
#include <pthread.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "cmsis_core.h"
#include "sim_internal.h"

extern "C" void (*const sim_vector_table[sim::kNumExceptions])(void);

extern "C" void sim_fatal(const char* fmt, ...) {
    fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    fputs("sim: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
    fflush(stderr);
    abort();
}

namespace sim {

// ============================================================================ lock and CPU thread
// Read by the inline preemption point (sim_internal.h).
pthread_t g_cpu_thread;
bool g_cpu_thread_set = false;
uint64_t g_cpu_epoch = 1;  // no thread's until the CPU is first given
__thread uint64_t t_cpu_epoch = 0;
SimTimeMode g_mode = SIM_TIME_VIRTUAL;
uint64_t g_virtual_ns = 0;
uint64_t g_first_event_at = kNever;
std::atomic<bool> g_posts_waiting{false};
unsigned g_npending = 0;
bool g_spin_active = false;
uint64_t g_real_seen_ns = 0;
__thread uint32_t t_points_left __attribute__((tls_model("local-exec"))) = 1;

namespace {
// Guards what host threads other than the CPU's touch: the async posts and the idle wait.
pthread_mutex_t g_big_lock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void set_cpu_thread(pthread_t thread) {
    g_cpu_thread = thread;
    g_cpu_thread_set = true;
    g_cpu_epoch++;
    if (pthread_equal(thread, pthread_self())) {
        t_cpu_epoch = g_cpu_epoch;
        t_points_left = 1;  // counted afresh by its first point
    }
}

bool on_cpu_thread() {
    if (t_cpu_epoch == g_cpu_epoch) return true;
    if (!g_cpu_thread_set) set_cpu_thread(pthread_self());
    if (!pthread_equal(g_cpu_thread, pthread_self())) return false;
    t_cpu_epoch = g_cpu_epoch;
    t_points_left = 1;
    return true;
}

void check_cpu_thread(const char* what) {
    if (!on_cpu_thread())
        sim_fatal("%s from a host thread that does not hold the simulated CPU (use the *_async calls)", what);
}

// Host threads inherit their creator's timer slack: with the default 50 us, every timed wait of the
// CPU (real time: the next byte of a line) wakes that much late.
constexpr unsigned long kTimerSlackNs = 1000;

__attribute__((constructor)) static void claim_cpu_for_main_thread() {
    set_cpu_thread(pthread_self());
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

namespace {
struct HaltHook {
    void (*fn)(void*);
    void* ctx;
};
HaltHook g_halt_hooks[8];
unsigned g_halt_hook_count = 0;
}  // namespace

// ============================================================================ time base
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

// The points that reach the first event from virtual time `now` (at least 1).
inline uint64_t points_to_first(uint64_t now) {
    return g_first_event_at <= now ? 1 : (g_first_event_at - now - 1) / kQuantumNs + 1;
}

// The first event now comes sooner. In virtual time the count goes no further than the points whose
// quantum reaches it; in real time, where the count is a clock reading's worth, the next point takes
// the slow path if the clock has already shown the event's time (as it did before the count).
inline void lower_points_for_first() {
    if (g_mode == SIM_TIME_VIRTUAL) {
        const uint64_t n = points_to_first(g_virtual_ns);
        if (n < t_points_left) t_points_left = (uint32_t)n;
    } else if (g_first_event_at <= g_real_seen_ns) {
        t_points_left = 1;
    }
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

// async posts from other host threads
struct Post {
    void (*fn)(void*);
    void* ctx;
};
std::vector<Post>& posts() {
    static auto* v = new std::vector<Post>();
    return *v;
}
bool g_async_sources = false;
// The CPU thread's sleep while idle: a futex on a count that every post moves. A sleep that a post
// ends, or whose time runs out, costs one system call on each side and no lock taken again (a
// condition variable's wake-up retakes its mutex, which then costs a second call to give back).
std::atomic<uint32_t> g_post_count{0};
std::atomic<bool> g_cpu_sleeping{false};

// Sleeps until a post comes or the monotonic clock reaches `wake_mono_ns` (kNever: no limit).
void idle_sleep(uint64_t wake_mono_ns) {
    const uint32_t seen = g_post_count.load(std::memory_order_seq_cst);
    g_cpu_sleeping.store(true, std::memory_order_seq_cst);
    if (!g_posts_waiting.load(std::memory_order_seq_cst)) {
        timespec ts{(time_t)(wake_mono_ns / 1000000000ull), (long)(wake_mono_ns % 1000000000ull)};
        // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC.
        syscall(SYS_futex, &g_post_count, FUTEX_WAIT_BITSET_PRIVATE, seen,
                wake_mono_ns == kNever ? nullptr : &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    g_cpu_sleeping.store(false, std::memory_order_relaxed);
}

// After a post: wakes the CPU thread if it sleeps (or is about to).
void idle_wake() {
    g_post_count.fetch_add(1, std::memory_order_seq_cst);
    if (g_cpu_sleeping.load(std::memory_order_seq_cst))
        syscall(SYS_futex, &g_post_count, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Returns true if any post ran.
bool run_posts() {
    if (!g_posts_waiting.load(std::memory_order_acquire)) return false;
    std::vector<Post> todo;
    pthread_mutex_lock(&g_big_lock);
    todo.swap(posts());
    g_posts_waiting.store(false, std::memory_order_release);
    pthread_mutex_unlock(&g_big_lock);
    for (auto& p : todo) p.fn(p.ctx);
    return !todo.empty();
}
}  // namespace

// Real time: how far the clock runs behind the wall clock. An interrupt that a late event pends (the
// host woke late) is taken at that event's time, so the firmware answers it as promptly, by its own
// clock, as it would have on time: the clock goes on from there, behind the wall clock, and catches
// up while the CPU idles (it moves from event to event, as in virtual time, until level again). The
// host's switches between task threads leave it behind the same way (real_clock_pause). A timed
// wait ends at the later of its tick and its time by the wall clock (the catching up would otherwise
// end it sooner by the wall clock; the kernel keeps the rest of the lag in time). At most kRealMaxLagNs, as the lines' own catch-up: a host that falls further behind
// gives the rest up.
uint64_t g_real_lag_ns = 0;
constexpr uint64_t kRealMaxLagNs = 20000000;
// The shortest sleep of an idle CPU in real time. A host wakes a sleeper tens of microseconds late
// at best, and what the events due meanwhile pend is taken at their time (above), so a line at full
// speed (a byte every 889 ns) costs a wake-up per this much of it instead of one per byte.
constexpr uint64_t kRealMinSleepNs = 50000;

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

SimTimeMode time_mode() {
    return g_mode;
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

uint64_t g_real_paused_at = 0;  // the wall clock when the pause began, 0 if none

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

static unsigned best_takeable();

// Real time: a late event at `at` left an interrupt to take, the clock having read `now`: the clock
// goes back to the event's time (never before what it showed before `now`), at most the lag's
// bound behind the wall clock.
static void lag_to(uint64_t at, uint64_t now, uint64_t shown_before) {
    const uint64_t target = std::max(at, shown_before);
    if (target >= now) return;
    const uint64_t lag = std::min(g_real_lag_ns + (now - target), kRealMaxLagNs);
    if (lag <= g_real_lag_ns) return;
    g_real_seen_ns = now - (lag - g_real_lag_ns);
    g_real_lag_ns = lag;
}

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
            if (g_mode == SIM_TIME_REAL && !outer_held && at < now && g_npending && best_takeable()) {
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

// Virtual time with a peer outside the process: an idle jump goes no further than the wall clock
// has gone since pacing began (time spent busy may leave the clock behind; it then jumps freely
// until it is level again). Beyond, it sleeps until the wall clock gets there or host-side input
// comes, so short jumps (a byte time) cost no sleep while the clock is behind.
uint64_t g_pace_virtual = 0, g_pace_mono = 0;

void paced_jump(uint64_t next) {
    uint64_t limit = g_pace_virtual + (mono_ns() - g_pace_mono);
    if (next > limit) {
        idle_sleep(g_pace_mono + (next - g_pace_virtual));
        limit = g_pace_virtual + (mono_ns() - g_pace_mono);
    }
    jump_to(std::min(next, limit));
    run_posts();
    run_due_events();
}

static void idle_wait_once(bool timed_waiters);

// What ran while idle may have moved the first event and the clock: the points count anew.
void idle_wait(bool timed_waiters) {
    idle_wait_once(timed_waiters);
    recount_points();
}

static void idle_wait_once(bool timed_waiters) {
    spin_reset();
    // A post that came in since the idle loop looked (it may have pended an interrupt or readied a
    // task) is taken like an event that ran: back to the loop, no waiting past it.
    const bool posted = run_posts();
    if (run_due_events() || posted) return;
    uint64_t next = next_event_ns();
    bool only_ticks_matter = !timed_waiters && !has_model_events();
    if (g_mode == SIM_TIME_VIRTUAL && next != kNever && !only_ticks_matter) {
        if (g_pace_idle && next > g_virtual_ns) {
            paced_jump(next);
            return;
        }
        jump_to(next);
        run_due_events();
        return;
    }
    // Real time behind the wall clock: on to the next event at once, as far as the lag goes, and
    // by the shortest sleep at least (what the CPU would otherwise sleep: a line at full speed has
    // an event every byte).
    if (g_mode == SIM_TIME_REAL && g_real_lag_ns != 0) {
        const uint64_t now = now_ns();
        const uint64_t step = next == kNever ? g_real_lag_ns
                              : next > now   ? std::min(g_real_lag_ns, std::max(next - now, kRealMinSleepNs))
                                             : 0;
        g_real_lag_ns -= step;
        g_real_seen_ns = now + step;
        run_due_events();
        return;
    }
    // Real time, or nothing in virtual time will ever happen by itself: wait for host-side input
    // (and, in real time, for the next event).
    pthread_mutex_lock(&g_big_lock);
    if (g_mode == SIM_TIME_VIRTUAL && !g_async_sources && !g_posts_waiting.load()) {
        pthread_mutex_unlock(&g_big_lock);
        sim_fatal("deadlock: in virtual time every task waits without a timeout and nothing is scheduled");
    }
    pthread_mutex_unlock(&g_big_lock);
    if (g_mode == SIM_TIME_REAL && next != kNever) {
        uint64_t now = now_ns();
        if (next > now) idle_sleep(mono_ns() + std::max(next - now, kRealMinSleepNs));
    } else {
        idle_sleep(kNever);
    }
    run_posts();
    run_due_events();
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

void sim_async_source_register(void) {
    pthread_mutex_lock(&sim::g_big_lock);
    sim::g_async_sources = true;
    pthread_mutex_unlock(&sim::g_big_lock);
}

void sim_post_async(void (*fn)(void*), void* ctx) {
    pthread_mutex_lock(&sim::g_big_lock);
    sim::g_async_sources = true;
    sim::posts().push_back({fn, ctx});
    sim::g_posts_waiting.store(true, std::memory_order_seq_cst);
    pthread_mutex_unlock(&sim::g_big_lock);
    sim::idle_wake();
}

static void pend_line_post(void* ctx) {
    sim_nvic_pend((unsigned)(uintptr_t)ctx);
}
void sim_nvic_pend_async(unsigned line) {
    sim_post_async(pend_line_post, (void*)(uintptr_t)line);
}

}  // extern "C"

// ============================================================================ exception engine
namespace sim {
uint32_t g_prigroup = 0;
uint64_t g_taken = 0;
namespace {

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
    const bool held = g_clock_held;
    g_clock_held = false;
    if (e == kExcPendSV) {
        g_taken++;
        if (g_hooks && g_hooks->pendsv) g_hooks->pendsv();
        g_clock_held = held;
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
    g_clock_held = held;
}

// The best pending exception that may be taken now, or 0.
static unsigned best_takeable() {
    return best_above(execution_priority());
}

void dispatch() {
    for (;;) {
        unsigned e = best_takeable();
        if (e == 0) return;
        take(e);
    }
}

static inline void recount_now() {
    if (g_npending != 0 || g_posts_waiting.load(std::memory_order_relaxed)) {
        t_points_left = 1;
    } else if (g_mode == SIM_TIME_VIRTUAL) {
        t_points_left = (uint32_t)std::min<uint64_t>(points_to_first(g_virtual_ns), kVirtualPointsPerPostCheck);
    } else {
        t_points_left = g_first_event_at <= g_real_seen_ns ? 1 : kRealPointsPerReading;
    }
}

void recount_points() {
    recount_now();
}

void preempt_point_slow() {
    // Points passed in what runs here (events' callbacks, handlers) look again at once, as they did
    // before there was a count; the count is made once everything due has run.
    if (__builtin_expect(t_cpu_epoch != g_cpu_epoch, 0)) check_cpu_thread("a preemption point");
    t_points_left = 1;
    if (g_posts_waiting.load(std::memory_order_acquire)) run_posts();
    // In real time the events' run reads the clock itself: one reading when none is due.
    if (g_first_event_at != kNever && (g_mode == SIM_TIME_REAL || g_first_event_at <= g_virtual_ns))
        run_due_events();
    if (g_npending) dispatch();
    recount_now();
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

// ---- SysTick wraps are events on the time base (state lives in scs.cpp) ----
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
    if (g_depth != 0) {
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

// ============================================================================ intrinsics
extern "C" {

static inline void intrinsic_point() {
    sim::spin_reset();
    sim::preempt_point(true);
}

uint32_t __get_IPSR(void) {
    intrinsic_point();
    return sim::ipsr();
}
uint32_t __get_PRIMASK(void) {
    intrinsic_point();
    return sim::g_primask ? 1u : 0u;
}
void __set_PRIMASK(uint32_t value) {
    intrinsic_point();
    sim::g_primask = (value & 1u) != 0;
    sim::preempt_point(false);
}
void __disable_irq(void) {
    intrinsic_point();
    sim::g_primask = true;
}
void __enable_irq(void) {
    sim::check_cpu_thread("__enable_irq");
    sim::g_primask = false;
    sim::preempt_point(true);
}
uint32_t __get_BASEPRI(void) {
    intrinsic_point();
    return sim::g_basepri;
}
void __set_BASEPRI(uint32_t value) {
    sim::check_cpu_thread("__set_BASEPRI");
    sim::g_basepri = (uint8_t)(value & 0xFC);
    sim::preempt_point(true);
}
void __set_BASEPRI_MAX(uint32_t value) {
    sim::check_cpu_thread("__set_BASEPRI_MAX");
    uint8_t v = (uint8_t)(value & 0xFC);
    if (v != 0 && (sim::g_basepri == 0 || v < sim::g_basepri)) sim::g_basepri = v;
    sim::preempt_point(true);
}
uint32_t __get_MSP(void) {
    return 0;
}
uint32_t __get_PSP(void) {
    return 0;
}
uint32_t __get_CONTROL(void) {
    return 0;
}
void __DSB(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    intrinsic_point();
}
void __ISB(void) {
    intrinsic_point();
}
void __DMB(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    intrinsic_point();
}
void __NOP(void) {
    intrinsic_point();
}
void __SEV(void) {
    intrinsic_point();
}
void __WFE(void) {
    intrinsic_point();
}

void __WFI(void) {
    sim::check_cpu_thread("__WFI");
    if (sim::g_primask) {
        // The core wakes on an exception that would preempt were PRIMASK clear, and does not take
        // it: the caller sees it once it enables interrupts (disable, check, WFI, enable).
        sim::preempt_point(true);
        while (!sim::wfi_wake_pending()) {
            sim::idle_wait(true);
            sim::preempt_point(false);
        }
        return;
    }
    // Sleep until an interrupt that may preempt has been taken.
    uint64_t start = sim::g_taken;
    sim::preempt_point(true);
    while (sim::g_taken == start) {
        sim::idle_wait(true);
        sim::preempt_point(false);
    }
}

void sim_core_halt(void) {
    // The board's hooks first: the log port drains to the console, so the report's last line is out.
    for (unsigned i = 0; i < sim::g_halt_hook_count; i++) sim::g_halt_hooks[i].fn(sim::g_halt_hooks[i].ctx);
    fflush(stdout);
    fflush(stderr);
    _exit(TOVI_SIM_HALT_EXIT_STATUS);
}

void sim_core_bkpt(unsigned value) {
    (void)value;
    fflush(stdout);
    fflush(stderr);
    raise(SIGTRAP);
}

void sim_cpu_preempt_point(void) {
    // Models and tests that call it see every event due by the clock, also in real time.
    if (sim::g_mode == SIM_TIME_REAL) {
        sim::check_cpu_thread("a preemption point");
        sim::preempt_point_slow();
        return;
    }
    sim::preempt_point(true);
}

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

extern "C" void sim_halt_hook_add(void (*fn)(void* ctx), void* ctx) {
    if (sim::g_halt_hook_count == sizeof(sim::g_halt_hooks) / sizeof(sim::g_halt_hooks[0]))
        sim_fatal("too many halt hooks");
    sim::g_halt_hooks[sim::g_halt_hook_count++] = {fn, ctx};
}
