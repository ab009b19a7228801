// Internals of the host kernel: the task record, wait lists, the scheduler's state and the
// helpers its sources (scheduler, time, notifications, introspection, port layer, test controls,
// queues, event groups, stream buffers, the timer task) share.
//
// Only the thread that holds the simulated CPU touches any of this, so kernel code needs no locks:
// it is atomic between preemption points, as the kernel is inside its critical sections on the
// chip. Each task runs on a host stack of its own (task_stacks.cpp); the hand-over of the CPU
// between tasks is one small interface (handover.h) with one back end per build: contexts on the
// thread that started the scheduler, or one host thread per task (the sanitizer builds and
// TOVI_SIM_TASK_THREADS).
#pragma once

#include <stdint.h>

#include <deque>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "FreeRTOS.h"
#include "queue.h"
#include "sim_control.h"
#include "sim_internal.h"
#include "task.h"
#include "handover.h"
#include "task_host.h"

namespace kern {

#define KASSERT(c)                                               \
    do {                                                         \
        if (!(c)) ::kern::assert_failed(__FILE__, __LINE__, #c); \
    } while (0)
[[noreturn]] void assert_failed(const char* file, int line, const char* what);

// What the firmware-visible control block holds; the rest of a task lives in the host record.
// Name and thread-local pointers stay readable after the task is deleted.
struct TcbBlock {
    uint32_t magic;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    char name[configMAX_TASK_NAME_LEN];
};
static_assert(sizeof(TcbBlock) <= sizeof(StaticTask_t), "control block too small");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(StaticTask_t) == 136, "control block size as on the chip");
#endif

// What task creation fills the stack buffer with; the words still holding it are free.
constexpr uint32_t kStackFill = 0xA5A5A5A5u;

enum class State { Ready, Blocked, Suspended };
enum NotifyState : uint8_t { kNotWaiting = 0, kWaiting = 1, kReceived = 2 };

struct Task;
struct WaitList {
    std::list<Task*> tasks;
};

struct StreamBuffer;

// One priority's ready tasks as FreeRTOS keeps them: a ring with an end marker and a cursor at the
// task chosen last. Every choice takes the entry after the cursor, so tasks of one priority take
// turns at every switch, not only at the tick: a task preempted by a higher one gives the rest of
// its turn to the next of its equals. A task readied goes in just before the cursor (last in the
// current round); removing the task under the cursor moves the cursor back one entry.
class ReadyList {
public:
    using Ring = std::list<Task*>;  // nullptr: the end marker
    ReadyList() : cursor_(ring_.insert(ring_.end(), nullptr)) {}

    Ring::iterator insert_end(Task* t) {
        n_++;
        return ring_.insert(cursor_, t);
    }
    void remove(Ring::iterator it) {
        if (it == cursor_) cursor_ = it == ring_.begin() ? std::prev(ring_.end()) : std::prev(it);
        ring_.erase(it);
        n_--;
    }
    // The next task in turn (the list is not empty); the cursor moves to it.
    Task* next() {
        do {
            if (++cursor_ == ring_.end()) cursor_ = ring_.begin();
        } while (*cursor_ == nullptr);
        return *cursor_;
    }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear() {
        ring_.clear();
        cursor_ = ring_.insert(ring_.end(), nullptr);
        n_ = 0;
    }

    // The tasks in the ring's order (the marker skipped).
    struct const_iterator {
        Ring::const_iterator it, end;
        Task* operator*() const { return *it; }
        const_iterator& operator++() {
            ++it;
            skip();
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return it != o.it; }
        void skip() {
            while (it != end && *it == nullptr) ++it;
        }
    };
    const_iterator begin() const {
        const_iterator i{ring_.begin(), ring_.end()};
        i.skip();
        return i;
    }
    const_iterator end() const { return const_iterator{ring_.end(), ring_.end()}; }

private:
    Ring ring_;
    Ring::iterator cursor_;
    size_t n_ = 0;
};

struct Task {
    TaskHandle_t handle = nullptr;
    TcbBlock* block = nullptr;
    TaskFunction_t fn = nullptr;
    void* param = nullptr;
    UBaseType_t prio = 0;
    UBaseType_t base_prio = 0;
    UBaseType_t mutexes_held = 0;
    StackType_t* stack = nullptr;
    uint32_t stack_words = 0;
    StackType_t* stack_end = nullptr;
    UBaseType_t number = 0;
    bool dynamic = false;  // control block and stack from pvPortMalloc

    State state = State::Ready;
    bool in_ready = false;
    ReadyList::Ring::iterator ready_it;
    bool in_pending_ready = false;
    bool in_delayed = false;
    bool wall_held = false;  // its ticks have passed, its wall-clock time not yet (g_wall_held)
    std::multimap<uint64_t, Task*>::iterator delayed_it;
    uint64_t wait_wall_due_ns = 0;  // real time: when the wait's time has passed by the wall clock
    WaitList* wait_list = nullptr;
    std::list<Task*>::iterator wait_it;
    bool timed_out = false;

