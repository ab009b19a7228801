// The scheduler of the host kernel: tasks on host threads that pass one run token, fixed-priority
// preemption with round robin at the tick, delays and the tick, suspension of the scheduler,
// critical sections and the port layer, task notifications, thread-local pointers and the
// introspection of the thread list.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "cmsis_core.h"
#include "kernel_internal.h"
#include "sim_control.h"
#include "task.h"

namespace kern {

// Before the scheduler starts this is the task that would run first, or nullptr when there is
// none; afterwards it is the task holding the CPU. sim_end_scheduler points it at g_main for the
// last hand-over, and vTaskStartScheduler then clears it.
Task* g_current = nullptr;
bool g_started = false;
// Kept in 64 bits so that wake-up times never need wrap handling. The API hands out the low part,
// and set_timeout_state uses the high 32 bits as the overflow count.
uint64_t g_tick = 0;
// Nesting depth of vTaskSuspendAll. While it is non-zero, context switches are deferred, ticks are
// counted in g_pended_ticks and woken tasks collect in g_pending_ready.
UBaseType_t g_suspended = 0;

namespace {

constexpr uint32_t kMagic = 0x7A5C0DE5u;
constexpr uint32_t kStackFill = 0xA5A5A5A5u;

// One queue per priority; the front task of the highest non-empty one runs next. The running task
// stays in its queue, so a size above 1 at its priority means that a peer is waiting for a turn.
std::deque<Task*> g_ready[configMAX_PRIORITIES];
// Tasks woken while the scheduler is suspended. They are already in State::Ready but cannot be
// selected until xTaskResumeAll moves them to g_ready.
std::deque<Task*> g_pending_ready;
// Keyed by the absolute tick at which the wait expires, so the first entry is the next to time
// out. Several tasks may share one tick.
std::multimap<uint64_t, Task*> g_delayed;
std::vector<Task*> g_all;  // creation order
std::unordered_map<const void*, Task*> g_by_handle;
// Ended tasks whose host thread and record are still to be released. A thread cannot join itself,
// so a task that deletes itself is left here for whichever thread gets the CPU next.
std::vector<Task*> g_zombies;
Task g_main;
Task* g_owner = nullptr;  // holder of the run token
Task* g_idle = nullptr;
Task* g_timer = nullptr;
UBaseType_t g_pended_ticks = 0;
bool g_yield_pending = false;
// Asks the next PendSV to move the running task behind its equals. pendsv_hook consumes it.
bool g_rotate = false;
UBaseType_t g_critical_nesting = 0;
UBaseType_t g_task_number = 0;
// Set once sim_set_time_mode has been called, so that vTaskStartScheduler leaves the chosen mode
// alone.
bool g_mode_explicit = false;
size_t g_host_stack = 0;

// ---- trace ----
bool g_tracing = false;
bool g_trace_isr = false;
std::vector<SimTraceEntry> g_trace;

// Switches are recorded whenever tracing is on, interrupt entries and exits only if
// sim_trace_start asked for them. The main record has no block to take a name from, hence the
// fixed "(main)".
void trace(SimTraceKind kind, unsigned exc, Task* t) {
    if (!g_tracing) return;
    if (kind != SIM_TRACE_SWITCH && !g_trace_isr) return;
    SimTraceEntry e;
    e.time_ns = sim::now_ns();
    e.tick = (TickType_t)g_tick;
    e.kind = kind;
    e.exception = exc;
    e.task = t ? t->handle : nullptr;
    e.name = t && t->block ? t->block->name : (t && t->is_main ? "(main)" : "");
    g_trace.push_back(e);
}

size_t host_stack_size() {
    if (g_host_stack) return g_host_stack;
#if defined(__SANITIZE_ADDRESS__)
    return 2u << 20;
#else
    return 512u << 10;
#endif
}

// ---- ready lists ----
void ready_add(Task* t) {
    t->state = State::Ready;
    t->in_ready = true;
    g_ready[t->prio].push_back(t);
}

// Looks in the queue of the task's current priority, so the priority may change only while the
// task is out of the queue (see set_priority). The in_ready flag guarantees that find succeeds;
// erasing end() would be undefined.
void ready_remove(Task* t) {
    if (!t->in_ready) return;
    auto& l = g_ready[t->prio];
    l.erase(std::find(l.begin(), l.end(), t));
    t->in_ready = false;
}

void pending_remove(Task* t) {
    if (!t->in_pending_ready) return;
    g_pending_ready.erase(std::find(g_pending_ready.begin(), g_pending_ready.end(), t));
    t->in_pending_ready = false;
}

void delayed_remove(Task* t) {
    if (!t->in_delayed) return;
    g_delayed.erase(t->delayed_it);
    t->in_delayed = false;
}

void wait_remove(Task* t) {
    if (!t->wait_list) return;
    t->wait_list->tasks.erase(t->wait_it);
    t->wait_list = nullptr;
}

// By priority, the task goes before the first waiter of lower priority and so behind its equals: a
// 3 joining 5, 3, 1 gives 5, 3, 3, 1 with the newcomer third. Otherwise it joins at the end. The
// iterator is kept so that wait_remove needs no search.
void wait_insert(WaitList* wl, Task* t, bool by_priority) {
    auto it = wl->tasks.end();
    if (by_priority) {
        it = std::find_if(wl->tasks.begin(), wl->tasks.end(), [t](Task* x) { return x->prio < t->prio; });
    }
    t->wait_it = wl->tasks.insert(it, t);
    t->wait_list = wl;
}

// Each helper does nothing when the task is not in its list, so this works for a task in whatever
// state. The task's state field is left for the caller to set.
void remove_everywhere(Task* t) {
    ready_remove(t);
    pending_remove(t);
    delayed_remove(t);
    wait_remove(t);
    stream_forget_task(t);
}

Task* select_next() {
    for (int p = configMAX_PRIORITIES - 1; p >= 0; p--)
        if (!g_ready[p].empty()) return g_ready[p].front();
    return nullptr;
}

// ---- the run token ----
void reap_zombies() {
    while (!g_zombies.empty()) {
        Task* z = g_zombies.back();
        g_zombies.pop_back();
        // The join must come before the semaphore and the record go: a dying thread still reads
        // its own record after it has posted the next task's semaphore. For the same reason no
        // thread may call this while its own task is in the list.
        if (z->has_thread) pthread_join(z->thread, nullptr);
        sem_destroy(&z->wake);
        // Only xTaskCreate allocates the stack and block itself. Memory given to xTaskCreateStatic
        // stays with its caller.
        if (z->dynamic) {
            vPortFree(z->stack);
            vPortFree(z->block);
        }
        delete z;
    }
}

// Runs on the thread of `self` and returns once that task holds the CPU. sem_wait can fail when a
// host signal interrupts it, so the wait repeats until the semaphore has really been taken.
void wait_for_cpu(Task* self) {
    // A short spin first: in a hand-over back and forth the CPU usually returns within
    // microseconds, and waking a sleeping thread costs several.
    bool got = false;
    for (int i = 0; i < 300 && !got; i++) {
        got = sem_trywait(&self->wake) == 0;
        if (!got) __builtin_ia32_pause();
    }
    while (!got) got = sem_wait(&self->wake) == 0;
    // Tested before any kernel state is touched: a killed thread is woken only to leave, while the
    // thread that killed it still holds the CPU and is about to join it. longjmp runs no
    // destructors for the frames it abandons.
    if (self->must_exit) longjmp(self->exit_jmp, 1);
    sim::set_cpu_thread(pthread_self());
    reap_zombies();
}

// Hands the CPU from `from` (the calling thread) to `to` and waits until the CPU comes back.
void handover(Task* from, Task* to) {
    g_owner = to;
    sem_post(&to->wake);
    // A dying task jumps back to thread_main and its thread ends. The record is still valid here,
    // although the next task may already be running, because reap_zombies joins this thread before
    // deleting it.
    if (from->dying) longjmp(from->exit_jmp, 1);
    wait_for_cpu(from);
}

// Makes `next` current before the CPU is handed over, since its thread reads g_current as soon as
// it wakes. The call returns when `prev` is selected again, possibly much later, and not at all if
// `prev` is dying.
void switch_to(Task* next) {
    Task* prev = g_current;
    uint32_t now = sim::cyccnt_peek();
    // Unsigned subtraction stays right across one wrap of the cycle counter: in at 0xFFFFFFF0 and
    // out at 0x10 adds 0x20.
    if (prev && !prev->is_main) prev->run_time += now - prev->switched_in_at;
    next->switched_in_at = now;
    g_current = next;
    trace(SIM_TRACE_SWITCH, 0, next);
    sim::spin_reset();
    handover(prev, next);
}

// Switches to the front task of the highest ready priority, first moving the running task behind
// its equals if `rotate` is set. With A running and B waiting at the same priority, the queue A, B
// becomes B, A and B runs; without `rotate` A stays.
void context_switch(bool rotate) {
    if (!g_started) return;
    if (g_suspended) {
        // Remembered so that xTaskResumeAll yields once the last suspension is lifted.
        g_yield_pending = true;
        return;
    }
    g_yield_pending = false;
    Task* cur = g_current;
    if (rotate && cur->in_ready) {
        auto& l = g_ready[cur->prio];
        if (l.size() > 1) {
            l.erase(std::find(l.begin(), l.end(), cur));
            l.push_back(cur);
        }
    }
    Task* next = select_next();
    if (next && next != cur) switch_to(next);
}

void pendsv_hook() {
    bool r = g_rotate;
    // Cleared before the switch, because context_switch may return only after other tasks have
    // run, and clearing it then could erase a rotation they asked for.
    g_rotate = false;
    context_switch(r);
}

void isr_enter_hook(unsigned exc) {
    trace(SIM_TRACE_ISR_ENTER, exc, g_current);
}
void isr_exit_hook(unsigned exc) {
    trace(SIM_TRACE_ISR_EXIT, exc, g_current);
}

const sim::KernelHooks kHooks = {pendsv_hook, isr_enter_hook, isr_exit_hook};
// Runs before main(), so the main thread's semaphore is ready by the time vTaskStartScheduler
// parks on it.
__attribute__((constructor)) void install_hooks() {
    sim::set_kernel_hooks(&kHooks);
    sem_init(&g_main.wake, 0, 0);
    g_main.is_main = true;
    g_owner = &g_main;
}

// ---- task threads ----
void task_returned(Task* t) {
    (void)t;
    // A task function must never return (the port traps it the same way).
    KASSERT(!"a task function returned");
}

// The jump target is set before the first wait, so a task deleted before it ever ran leaves
// through it without calling its function. Both ways of ending, must_exit and dying, arrive here
// and let the thread finish for the join.
void* thread_main(void* arg) {
    Task* volatile t = static_cast<Task*>(arg);
    if (setjmp(t->exit_jmp) == 0) {
        wait_for_cpu(t);
        t->fn(t->param);
        task_returned(t);
    }
    return nullptr;
}

// The new thread stops at its semaphore in wait_for_cpu, so it may be created before the task is
// entered in the kernel's lists; it touches none of them until it is handed the CPU.
void start_thread(Task* t) {
    sem_init(&t->wake, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, host_stack_size());
    // task threads never take host signals; the interactive run handles SIGINT on its own thread
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask. Blocking before pthread_create and
    // restoring afterwards leaves no moment in which the task's thread could take a signal.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int rc = pthread_create(&t->thread, &attr, thread_main, t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) sim_fatal("cannot create the host thread of task \"%s\" (error %d)", t->block->name, rc);
    t->has_thread = true;
}

// Ends a parked task's thread and releases its record.
void kill_parked(Task* t) {
    t->must_exit = true;
    sem_post(&t->wake);
    g_zombies.push_back(t);
    reap_zombies();
}

// Makes the handle unknown, so that eTaskGetState reports eDeleted and task_of asserts. It
// releases no memory; the caller goes on to kill or retire the task.
void forget(Task* t) {
    queue_forget_task(t);
    g_by_handle.erase(t->handle);
    g_all.erase(std::find(g_all.begin(), g_all.end(), t));
    if (t == g_idle) g_idle = nullptr;
    if (t == g_timer) g_timer = nullptr;
}

// ---- tick ----
bool tick_increment() {
    if (!g_started) return false;
    if (g_suspended) {
        g_pended_ticks++;
        return false;
    }
    g_tick++;
    bool sw = false;
    // A wait of 5 started at tick 100 has key 105 and ends when g_tick becomes 105. unblock erases
    // the entry, which is what moves the loop on.
    while (!g_delayed.empty() && g_delayed.begin()->first <= g_tick) {
        Task* t = g_delayed.begin()->second;
        if (unblock(t, true)) sw = true;
    }
    // Round robin: a running task with a ready peer at its priority gives up its place at each
    // tick.
    if (g_current && g_current->in_ready && g_ready[g_current->prio].size() > 1) {
        sw = true;
        g_rotate = true;
    }
    if (g_yield_pending) sw = true;
    return sw;
}

// ---- SIGINT in interactive runs ----
int g_sig_pipe[2] = {-1, -1};
pthread_t g_sig_thread;
bool g_sig_thread_running = false;

// Does nothing but write to the pipe, as write is async-signal-safe and fflush is not. The
// flushing and the exit happen in sig_thread_main.
void on_sigint(int) {
    char c = 'i';
    ssize_t r = write(g_sig_pipe[1], &c, 1);
    (void)r;
}

// Byte 'i' ends the process at once, with the output flushed but no destructors or exit handlers
// run, since tasks may be parked anywhere. Byte 'q' ends just this thread, for
// stop_sigint_handling.
void* sig_thread_main(void*) {
    char c = 0;
    while (read(g_sig_pipe[0], &c, 1) == 1) {
        if (c == 'i') {
            fflush(stdout);
            fflush(stderr);
            _exit(0);
        }
        if (c == 'q') break;
    }
    return nullptr;
}

void start_sigint_handling() {
    if (g_sig_thread_running) return;
    if (pipe(g_sig_pipe) != 0) return;
    sigset_t all, old;
    sigfillset(&all);
    // The helper thread starts with signals blocked, so the handler runs on another thread.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_create(&g_sig_thread, nullptr, sig_thread_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    g_sig_thread_running = true;
    // Installed last: from here on the handler may write to the pipe, which must already exist and
    // have its reader.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint;
    sigaction(SIGINT, &sa, nullptr);
}

void stop_sigint_handling() {
    if (!g_sig_thread_running) return;
    // The handler is removed before the pipe is closed, so that a later SIGINT does not write to a
    // closed descriptor.
    signal(SIGINT, SIG_DFL);
    char c = 'q';
    ssize_t r = write(g_sig_pipe[1], &c, 1);
    (void)r;
    pthread_join(g_sig_thread, nullptr);
    close(g_sig_pipe[0]);
    close(g_sig_pipe[1]);
    g_sig_thread_running = false;
}

// ---- time mode ----
// GoogleTest's registry, present only in test executables.
extern "C" void _ZN7testing8UnitTest11GetInstanceEv() __attribute__((weak));

// Tests run in virtual time and interactive runs (the firmware program) in real time, unless
// TOVI_SIM_TIME says otherwise.
SimTimeMode default_time_mode() {
    const char* env = getenv("TOVI_SIM_TIME");
    if (env && strcmp(env, "virtual") == 0) return SIM_TIME_VIRTUAL;
    if (env && strcmp(env, "real") == 0) return SIM_TIME_REAL;
    return &_ZN7testing8UnitTest11GetInstanceEv != nullptr ? SIM_TIME_VIRTUAL : SIM_TIME_REAL;
}

// ---- idle task ----
void idle_main(void*) {
    for (;;) {
        kernel_entry();
        if (g_ready[tskIDLE_PRIORITY].size() > 1) {
            g_rotate = true;
            sim::pend(sim::kExcPendSV);
            sim::preempt_point(false);
            continue;
        }
        sim::idle_wait(!g_delayed.empty());
    }
}

// Common part of static and dynamic creation. The handle is the address of the caller's block,
// while the scheduler's own record is a separate Task found through g_by_handle. The block and
// stack must stay valid until the task has been reaped.
TaskHandle_t create_task(TaskFunction_t fn, const char* name, uint32_t words, void* param, UBaseType_t prio,
                         StackType_t* stack, StaticTask_t* tcb, bool dynamic) {
    KASSERT(stack != nullptr && tcb != nullptr && words > 0);
    KASSERT(prio < configMAX_PRIORITIES);
    KASSERT(g_by_handle.find(tcb) == g_by_handle.end());  // a live task's block is not reused
    TcbBlock* b = reinterpret_cast<TcbBlock*>(tcb);
    memset(tcb, 0, sizeof(StaticTask_t));
    b->magic = kMagic;
    if (name) {
        strncpy(b->name, name, configMAX_TASK_NAME_LEN - 1);
        b->name[configMAX_TASK_NAME_LEN - 1] = 0;
    }
    Task* t = new Task;
    t->handle = reinterpret_cast<TaskHandle_t>(tcb);
    t->block = b;
    t->fn = fn;
    t->param = param;
    t->prio = t->base_prio = prio;
    t->stack = stack;
    t->stack_words = words;
    // Address of the last word, rounded down to 8 bytes. With 4-byte words, 256 of them at
    // 0x20000000 end at 0x200003FC, which gives 0x200003F8.
    t->stack_end =
        reinterpret_cast<StackType_t*>(reinterpret_cast<uintptr_t>(&stack[words - 1]) & ~(uintptr_t)7);
    t->number = ++g_task_number;
    t->dynamic = dynamic;
    // high_water_mark counts how much of this fill is left at the low end.
    for (uint32_t i = 0; i < words; i++) stack[i] = kStackFill;
    start_thread(t);
    g_by_handle[tcb] = t;
    g_all.push_back(t);
    ready_add(t);
    TaskHandle_t h = t->handle;  // the new task may run, end and be reaped inside yield_now
    if (!g_started) {
        // Before the start nothing runs yet, so only the first task to run is chosen: the highest
        // priority, and among equals the one created last.
        if (!g_current || g_current->prio <= t->prio) g_current = t;
    } else if (t->prio > g_current->prio) {
        yield_now();
    }
    return h;
}

// Counts untouched fill words from the low end of the block up to stack_end. A value set by a test
// replaces the count but is capped at the same maximum, so 1000 set on a stack of 255 countable
// words reads 255.
UBaseType_t high_water_mark(Task* t) {
    UBaseType_t max = (UBaseType_t)(t->stack_end - t->stack) + 1;
    if (t->wm_override) return std::min(t->wm_value, max);
    UBaseType_t n = 0;
    while (n < max && t->stack[n] == kStackFill) n++;
    return n;
}

eTaskState state_of(Task* t) {
    // Running is not a stored state: the current task is in State::Ready and in its ready queue.
    // Before the scheduler starts it is therefore reported as ready.
    if (t == g_current && g_started) return eRunning;
    switch (t->state) {
        case State::Ready:
            return eReady;
        case State::Blocked:
            return eBlocked;
        case State::Suspended:
            return eSuspended;
    }
    return eInvalid;
}

}  // namespace

// ============================================================================ shared helpers
TaskHandle_t timer_task_handle() {
    return g_timer ? g_timer->handle : nullptr;
}

// vAssertCalled belongs to the application and may return; the kernel cannot go on after a failed
// check, so the run ends here in that case.
void assert_failed(const char* file, int line, const char* what) {
    vAssertCalled(file, (unsigned)line);
    sim_fatal("kernel assertion returned (%s)", what);
}

bool in_isr() {
    // IPSR holds the number of the active exception and is 0 in thread mode.
    return sim::ipsr() != 0;
}

// Called at the start of the API functions, which makes each of them a point where a pending
// switch can take place. Values read from kernel state before it may be stale after it.
void kernel_entry() {
    sim::preempt_point(true);
    sim::spin_reset();
}

void check_isr_priority() {
    unsigned e = sim::ipsr();
    // Only handlers at or below the system-call priority may use the interrupt-safe API.
    if (e >= 16) KASSERT(sim::exception_priority_byte(e) >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

Task* task_or_null(TaskHandle_t h) {
    auto it = g_by_handle.find(h);
    return it == g_by_handle.end() ? nullptr : it->second;
}

Task* task_of(TaskHandle_t h) {
    if (h == nullptr) {
        KASSERT(g_current != nullptr);
        return g_current;
    }
    Task* t = task_or_null(h);
    KASSERT(t != nullptr);
    return t;
}

// Ends a wait and makes the task ready, or pending-ready while the scheduler is suspended. The
// task must not be in a ready queue already. The result does not say that it woke, but that it
// outranks the running task and a switch is due.
bool unblock(Task* t, bool timed_out) {
    delayed_remove(t);
    wait_remove(t);
    t->timed_out = timed_out;
    // A suspended task loses its wait but stays suspended.
    if (t->state == State::Suspended) return false;
    if (g_suspended && g_started) {
        t->state = State::Ready;
        t->in_pending_ready = true;
        g_pending_ready.push_back(t);
    } else {
        ready_add(t);
    }
    return g_current && t->prio > g_current->prio;
}

// Parks the running task until unblock is called for it, and returns true if the timeout ended the
// wait. With portMAX_DELAY no timeout is entered. `wl` may be null for a plain delay or a
// notification wait.
bool block_current(TickType_t ticks, WaitList* wl, bool by_priority) {
    KASSERT(ticks != 0);
    KASSERT(g_started);         // no blocking before the scheduler runs
    KASSERT(!in_isr());         // no blocking in a handler
    KASSERT(g_suspended == 0);  // no blocking while the scheduler is suspended
    KASSERT(g_critical_nesting == 0 && !sim::primask() && sim::basepri() == 0);  // nor masked
    Task* t = g_current;
    // The task has to leave its ready queue before select_next, or it could be chosen again at
    // once.
    ready_remove(t);
    t->state = State::Blocked;
    t->timed_out = false;
    if (ticks != portMAX_DELAY) {
        t->delayed_it = g_delayed.emplace(g_tick + ticks, t);
        t->in_delayed = true;
    }
    if (wl) wait_insert(wl, t, by_priority);
    Task* next = select_next();
    KASSERT(next != nullptr);
    // A switch happens right here, so an earlier request for one is fulfilled.
    g_yield_pending = false;
    switch_to(next);
    return t->timed_out;
}

// Requests the switch through PendSV, as on the chip, so it goes through pendsv_hook and follows
// the same rules as one requested by a handler. Does nothing before the scheduler runs.
void yield_now() {
    if (!g_started) return;
    sim::pend(sim::kExcPendSV);
    sim::preempt_point(false);
}

void note_woken(BaseType_t* woken) {
    if (woken) *woken = pdTRUE;
    g_yield_pending = true;
}

// Moves the task to the tail of its new ready queue, or to its new place in a wait list. A
// pending-ready task needs no move, as ready_add reads the priority later. No switch is made here,
// so a caller that needs one must yield.
void set_priority(Task* t, UBaseType_t p) {
    if (t->prio == p) return;
    if (t->in_ready) {
        ready_remove(t);
        t->prio = p;
        ready_add(t);
    } else {
        t->prio = p;
    }
    if (t->wait_list) {
        WaitList* wl = t->wait_list;
        wait_remove(t);
        wait_insert(wl, t, true);
    }
}

void set_timeout_state(TimeOut_t* to) {
    to->xOverflowCount = (BaseType_t)(g_tick >> 32);
    to->xTimeOnEntering = (TickType_t)g_tick;
}

// Returns true once the wait has used up `remaining`; otherwise it subtracts the elapsed ticks and
// restarts the measurement, so that repeated calls do not count the same ticks twice. With 10
// remaining and 4 elapsed it leaves 6.
bool check_timeout(TimeOut_t* to, TickType_t* remaining) {
    const TickType_t now = (TickType_t)g_tick;
    const BaseType_t overflows = (BaseType_t)(g_tick >> 32);
    // Unsigned, so one wrap between the two readings does no harm: entered at 0xFFFFFFF0 and read
    // at 0x10 gives 0x20 with a 32-bit tick.
    const TickType_t elapsed = now - to->xTimeOnEntering;
    if (*remaining == portMAX_DELAY) return false;
    // The overflow count changed and the tick has passed its starting value again: at least a
    // whole tick range has gone by, which `elapsed` cannot show.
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

// Updates one notification slot and wakes its task if it is waiting for it. The slot becomes
// received with every action, even eNoAction. `*woke` is true only if the woken task outranks the
// running one; yielding is left to the caller.
BaseType_t notify(Task* t, UBaseType_t idx, uint32_t value, eNotifyAction action, uint32_t* prev,
                  bool* woke) {
    KASSERT(idx < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    BaseType_t ret = pdPASS;
    if (prev) *prev = t->nvalue[idx];
    uint8_t orig = t->nstate[idx];
    t->nstate[idx] = kReceived;
    switch (action) {
        case eSetBits:
            t->nvalue[idx] |= value;
            break;
        case eIncrement:
            t->nvalue[idx]++;
            break;
        case eSetValueWithOverwrite:
            t->nvalue[idx] = value;
            break;
        case eSetValueWithoutOverwrite:
            // An unread value is kept and the call fails: with 7 pending, sending 9 returns pdFAIL
            // and leaves 7.
            if (orig != kReceived)
                t->nvalue[idx] = value;
            else
                ret = pdFAIL;
            break;
        case eNoAction:
            break;
    }
    *woke = false;
    // A notification wait blocks without a wait list and with the slot marked waiting. A task in a
    // plain delay has no such mark and one blocked on a list has a list, so neither is woken
    // early.
    if (orig == kWaiting && t->state == State::Blocked && t->wait_list == nullptr) *woke = unblock(t, false);
    return ret;
}

BaseType_t notify_wait(UBaseType_t idx, uint32_t clear_entry, uint32_t clear_exit, uint32_t* value,
                       TickType_t ticks) {
    KASSERT(idx < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    KASSERT(g_current != nullptr);
    Task* t = g_current;
    // With a notification already pending the wait is skipped, and so is clear_entry, which would
    // otherwise wipe bits the sender has just set.
    if (t->nstate[idx] != kReceived) {
        t->nvalue[idx] &= ~clear_entry;
        t->nstate[idx] = kWaiting;
        if (ticks > 0) block_current(ticks, nullptr);
    }
    // Read before clear_exit is applied, so the caller sees the bits that are about to be cleared.
    // It is also filled in on a timeout, when the result is pdFALSE.
    if (value) *value = t->nvalue[idx];
    BaseType_t ret = pdFALSE;
    if (t->nstate[idx] == kReceived) {
        t->nvalue[idx] &= ~clear_exit;
        ret = pdTRUE;
    }
    t->nstate[idx] = kNotWaiting;
    return ret;
}

}  // namespace kern

using namespace kern;

// ============================================================================ the API
extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* const pcName,
                               const uint32_t ulStackDepth, void* const pvParameters, UBaseType_t uxPriority,
                               StackType_t* const puxStackBuffer, StaticTask_t* const pxTaskBuffer) {
    kernel_entry();
    return create_task(pxTaskCode, pcName, ulStackDepth, pvParameters, uxPriority, puxStackBuffer,
                       pxTaskBuffer, false);
}

BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char* const pcName, const uint32_t usStackDepth,
                       void* const pvParameters, UBaseType_t uxPriority, TaskHandle_t* const pxCreatedTask) {
    kernel_entry();
    auto* tcb = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
    auto* stack = static_cast<StackType_t*>(pvPortMalloc(usStackDepth * sizeof(StackType_t)));
    // Either allocation may have failed alone, so the other is given back before reporting the
    // failure.
    if (!tcb || !stack) {
        if (tcb) vPortFree(tcb);
        if (stack) vPortFree(stack);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    TaskHandle_t h =
        create_task(pxTaskCode, pcName, usStackDepth, pvParameters, uxPriority, stack, tcb, true);
    if (pxCreatedTask) *pxCreatedTask = h;
    return pdPASS;
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    kernel_entry();
    Task* t = task_of(xTaskToDelete);
    remove_everywhere(t);
    forget(t);
    // Another task, or any task before the start, is parked at its semaphore and can be ended on
    // the spot. Only a running task deleting itself has to go the long way below, because its
    // thread cannot join itself.
    if (t != g_current || !g_started) {
        if (t == g_current) g_current = select_next();
        kill_parked(t);
        return;
    }
    KASSERT(g_suspended == 0);
    KASSERT(!in_isr());
    t->dying = true;
    // From here to the hand-over nothing may reap, since this thread would then wait for its own
    // end. The next task releases the record.
    g_zombies.push_back(t);
    Task* next = select_next();
    switch_to(next);  // does not return
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    kernel_entry();
    Task* t = task_of(xTaskToSuspend);
    remove_everywhere(t);
    t->state = State::Suspended;
    // The suspension ends a notification wait; with the mark gone, a later notification just
    // stores its value and does not try to wake the task.
    for (auto& s : t->nstate)
        if (s == kWaiting) s = kNotWaiting;
    if (t != g_current) return;
    if (!g_started) {
        g_current = select_next();
        return;
    }
    KASSERT(g_suspended == 0);
    Task* next = select_next();
    switch_to(next);
}

void vTaskDelay(const TickType_t xTicksToDelay) {
    kernel_entry();
    if (xTicksToDelay == 0) {
        // A delay of 0 is a yield to tasks of equal priority. From a handler no rotation is asked
        // for.
        g_rotate = !in_isr();
        yield_now();
        return;
    }
    block_current(xTicksToDelay, nullptr);
}

// Creates the idle and timer tasks, hands the CPU to the first task and parks the calling thread
// on g_main. It returns when sim_end_scheduler hands the CPU back, and may then be called again.
void vTaskStartScheduler(void) {
    KASSERT(!g_started);
    kernel_entry();
    if (!g_mode_explicit) sim::set_time_mode(default_time_mode());
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &words);
    g_idle = task_of(
        create_task(idle_main, configIDLE_TASK_NAME, words, nullptr, tskIDLE_PRIORITY, stack, tcb, false));
    tcb = nullptr;
    stack = nullptr;
    words = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &words);
    timer_queue();
    g_timer = task_of(create_task(timer_task_main, configTIMER_SERVICE_TASK_NAME, words, nullptr,
                                  configTIMER_TASK_PRIORITY, stack, tcb, false));
    if (sim::time_mode() == SIM_TIME_REAL) start_sigint_handling();
    // Set after both service tasks exist, so that create_task only picked the first task and did
    // not try to yield.
    g_started = true;
    sim::port_start_timers();
    sim::set_cpu_thread(pthread_self());
    Task* first = g_current;
    // g_current may be the last created of several equals, while select_next takes the front of
    // the queue. Moving it there makes the two agree; otherwise the first PendSV would switch away
    // from it at once.
    auto& l = g_ready[first->prio];
    l.erase(std::find(l.begin(), l.end(), first));
    l.push_front(first);
    first->switched_in_at = sim::cyccnt_peek();
    trace(SIM_TRACE_SWITCH, 0, first);
    g_current = first;
    handover(&g_main, first);
    // The scheduler was ended (sim_end_scheduler): every task is gone.
    reap_zombies();
    stop_sigint_handling();
    g_current = nullptr;
}

void vTaskSuspendAll(void) {
    kernel_entry();
    ++g_suspended;
}

// Lifts one level of suspension; on the last one it catches up with what was deferred. Returns
// pdTRUE only if it yielded. After two vTaskSuspendAll calls the first resume returns pdFALSE and
// the scheduler stays suspended.
BaseType_t xTaskResumeAll(void) {
    kernel_entry();
    KASSERT(g_suspended > 0);
    --g_suspended;
    if (g_suspended != 0 || !g_started) return pdFALSE;
    // Woken tasks become selectable before the ticks are replayed. Just those above the current
    // priority call for a switch.
    while (!g_pending_ready.empty()) {
        Task* t = g_pending_ready.front();
        g_pending_ready.pop_front();
        t->in_pending_ready = false;
        ready_add(t);
        if (t->prio > g_current->prio) g_yield_pending = true;
    }
    // The suspension count is 0 by now, so tick_increment really advances instead of counting the
    // tick as pended again. Three missed ticks raise g_tick by 3 and time out the waits due in
    // between in order.
    while (g_pended_ticks > 0) {
        if (tick_increment()) g_yield_pending = true;
        g_pended_ticks--;
    }
    if (g_yield_pending) {
        yield_now();
        return pdTRUE;
    }
    return pdFALSE;
}

BaseType_t xTaskGetSchedulerState(void) {
    kernel_entry();
    if (!g_started) return taskSCHEDULER_NOT_STARTED;
    return g_suspended ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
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

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    kernel_entry();
    return g_current ? g_current->handle : nullptr;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    kernel_entry();
    KASSERT(g_idle != nullptr);
    return g_idle->handle;
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    kernel_entry();
    // The handle is the block's address and is used directly, without a lookup in g_by_handle, so
    // it must point to a block that create_task has filled in.
    TcbBlock* b =
        xTaskToQuery ? reinterpret_cast<TcbBlock*>(xTaskToQuery) : (g_current ? g_current->block : nullptr);
    KASSERT(b != nullptr);
    return b->name;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    kernel_entry();
    return (UBaseType_t)g_all.size();
}

UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask) {
    kernel_entry();
    return task_of(xTask)->prio;
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    kernel_entry();
    Task* t = task_or_null(xTask);
    return t ? state_of(t) : eDeleted;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    kernel_entry();
    return high_water_mark(task_of(xTask));
}

// Lists ready tasks from the highest priority down, then timed waits by expiry, then the rest in
// creation order. An array too small for every task gets nothing and the result is 0. The running
// task's counter lacks its present slice, which switch_to adds later.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* const pxTaskStatusArray, const UBaseType_t uxArraySize,
                                 uint32_t* const pulTotalRunTime) {
    kernel_entry();
    if (uxArraySize < g_all.size()) return 0;
    std::vector<Task*> order;
    for (int p = configMAX_PRIORITIES - 1; p >= 0; p--)
        for (Task* t : g_ready[p]) order.push_back(t);
    for (auto& d : g_delayed) order.push_back(d.second);
    for (Task* t : g_all)
        if (std::find(order.begin(), order.end(), t) == order.end()) order.push_back(t);
    UBaseType_t n = 0;
    for (Task* t : order) {
        TaskStatus_t& s = pxTaskStatusArray[n++];
        s.xHandle = t->handle;
        s.pcTaskName = t->block->name;
        s.xTaskNumber = t->number;
        s.eCurrentState = state_of(t);
        s.uxCurrentPriority = t->prio;
        s.uxBasePriority = t->base_prio;
        s.ulRunTimeCounter = t->run_time;
        s.pxStackBase = t->stack;
        s.pxEndOfStack = t->stack_end;
        s.usStackHighWaterMark = (uint16_t)high_water_mark(t);
    }
    if (pulTotalRunTime) *pulTotalRunTime = sim::cyccnt_peek();
    return n;
}

