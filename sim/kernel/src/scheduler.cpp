// The scheduler of the host kernel: fixed-priority preemption over ready lists, each choice taking
// the next task in turn at the highest ready priority (round robin among equals at every switch,
// as FreeRTOS's lists do, and so at the tick); blocking and waking; task creation, deletion and suspension; the
// scheduler's start, its suspension and its end; the idle task.
#include <string.h>

#include <algorithm>

#include "cmsis_core.h"
#include "kernel_internal.h"
#include "task.h"

namespace kern {

Task* g_current = nullptr;
bool g_started = false;
uint64_t g_tick = 0;
UBaseType_t g_suspended = 0;
ReadyList g_ready[configMAX_PRIORITIES];
std::deque<Task*> g_pending_ready;
std::multimap<uint64_t, Task*> g_delayed;
std::multimap<uint64_t, Task*> g_wall_held;
std::vector<Task*> g_all;
Task* g_idle = nullptr;
Task* g_timer = nullptr;
UBaseType_t g_pended_ticks = 0;
bool g_yield_pending = false;
bool g_rotate = false;
UBaseType_t g_critical_nesting = 0;

namespace {

constexpr uint32_t kMagic = 0x7A5C0DE5u;

std::unordered_map<const void*, Task*> g_by_handle;
UBaseType_t g_task_number = 0;

// ---- ready and wait lists ----
void ready_add(Task* t) {
    t->state = State::Ready;
    t->in_ready = true;
    t->ready_it = g_ready[t->prio].insert_end(t);
}

void ready_remove(Task* t) {
    if (!t->in_ready) return;
    g_ready[t->prio].remove(t->ready_it);
    t->in_ready = false;
}

void pending_remove(Task* t) {
    if (!t->in_pending_ready) return;
    g_pending_ready.erase(std::find(g_pending_ready.begin(), g_pending_ready.end(), t));
    t->in_pending_ready = false;
}

void delayed_remove(Task* t) {
    if (t->in_delayed) g_delayed.erase(t->delayed_it);
    if (t->wall_held) g_wall_held.erase(t->delayed_it);
    t->in_delayed = false;
    t->wall_held = false;
}

void wait_remove(Task* t) {
    if (!t->wait_list) return;
    t->wait_list->tasks.erase(t->wait_it);
    t->wait_list = nullptr;
}

void wait_insert(WaitList* wl, Task* t, bool by_priority) {
    auto it = wl->tasks.end();
    if (by_priority) {
        it = std::find_if(wl->tasks.begin(), wl->tasks.end(), [t](Task* x) { return x->prio < t->prio; });
    }
    t->wait_it = wl->tasks.insert(it, t);
    t->wait_list = wl;
}

// ---- switching ----
// PendSV in thread mode, as FreeRTOS's switch: with the scheduler suspended the switch waits for
// the outer resume (which then yields); otherwise the next task in turn runs.
void context_switch() {
    if (!g_started) return;
    if (g_suspended) {
        g_yield_pending = true;
        return;
    }
    g_yield_pending = false;
    release_wall_held();
    Task* cur = g_current;
    Task* next = select_next();
    if (next && next != cur) switch_to(next);
}

void pendsv_hook() {
    g_rotate = false;
    context_switch();
}

void isr_enter_hook(unsigned exc) {
    trace(SIM_TRACE_ISR_ENTER, exc, g_current);
}
void isr_exit_hook(unsigned exc) {
    trace(SIM_TRACE_ISR_EXIT, exc, g_current);
}

const sim::KernelHooks kHooks = {pendsv_hook, isr_enter_hook, isr_exit_hook};
__attribute__((constructor)) void install_hooks() {
    sim::set_kernel_hooks(&kHooks);
}

void forget(Task* t) {
    queue_forget_task(t);
    g_by_handle.erase(t->handle);
    g_all.erase(std::find(g_all.begin(), g_all.end(), t));
    if (t == g_idle) g_idle = nullptr;
    if (t == g_timer) g_timer = nullptr;
}

// ---- the idle task ----
void idle_main(void*) {
    for (;;) {
        kernel_entry();
        if (g_ready[tskIDLE_PRIORITY].size() > 1) {
            sim::pend(sim::kExcPendSV);
            sim::preempt_point(false);
            continue;
        }
        step_idle_ticks();
        const bool suppressed = suppress_idle_ticks();
        sim::idle_wait(!g_delayed.empty() || !g_wall_held.empty());
        if (suppressed) resume_idle_ticks();
    }
}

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
    t->stack_end =
        reinterpret_cast<StackType_t*>(reinterpret_cast<uintptr_t>(&stack[words - 1]) & ~(uintptr_t)7);
    t->number = ++g_task_number;
    t->dynamic = dynamic;
    for (uint32_t i = 0; i < words; i++) stack[i] = kStackFill;
    handover_start(t);
    g_by_handle[tcb] = t;
    g_all.push_back(t);
    ready_add(t);
    TaskHandle_t h = t->handle;  // the new task may run, end and be reaped inside yield_now
    if (!g_started) {
        if (!g_current || g_current->prio <= t->prio) g_current = t;
    } else if (t->prio > g_current->prio) {
        yield_now();
    }
    return h;
}

}  // namespace

