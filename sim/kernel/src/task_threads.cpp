// The host threads of tasks and the hand-over of the simulated CPU between them. Every task owns a
// host thread and a semaphore of its own; exactly one of these threads runs at a time. Handing the
// CPU over posts the next task's semaphore and then waits on one's own, so no lock is shared by
// the threads: the semaphores order every access to the kernel's state.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include "kernel_internal.h"

namespace kern {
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

__attribute__((constructor)) void init_main_record() {
    sem_init(&g_main.wake, 0, 0);
    g_main.is_main = true;
}

}  // namespace

Task* main_record() {
    return &g_main;
}

void set_host_stack_size(size_t bytes) {
    g_host_stack = bytes;
}

void reap_zombies() {
    while (!g_zombies.empty()) {
        Task* z = g_zombies.back();
        g_zombies.pop_back();
        if (z->has_thread) pthread_join(z->thread, nullptr);
        sem_destroy(&z->wake);
        if (z->dynamic) {
            vPortFree(z->stack);
            vPortFree(z->block);
        }
        delete z;
    }
}

void handover(Task* from, Task* to) {
    sem_post(&to->wake);
    if (from->dying) longjmp(from->exit_jmp, 1);
    wait_for_cpu(from);
}

void start_thread(Task* t) {
    sem_init(&t->wake, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, host_stack_size());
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

void retire(Task* t) {
    t->dying = true;
    g_zombies.push_back(t);
}

}  // namespace kern