// An index out of range asserts here, while the getter answers it with nullptr. Slots never set
// read as null, because create_task zeroes the block.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    kernel_entry();
    KASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    TcbBlock* b = xTaskToSet ? reinterpret_cast<TcbBlock*>(xTaskToSet) : task_of(nullptr)->block;
    b->tls[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    kernel_entry();
    if (xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    TcbBlock* b = xTaskToQuery ? reinterpret_cast<TcbBlock*>(xTaskToQuery) : task_of(nullptr)->block;
    return b->tls[xIndex];
}

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    kernel_entry();
    KASSERT(xTaskToNotify != nullptr);
    bool woke = false;
    BaseType_t r = notify(task_of(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                          pulPreviousNotificationValue, &woke);
    if (woke) yield_now();
    return r;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    KASSERT(xTaskToNotify != nullptr);
    bool woke = false;
    BaseType_t r = notify(task_of(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                          pulPreviousNotificationValue, &woke);
    // A handler cannot switch directly: the request is passed back through the flag and kept in
    // g_yield_pending, which the next tick also honours.
    if (woke) note_woken(pxHigherPriorityTaskWoken);
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    kernel_entry();
    return notify_wait(uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue,
                       xTicksToWait);
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    kernel_entry();
    check_isr_priority();
    bool woke = false;
    notify(task_of(xTaskToNotify), uxIndexToNotify, 0, eIncrement, nullptr, &woke);
    if (woke) note_woken(pxHigherPriorityTaskWoken);
}

// Treats the value as a counter and returns it as it was before taking. With 3 stored, the call
// returns 3 and leaves 2, or 0 if xClearCountOnExit is set. A result of 0 means that nothing
// arrived in time.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait) {
    kernel_entry();
    KASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    KASSERT(g_current != nullptr);
    Task* t = g_current;
    UBaseType_t i = uxIndexToWaitOn;
    if (t->nvalue[i] == 0) {
        t->nstate[i] = kWaiting;
        if (xTicksToWait > 0) block_current(xTicksToWait, nullptr);
    }
    uint32_t r = t->nvalue[i];
    if (r != 0) t->nvalue[i] = xClearCountOnExit ? 0 : r - 1;
    t->nstate[i] = kNotWaiting;
    return r;
}

// Drops a pending notification but leaves its value as it is. Fails if none was pending.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    kernel_entry();
    KASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* t = task_of(xTask);
    if (t->nstate[uxIndexToClear] != kReceived) return pdFAIL;
    t->nstate[uxIndexToClear] = kNotWaiting;
    return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear) {
    kernel_entry();
    KASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* t = task_of(xTask);
    // The value before clearing is returned: 0x0F with bits 0x03 cleared returns 0x0F and leaves
    // 0x0C.
    uint32_t r = t->nvalue[uxIndexToClear];
    t->nvalue[uxIndexToClear] &= ~ulBitsToClear;
    return r;
}

