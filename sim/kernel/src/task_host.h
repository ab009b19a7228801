// The host side of a task record: its host stack, the same in both hand-over back ends, and the
// back end's own record, chosen by the build (TOVI_SIM_TASK_THREADS, set by CMake; see handover.h).
// A debugger reads both: README.md of this folder describes the layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(TOVI_SIM_TASK_THREADS)
#include <pthread.h>
#include <semaphore.h>
#include <setjmp.h>
#endif

namespace kern {

// One mapping below 4 GB (firmware code takes its locals' addresses for the chip's 32-bit ones).
// Its low end up to `limit` is a guard (PROT_NONE): a task that runs into it has overflowed its
// budget, the given stack scaled to the host with an allowance (task_stacks.cpp). The task's frames
// begin at `entry_sp`; the mapping reads zero until written, so the deepest non-zero word tells the
// depth the task has used.
struct HostStack {
    char* map = nullptr;  // the mapping's low end
    size_t map_bytes = 0;
    char* limit = nullptr;     // the lowest usable byte; the guard lies below
    char* top = nullptr;       // the mapping's high end
    char* entry_sp = nullptr;  // where the task's frames begin (nullptr until it first ran)
    char* deepest = nullptr;   // the deepest byte found written so far
    size_t budget = 0;         // bytes from entry_sp down to the guard
    unsigned valgrind_id = 0;  // the stack as registered with valgrind
};

#if defined(TOVI_SIM_TASK_THREADS)
// Host threads: each task waits on a semaphore of its own for the CPU.
struct TaskHost {
    pthread_t thread{};
    sem_t wake;  // posted when the task gets the CPU or must leave
    bool has_host_thread = false;
    bool must_exit = false;  // deleted by another task or at the scheduler's end: leave at the next wake
    jmp_buf exit_jmp;        // where the host thread leaves its task
};
#else
// Contexts: a parked task is its saved stack pointer. At `sp` lie its callee-saved registers and
// the address it resumes at (x86-64: r15 r14 r13 r12 rbx rbp, then the return address; i386: edi
// esi ebx ebp, then the return address), as task_host_contexts.cpp's switch pushed them.
struct TaskHost {
    void* sp = nullptr;  // nullptr while the task runs
};
#endif

}  // namespace kern
