// The hand-over between host threads: every task owns a host thread, running on the task's host
// stack (task_stacks.cpp), and a semaphore of its own. Handing the CPU over posts the next task's
// semaphore and then waits on one's own, so no lock is shared by the threads and the semaphores
// order every access to the kernel's state. The sanitizers, which follow one stack per host thread,
// need this form, and a debugger lists every task as a thread named after it; it costs a wake-up
// through the host's scheduler per switch (task_host_contexts.cpp is the default).
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include "kernel_internal.h"

namespace kern {
namespace {

Task g_main;  // the thread that started the scheduler, parked while tasks run
std::vector<Task*> g_zombies;

// More than one host CPU to run on: with one (a fuzz campaign pinned to a core), the thread that
// would hand the CPU back cannot run while this one spins, and every spin is lost whole.
bool may_spin() {
    static const bool more = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    }();
    return more;
}

void wait_for_cpu(Task* self) {
    // A short spin first: in a hand-over back and forth the CPU usually returns within
    // microseconds, and waking a sleeping thread costs several.
    bool got = false;
    for (int i = may_spin() ? 0 : 300; i < 300 && !got; i++) {
        got = sem_trywait(&self->host.wake) == 0;
        if (!got) __builtin_ia32_pause();
    }
    while (!got) got = sem_wait(&self->host.wake) == 0;
    if (self->host.must_exit) longjmp(self->host.exit_jmp, 1);
    sim::set_cpu_thread(pthread_self());
    sim::real_clock_resume();
    reap_zombies();
}

// The host's thread names hold 15 characters.
void name_thread(const char* name) {
    char n[16];
    strncpy(n, name, sizeof n - 1);
    n[sizeof n - 1] = 0;
    pthread_setname_np(pthread_self(), n);
}

void* thread_main(void* arg) {
    Task* volatile t = static_cast<Task*>(arg);
    name_thread(t->block->name);
    if (setjmp(t->host.exit_jmp) == 0) {
        wait_for_cpu(t);
        host_stack_entered(t, __builtin_frame_address(0));
        sim::host_faults_arm_thread();
        t->fn(t->param);
        // A task function must never return (the port traps it the same way).
        KASSERT(!"a task function returned");
    }
    return nullptr;
}

__attribute__((constructor)) void init_main_record() {
    sem_init(&g_main.host.wake, 0, 0);
    g_main.is_main = true;
}

}  // namespace

Task* main_record() {
    return &g_main;
}

bool tasks_are_host_threads() {
    return true;
}

void reap_zombies() {
    while (!g_zombies.empty()) {
        Task* z = g_zombies.back();
        g_zombies.pop_back();
        if (z->host.has_host_thread) pthread_join(z->host.thread, nullptr);
        sem_destroy(&z->host.wake);
        free_task_record(z);
    }
}

void handover(Task* from, Task* to) {
    sim::real_clock_pause();  // the host's switch is no time of the firmware's
    sim::points_hand_over();
    sem_post(&to->host.wake);
    if (from->dying) longjmp(from->host.exit_jmp, 1);
    wait_for_cpu(from);
}

void handover_start(Task* t) {
    sem_init(&t->host.wake, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    host_stack_map(t);
    pthread_attr_setstack(&attr, t->host_stack.limit, (size_t)(t->host_stack.top - t->host_stack.limit));
    // Task threads take no host signals but the faults of their own code: the program's main
    // handles the rest on its own thread, outside any firmware context.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int rc = pthread_create(&t->host.thread, &attr, thread_main, t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) sim_fatal("cannot create the host thread of task \"%s\" (error %d)", t->block->name, rc);
    t->host.has_host_thread = true;
}

void kill_parked(Task* t) {
    t->host.must_exit = true;
    sem_post(&t->host.wake);
    g_zombies.push_back(t);
    reap_zombies();
}

void retire(Task* t) {
    t->dying = true;
    g_zombies.push_back(t);
}

}  // namespace kern