// ---- port layer ----
void vPortEnterCritical(void) {
    sim::check_cpu_thread("taskENTER_CRITICAL");
    // Interrupts are masked before the count changes, and masking again in a nested section is
    // harmless.
    sim::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    g_critical_nesting++;
    // The thread-mode section is not for handlers; they use the FromISR form.
    if (g_critical_nesting == 1) KASSERT(!in_isr());
}

void vPortExitCritical(void) {
    sim::check_cpu_thread("taskEXIT_CRITICAL");
    KASSERT(g_critical_nesting > 0);
    // Only the outermost exit unmasks, after which a switch or interrupt held back by the section
    // gets its chance.
    if (--g_critical_nesting == 0) {
        sim::set_basepri_raw(0);
        sim::preempt_point(true);
    }
}

// Returns the previous mask for vPortClearInterruptMaskFromISR to restore, so these sections nest
// without a counter as long as each passes back its own value.
uint32_t ulPortSetInterruptMaskFromISR(void) {
    sim::check_cpu_thread("taskENTER_CRITICAL_FROM_ISR");
    uint32_t old = sim::basepri();
    sim::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return old;
}

void vPortClearInterruptMaskFromISR(uint32_t ulNewMaskValue) {
    sim::check_cpu_thread("taskEXIT_CRITICAL_FROM_ISR");
    sim::set_basepri_raw((uint8_t)ulNewMaskValue);
    sim::preempt_point(true);
}