    uint32_t nvalue[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint8_t nstate[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    StreamBuffer* stream_wait = nullptr;

    // event-group wait
    uint32_t eg_want = 0;
    bool eg_clear = false;
    bool eg_all = false;
    uint32_t eg_result = 0;

    uint32_t run_time = 0;
    uint32_t switched_in_at = 0;
    bool wm_override = false;
    UBaseType_t wm_value = 0;

    // host side
    HostStack host_stack;  // where the task's code runs (task_stacks.cpp)
    TaskHost host;         // the hand-over back end's own record of the task (task_host.h)
    bool dying = false;    // deleting itself: leave right after handing the CPU over
    bool is_main = false;  // the record of the thread that started the scheduler
};

// ---- scheduler state (scheduler.cpp) ----
extern Task* g_current;
extern bool g_started;
extern uint64_t g_tick;  // 64 bits: the tick count is the low half, the overflow count the high half
extern UBaseType_t g_suspended;
extern ReadyList g_ready[configMAX_PRIORITIES];
extern std::deque<Task*> g_pending_ready;         // readied while the scheduler was suspended
extern std::multimap<uint64_t, Task*> g_delayed;  // by the tick they wake at
// Real time: waits whose ticks have passed while the clock caught up on the wall clock, by the wall
// clock's time (the core's time scale) at which they end.
extern std::multimap<uint64_t, Task*> g_wall_held;
extern std::vector<Task*> g_all;                  // creation order
extern Task* g_idle;
extern Task* g_timer;
extern UBaseType_t g_pended_ticks;  // ticks that came while the scheduler was suspended
extern bool g_yield_pending;
extern bool g_rotate;  // unused: every switch takes the next task in turn (ReadyList)
extern UBaseType_t g_critical_nesting;

// ---- the scheduler ----
// The next task in turn at the highest ready priority (moves that priority's cursor).
Task* select_next();
// Makes `next` the running task and hands it the CPU; returns when the caller runs again.
void switch_to(Task* next);
void remove_everywhere(Task* t);
// Ends every task and returns to the thread that started the scheduler.
[[noreturn]] void end_scheduler();

// ---- time (time.cpp) ----
// One tick; true if a switch is due.
bool tick_increment();
// Ticks that came while the scheduler was suspended; true if a switch is due.
bool run_pended_ticks();
// Real time: when a wait of `ticks` that begins now has lasted its time by the wall clock.
uint64_t wall_time_due(TickType_t ticks);
// Real time: a delayed task whose ticks have come; false if its wall-clock time has not passed
// yet (the clock caught up meanwhile), and it waits on for that.
bool wall_time_passed(Task* t);
// Ends the waits of g_wall_held whose wall-clock time has passed; true if a switch is due.
bool release_wall_held();
// Tickless idle in virtual time: lets the ticks at which nothing wakes pass in one step.
void step_idle_ticks();
bool suppress_idle_ticks();
void resume_idle_ticks();

// ---- the switch trace (trace.cpp) ----
void trace(SimTraceKind kind, unsigned exc, Task* t);

// ---- helpers ----
void kernel_entry();
void check_isr_priority();
Task* task_of(TaskHandle_t h);       // NULL: the current task; an unknown handle asserts
Task* task_or_null(TaskHandle_t h);  // NULL if unknown
// Readies a woken task; true if it outranks the running one.
bool unblock(Task* t, bool timed_out);
// Blocks the calling task (ticks != 0) on an optional wait list, ordered by priority or FIFO.
// Returns true if the wait ended by timeout.
bool block_current(TickType_t ticks, WaitList* wl, bool by_priority = true);
// Switch now if a task outranks the caller (from a task; in a handler or a critical section the
// switch waits for the exit).
void yield_now();
// Marks a switch as wanted at the end of the current handler.
void note_woken(BaseType_t* woken);
void set_priority(Task* t, UBaseType_t p);
bool in_isr();

// Notifications used by stream buffers and the kernel.
BaseType_t notify(Task* t, UBaseType_t idx, uint32_t value, eNotifyAction action, uint32_t* prev, bool* woke);
BaseType_t notify_wait(UBaseType_t idx, uint32_t clear_entry, uint32_t clear_exit, uint32_t* value,
                       TickType_t ticks);

// Timeout bookkeeping over the 64-bit tick.
void set_timeout_state(TimeOut_t* t);
bool check_timeout(TimeOut_t* t, TickType_t* remaining);

// A deleted or suspended task leaves the stream buffer it waits on.
void stream_forget_task(Task* t);
// A deleted task's mutexes stay taken, under its handle.
void queue_forget_task(Task* t);
// Creates the timer task's command queue on first use.
QueueHandle_t timer_queue();
void timer_task_main(void*);
void timer_reset();
TaskHandle_t timer_task_handle();

}  // namespace kern
