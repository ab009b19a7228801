// The hand-over of the simulated CPU between tasks: one small interface, with one back end per
// build (CMake compiles one of them):
//   task_host_contexts.cpp  every task a context on the thread that started the scheduler, switched
//                           with no system call (the default);
//   task_host_threads.cpp   every task a host thread of its own, passing one run token (the
//                           sanitizer builds, which follow one stack per host thread, and
//                           TOVI_SIM_TASK_THREADS=ON).
// Both run a task's code on its host stack (task_stacks.cpp), so what a task uses of it, its guard
// and its figures are the same in both.
#pragma once

#include <stddef.h>

namespace kern {

struct Task;

// Start: gives a new task its host stack and makes its first hand-over enter its function.
void handover_start(Task* t);
// Switch to: hands the CPU from `from` (the caller) to `to`; `from` is parked until the CPU is
// handed back to it, then this returns. A dying `from` (retire) never returns.
void handover(Task* from, Task* to);
// End a parked task: it never runs again, and its host side is released.
void kill_parked(Task* t);
// The calling task ends once it has handed the CPU over; its record is released by the next task.
void retire(Task* t);
// Releases the records of the tasks that have ended: each back end's own host side, then
// free_task_record.
void reap_zombies();
// What both back ends release of an ended task once its host side is gone (scheduler.cpp): its host
// stack, the stack and block the kernel allocated for it, and the record.
void free_task_record(Task* t);
Task* main_record();  // the thread that started the scheduler
bool tasks_are_host_threads();

// ---- host stacks (task_stacks.cpp) ----
// Host stack size of tasks created from now on, in place of their budget (0: the budget).
void set_host_stack_size(size_t bytes);
size_t host_stack_size_override();
void host_stack_map(Task* t);
// Called first thing on the task's own stack: `sp` is where its function's frames begin; the guard
// is moved up to the task's budget below it.
void host_stack_entered(Task* t, void* sp);
void host_stack_unmap(Task* t);
// Bytes of the host stack the task's code has used at most (0 before it first ran).
size_t host_stack_used(Task* t);
// Free words of the task's given stack, as the chip would report them, from the host stack's use.
uint32_t host_stack_free_words(Task* t);
// The task whose host-stack guard holds `addr`, or nullptr.
Task* host_stack_guard_owner(const void* addr);

}  // namespace kern