// ============================================================================ shared helpers
void free_task_record(Task* t) {
    host_stack_unmap(t);
    if (t->dynamic) {
        vPortFree(t->stack);
        vPortFree(t->block);
    }
    delete t;
}

TaskHandle_t timer_task_handle() {
    return g_timer ? g_timer->handle : nullptr;
}

void assert_failed(const char* file, int line, const char* what) {
    vAssertCalled(file, (unsigned)line);
    sim_fatal("kernel assertion returned (%s)", what);
}

bool in_isr() {
    return sim::ipsr() != 0;
}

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

Task* select_next() {
    for (int p = configMAX_PRIORITIES - 1; p >= 0; p--)
        if (!g_ready[p].empty()) return g_ready[p].next();
    return nullptr;
}

void switch_to(Task* next) {
    Task* prev = g_current;
    uint32_t now = sim::cyccnt_peek();
    if (prev && !prev->is_main) prev->run_time += now - prev->switched_in_at;
    next->switched_in_at = now;
    g_current = next;
    trace(SIM_TRACE_SWITCH, 0, next);
    sim::spin_reset();
    handover(prev, next);
}

void remove_everywhere(Task* t) {
    ready_remove(t);
    pending_remove(t);
    delayed_remove(t);
    wait_remove(t);
    stream_forget_task(t);
}