void vPortRaiseBASEPRI(void) {
    sim::check_cpu_thread("portDISABLE_INTERRUPTS");
    sim::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    sim::check_cpu_thread("portENABLE_INTERRUPTS");
    sim::set_basepri_raw((uint8_t)ulNewMaskValue);
    sim::preempt_point(true);
}

void vPortYield(void) {
    sim::check_cpu_thread("portYIELD");
    // A task yields to its equals; a handler's yield only lets a higher priority in and does not
    // cost the interrupted task its turn.
    g_rotate = !in_isr();
    sim::pend(sim::kExcPendSV);
    sim::preempt_point(false);
}

void xPortSysTickHandler(void) {
    if (tick_increment()) sim::pend(sim::kExcPendSV);
}

uint32_t ulPortGetRunTimeCounterValue(void) {
    return sim::cyccnt_peek();
}

}  // extern "C"

// ============================================================================ test controls
namespace kern {
namespace {
struct BodyCtx {
    std::function<void()> body;
};
// sim_end_scheduler does not return, so the task function never does either, which thread_main
// would treat as an error.
void body_main(void* p) {
    static_cast<BodyCtx*>(p)->body();
    sim_end_scheduler();
}
}  // namespace
}  // namespace kern

// Runs `body` as a task in a scheduler of its own and returns when that scheduler has ended. The
// stack, block and context belong to this function; they can be freed after vTaskStartScheduler
// because every task's thread has been joined by then.
void sim_run_in_task(std::function<void()> body, SimTaskOptions options) {
    auto* ctx = new BodyCtx{std::move(body)};
    auto* tcb = new StaticTask_t;
    auto* stack = new StackType_t[options.stack_words];
    xTaskCreateStatic(body_main, options.name, options.stack_words, ctx, options.priority, stack, tcb);
    vTaskStartScheduler();
    delete[] stack;
    delete tcb;
    delete ctx;
}

