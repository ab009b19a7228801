// The hand-over between task contexts: exactly one task runs at a time, so every task is a context
// on the host thread that started the scheduler, on a host stack of its own (task_stacks.cpp).
// Handing the CPU over pushes the callee-saved registers on the running task's stack, keeps its
// stack pointer, loads the next task's and pops its registers: a few instructions and no system
// call (the signal mask is the thread's, set once; glibc's swapcontext would set it on every
// switch). A hand-over between host threads costs a wake-up through the host's scheduler, several
// microseconds, thousands of times a simulated second on a busy link (task_host_threads.cpp keeps
// that form for the sanitizers).
//
// A new task's stack is laid out as if it had been switched away from just before entering
// task_entry: zeroed registers and task_entry as the resume address, with a null return address
// above it where a backtrace ends.
#include "kernel_internal.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "the context switch is written for x86-64 and i386"
#endif

// Saves the callee-saved registers on the current stack and its stack pointer in *save, then
// resumes the context whose stack pointer is `load`.
extern "C" void tovi_sim_context_switch(void** save, void* load);

#if defined(__x86_64__)
asm(R"(
    .pushsection .text
    .globl tovi_sim_context_switch
    .type tovi_sim_context_switch, @function
tovi_sim_context_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size tovi_sim_context_switch, .-tovi_sim_context_switch
    .popsection
)");
constexpr unsigned kSavedRegisters = 6;
#else
asm(R"(
    .pushsection .text
    .globl tovi_sim_context_switch
    .type tovi_sim_context_switch, @function
tovi_sim_context_switch:
    movl 4(%esp), %eax
    movl 8(%esp), %edx
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, (%eax)
    movl %edx, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size tovi_sim_context_switch, .-tovi_sim_context_switch
    .popsection
)");
constexpr unsigned kSavedRegisters = 4;
#endif

namespace kern {
namespace {

Task g_main;  // the thread that started the scheduler, parked while tasks run
std::vector<Task*> g_zombies;
Task* g_entering = nullptr;  // the task a hand-over resumes, for its first entry

[[noreturn]] void task_entry() {
    Task* t = g_entering;
    host_stack_entered(t, __builtin_frame_address(0));
    reap_zombies();
    t->fn(t->param);
    // A task function must never return (the port traps it the same way).
    KASSERT(!"a task function returned");
    __builtin_unreachable();
}

__attribute__((constructor)) void init_main_record() {
    g_main.is_main = true;
}

}  // namespace

Task* main_record() {
    return &g_main;
}

bool tasks_are_host_threads() {
    return false;
}

void reap_zombies() {
    while (!g_zombies.empty()) {
        Task* z = g_zombies.back();
        g_zombies.pop_back();
        free_task_record(z);
    }
}

// A dying task never resumes: the task it hands over to releases its stack (reap_zombies).
void handover(Task* from, Task* to) {
    g_entering = to;
    void* load = to->host.sp;
    to->host.sp = nullptr;
    if (from->dying) {
        void* discard;
        tovi_sim_context_switch(&discard, load);
        __builtin_unreachable();
    }
    tovi_sim_context_switch(&from->host.sp, load);
    reap_zombies();
}

void handover_start(Task* t) {
    host_stack_map(t);
    // The resume address sits where a call would have left it for task_entry's frame: the stack
    // 16-byte aligned just above it.
    uintptr_t top = reinterpret_cast<uintptr_t>(t->host_stack.top) & ~(uintptr_t)15;
    uintptr_t* slot = reinterpret_cast<uintptr_t*>(top) - 1;
    *slot-- = 0;  // task_entry's return address: none
    *slot = reinterpret_cast<uintptr_t>(&task_entry);
    slot -= kSavedRegisters;
    for (unsigned i = 0; i < kSavedRegisters; i++) slot[i] = 0;
    t->host.sp = slot;
}

// A parked task is only its saved stack pointer: releasing its stack ends it.
void kill_parked(Task* t) {
    g_zombies.push_back(t);
    reap_zombies();
}

void retire(Task* t) {
    t->dying = true;
    g_zombies.push_back(t);
}

}  // namespace kern