bool unblock(Task* t, bool timed_out) {
    delayed_remove(t);
    wait_remove(t);
    t->timed_out = timed_out;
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

bool block_current(TickType_t ticks, WaitList* wl, bool by_priority) {
    KASSERT(ticks != 0);
    KASSERT(g_started);         // no blocking before the scheduler runs
    KASSERT(!in_isr());         // no blocking in a handler
    KASSERT(g_suspended == 0);  // no blocking while the scheduler is suspended
    KASSERT(g_critical_nesting == 0 && !sim::primask() && sim::basepri() == 0);  // nor masked
    Task* t = g_current;
    ready_remove(t);
    t->state = State::Blocked;
    t->timed_out = false;
    if (ticks != portMAX_DELAY) {
        // In real time a clock behind the wall clock may catch up meanwhile, and the wait's ticks
        // then pass sooner by the wall clock; so may ticks that run behind the clock (a late host
        // left them due at once). The wait notes when its time has passed by the wall clock (the
        // rest of the tick it began in, and a whole tick for each of the others) and, at its tick,
        // waits on for whatever is left of that (wall_time_passed).
        t->wait_wall_due_ns = sim::clock_catches_up() ? wall_time_due(ticks) : 0;
        t->delayed_it = g_delayed.emplace(g_tick + ticks, t);
        t->in_delayed = true;
    }
    if (wl) wait_insert(wl, t, by_priority);
    Task* next = select_next();
    KASSERT(next != nullptr);
    g_yield_pending = false;
    switch_to(next);
    return t->timed_out;
}

void yield_now() {
    if (!g_started) return;
    sim::pend(sim::kExcPendSV);
    sim::preempt_point(false);
}

void note_woken(BaseType_t* woken) {
    if (woken) *woken = pdTRUE;
    g_yield_pending = true;
}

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

void end_scheduler() {
    // Nothing is taken from here on: freeing a task's memory passes the heap's lock, whose
    // preemption points would otherwise run a handler that wakes a task already forgotten.
    sim::mask_all_raw();
    Task* self = g_current;
    // no heap-owning locals here: this frame is left by longjmp
    for (;;) {
        Task* t = nullptr;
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
    g_wall_held.clear();
    sim::reset_exceptions();  // every line disabled: nothing is taken from here on either
    timer_reset();
    g_started = false;
    g_suspended = 0;
    g_pended_ticks = 0;
    g_yield_pending = false;
    g_rotate = false;
    g_critical_nesting = 0;
    Task* main = main_record();
    trace(SIM_TRACE_SWITCH, 0, main);
    retire(self);
    g_current = main;
    handover(self, main);
    __builtin_unreachable();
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
    if (t != g_current || !g_started) {
        if (t == g_current) g_current = select_next();
        kill_parked(t);
        return;
    }
    KASSERT(g_suspended == 0);
    KASSERT(!in_isr());
    retire(t);
    Task* next = select_next();
    switch_to(next);  // does not return
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    kernel_entry();
    Task* t = task_of(xTaskToSuspend);
    remove_everywhere(t);
    t->state = State::Suspended;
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

void vTaskStartScheduler(void) {
    KASSERT(!g_started);
    kernel_entry();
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
    g_started = true;
    sim::port_start_timers();
    sim::set_cpu_thread(pthread_self());
    // As FreeRTOS starts: the task chosen at creation runs first, the lists' cursors untouched.
    Task* first = g_current;
    first->switched_in_at = sim::cyccnt_peek();
    trace(SIM_TRACE_SWITCH, 0, first);
    g_current = first;
    handover(main_record(), first);
    // The scheduler was ended (sim_end_scheduler): every task is gone.
    reap_zombies();
    g_current = nullptr;
}

void vTaskSuspendAll(void) {
    kernel_entry();
    ++g_suspended;
}

// What the last resume of a running scheduler does besides the count: kept out of line, so the
// resume of a nested suspension (and every one before the scheduler starts, as the heap's) costs
// its preemption point and the count.
static __attribute__((noinline)) BaseType_t resume_all_scheduler() {
    while (!g_pending_ready.empty()) {
        Task* t = g_pending_ready.front();
        g_pending_ready.pop_front();
        t->in_pending_ready = false;
        ready_add(t);
        if (t->prio > g_current->prio) g_yield_pending = true;
    }
    if (run_pended_ticks()) g_yield_pending = true;
    if (g_yield_pending) {
        yield_now();
        return pdTRUE;
    }
    return pdFALSE;
}

static inline __attribute__((always_inline)) BaseType_t resume_all_after_entry() {
    sim::spin_reset();
    KASSERT(g_suspended > 0);
    if (--g_suspended != 0 || !g_started) return pdFALSE;
    return resume_all_scheduler();
}

static __attribute__((noinline)) BaseType_t resume_all_slow_entry() {
    sim::preempt_point_slow();
    return resume_all_after_entry();
}

// kernel_entry() and the rest, the slow path's call out of the fast path's way.
BaseType_t xTaskResumeAll(void) {
    if (__builtin_expect(!sim::preempt_point_fast(true), 0)) return resume_all_slow_entry();
    return resume_all_after_entry();
}

BaseType_t xTaskGetSchedulerState(void) {
    kernel_entry();
    if (!g_started) return taskSCHEDULER_NOT_STARTED;
    return g_suspended ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    kernel_entry();
    return g_current ? g_current->handle : nullptr;
}

}  // extern "C"