// Ends the other tasks first, then resets the scheduler and retires the calling task, whose thread
// leaves in handover. g_tick is not reset here, so a later run counts on unless
// sim_set_initial_tick is called.
void sim_end_scheduler() {
    sim::check_cpu_thread("sim_end_scheduler");
    KASSERT(g_started);
    Task* self = g_current;
    // no heap-owning locals here: this frame is left by longjmp
    for (;;) {
        Task* t = nullptr;
        // The search starts over for each task, since forget erases from g_all and would
        // invalidate a running iterator.
        for (Task* x : g_all)
            if (x != self) {
                t = x;
                break;
            }
        if (!t) break;
        remove_everywhere(t);
        forget(t);
        kill_parked(t);
    }
    remove_everywhere(self);
    forget(self);
    for (auto& l : g_ready) l.clear();
    g_pending_ready.clear();
    g_delayed.clear();
    sim::reset_exceptions();
    timer_reset();
    g_started = false;
    g_suspended = 0;
    g_pended_ticks = 0;
    g_yield_pending = false;
    g_rotate = false;
    g_critical_nesting = 0;
    trace(SIM_TRACE_SWITCH, 0, &g_main);
    self->dying = true;
    // Added only after the others are gone: kill_parked reaps the whole list, and this thread
    // would otherwise try to join itself. The main thread releases the record when it wakes.
    g_zombies.push_back(self);
    g_current = &g_main;
    handover(self, &g_main);
    __builtin_unreachable();
}

