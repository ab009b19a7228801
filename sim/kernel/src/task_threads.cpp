// The host side of tasks and the hand-over of the simulated CPU between them. Exactly one task
// runs at a time, so tasks are contexts on the host thread that started the scheduler, each on a
// host stack of its own: handing the CPU over saves one context and resumes the next, with no
// system call on the way but the signal mask's (a hand-over between host threads costs a wake-up
// through the host's scheduler, several microseconds, thousands of times a simulated second on a
// busy link).
//
// Under the sanitizers, which follow a host thread's one stack, each task owns a host thread and a
// semaphore of its own instead: handing the CPU over posts the next task's semaphore and then
// waits on one's own, so no lock is shared by the threads and the semaphores order every access to
// the kernel's state. Defining TOVI_SIM_TASK_THREADS chooses them too (a debugger then lists the
// tasks as threads).
//
// A task's host stack is where its locals live, and firmware code treats their addresses as the
// chip's 32-bit ones (DMA descriptors, "%p", a thread's stack address). glibc maps thread stacks
// high in a 64-bit process, so the kernel maps each task's stack below 4 GB itself.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include "kernel_internal.h"

#if !defined(TOVI_SIM_TASK_THREADS)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVI_SIM_TASK_THREADS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVI_SIM_TASK_THREADS 1
#endif
#endif
#endif

namespace kern {

void* map_low_stack(size_t bytes);

namespace {

Task g_main;  // the thread that started the scheduler, parked while tasks run
std::vector<Task*> g_zombies;
size_t g_host_stack = 0;

size_t host_stack_size() {
    if (g_host_stack) return g_host_stack;
#if defined(__SANITIZE_ADDRESS__)
    return 2u << 20;
#else
    return 512u << 10;
#endif
}

void map_host_stack(Task* t) {
    t->host_stack_bytes = host_stack_size();
    t->host_stack = map_low_stack(t->host_stack_bytes);
    if (!t->host_stack) {
        sim_fatal("cannot map a host stack below 4 GB for task \"%s\" (%zu bytes)", t->block->name,
                  t->host_stack_bytes);
    }
}

#if defined(TOVI_SIM_TASK_THREADS)
void wait_for_cpu(Task* self) {
    // A short spin first: in a hand-over back and forth the CPU usually returns within
    // microseconds, and waking a sleeping thread costs several.
    bool got = false;
    for (int i = 0; i < 300 && !got; i++) {
        got = sem_trywait(&self->wake) == 0;
        if (!got) __builtin_ia32_pause();
    }
    while (!got) got = sem_wait(&self->wake) == 0;
    if (self->must_exit) longjmp(self->exit_jmp, 1);
    sim::set_cpu_thread(pthread_self());
    sim::real_clock_resume();
    reap_zombies();
}

void* thread_main(void* arg) {
    Task* volatile t = static_cast<Task*>(arg);
    if (setjmp(t->exit_jmp) == 0) {
        wait_for_cpu(t);
        t->fn(t->param);
        // A task function must never return (the port traps it the same way).
        KASSERT(!"a task function returned");
    }
    return nullptr;
}
#else
Task* g_entering = nullptr;  // the task a hand-over resumes, for its first entry

void on_cpu_again() {
    sim::set_cpu_thread(pthread_self());
    reap_zombies();
}

void task_entry() {
    Task* t = g_entering;
    on_cpu_again();
    t->fn(t->param);
    // A task function must never return (the port traps it the same way).
    KASSERT(!"a task function returned");
}
#endif

__attribute__((constructor)) void init_main_record() {
#if defined(TOVI_SIM_TASK_THREADS)
    sem_init(&g_main.wake, 0, 0);
#endif
    g_main.is_main = true;
}

}  // namespace

Task* main_record() {
    return &g_main;
}

void set_host_stack_size(size_t bytes) {
    g_host_stack = bytes;
}

bool tasks_are_host_threads() {
#if defined(TOVI_SIM_TASK_THREADS)
    return true;
#else
    return false;
#endif
}

void* map_low_stack(size_t bytes) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(MAP_32BIT)
    flags |= MAP_32BIT;
#endif
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) + bytes > 0x100000000ull) {
        munmap(p, bytes);
        return nullptr;
    }
    return p;
}

void reap_zombies() {
    while (!g_zombies.empty()) {
        Task* z = g_zombies.back();
        g_zombies.pop_back();
#if defined(TOVI_SIM_TASK_THREADS)
        if (z->has_thread) pthread_join(z->thread, nullptr);
        sem_destroy(&z->wake);
#endif
        if (z->host_stack) munmap(z->host_stack, z->host_stack_bytes);
        if (z->dynamic) {
            vPortFree(z->stack);
            vPortFree(z->block);
        }
        delete z;
    }
}

#if defined(TOVI_SIM_TASK_THREADS)
void handover(Task* from, Task* to) {
    sim::real_clock_pause();  // the host's switch is no time of the firmware's
    sem_post(&to->wake);
    if (from->dying) longjmp(from->exit_jmp, 1);
    wait_for_cpu(from);
}

void start_thread(Task* t) {
    sem_init(&t->wake, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    map_host_stack(t);
    pthread_attr_setstack(&attr, t->host_stack, t->host_stack_bytes);
    // Task threads never take host signals: the program's main handles them on its own thread,
    // outside any firmware context.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int rc = pthread_create(&t->thread, &attr, thread_main, t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) sim_fatal("cannot create the host thread of task \"%s\" (error %d)", t->block->name, rc);
    t->has_thread = true;
}

void kill_parked(Task* t) {
    t->must_exit = true;
    sem_post(&t->wake);
    g_zombies.push_back(t);
    reap_zombies();
}
#else
// A dying task never resumes: the task it hands over to releases its stack (reap_zombies).
void handover(Task* from, Task* to) {
    g_entering = to;
    if (from->dying) {
        setcontext(&to->context);
        sim_fatal("cannot resume task \"%s\"", to->is_main ? "(main)" : to->block->name);
    }
    if (swapcontext(&from->context, &to->context) != 0)
        sim_fatal("cannot resume task \"%s\"", to->is_main ? "(main)" : to->block->name);
    on_cpu_again();
}

void start_thread(Task* t) {
    map_host_stack(t);
    if (getcontext(&t->context) != 0) sim_fatal("cannot make the context of task \"%s\"", t->block->name);
    t->context.uc_stack.ss_sp = t->host_stack;
    t->context.uc_stack.ss_size = t->host_stack_bytes;
    t->context.uc_link = nullptr;
    makecontext(&t->context, task_entry, 0);
}

// A parked task is only its saved context: releasing its stack ends it.
void kill_parked(Task* t) {
    g_zombies.push_back(t);
    reap_zombies();
}
#endif

void retire(Task* t) {
    t->dying = true;
    g_zombies.push_back(t);
}

}  // namespace kern