void sim_set_time_mode(SimTimeMode mode) {
    sim::set_time_mode(mode);
    g_mode_explicit = true;
}

// Lets a test start close to the wrap: from 0xFFFFFFF0, with a 32-bit tick, xTaskGetTickCount
// reads 0 after 16 ticks and the overflow count becomes 1.
void sim_set_initial_tick(TickType_t tick) {
    KASSERT(!g_started);
    g_tick = tick;
}

void sim_advance_time_ns(uint64_t ns) {
    sim::check_cpu_thread("sim_advance_time_ns");
    sim::spin_reset();
    uint64_t target = sim::now_ns() + ns;
    while (sim::now_ns() < target) {
        if (sim::time_mode() == SIM_TIME_VIRTUAL) {
            // Stops at each event on the way so that it is handled at its own time: with the
            // target at 5000 and an event at 3000, time goes to 3000, then to 5000.
            sim::jump_to(std::min(target, sim::next_event_ns()));
        } else {
            uint64_t left = target - sim::now_ns();
            // Sleeps at most 1 ms at a time, so that preemption is served in between. With 250000
            // ns left it sleeps 251 us, rounded up so as not to spin on a zero sleep.
            usleep((useconds_t)std::min<uint64_t>(left / 1000 + 1, 1000));
        }
        sim::preempt_point(false);
    }
}

void sim_task_set_run_time_counter(TaskHandle_t task, uint32_t value) {
    Task* t = task_of(task);
    t->run_time = value;
    // Restarts the running task's slice, so that the cycles before this call are not added to the
    // new value at the next switch.
    if (t == g_current) t->switched_in_at = sim::cyccnt_peek();
}

void sim_task_set_stack_high_water_mark(TaskHandle_t task, UBaseType_t words) {
    Task* t = task_of(task);
    t->wm_override = true;
    t->wm_value = words;
}

// Affects tasks created afterwards; 0 brings back the default size.
void sim_set_task_host_stack_size(size_t bytes) {
    g_host_stack = bytes;
}

void sim_trace_start(bool interrupts) {
    g_trace.clear();
    g_tracing = true;
    g_trace_isr = interrupts;
}

// The entries stay readable until the next sim_trace_start clears them.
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

// One line per entry: time in ns, tick, kind, exception number and task name, for example "2000000
// 2 switch 0 worker". Switches carry exception number 0.
std::string sim_trace_text() {
    std::string s;
    char line[160];
    for (auto& e : g_trace) {
        const char* k = e.kind == SIM_TRACE_SWITCH      ? "switch"
                        : e.kind == SIM_TRACE_ISR_ENTER ? "isr-enter"
                                                        : "isr-exit";
        snprintf(line, sizeof line, "%llu %u %s %u %s\n", (unsigned long long)e.time_ns, (unsigned)e.tick, k,
                 e.exception, e.name.c_str());
        s += line;
    }
    return s;
}
