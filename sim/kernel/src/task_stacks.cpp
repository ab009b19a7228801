// Host stacks of tasks, the same in both hand-over back ends.
//
// A task's code runs on a host stack, not on the stack block the firmware gave it, so the host
// measures that stack and reports the figures as the chip's: what the task used below the frames
// it was entered with, less a share for the host platform's own calls, divided by the ratio of the
// host's frames to the chip's, is the part of its given stack it used (uxTaskGetStackHighWaterMark
// and everything built on it). The stack is mapped zeroed and never painted: the deepest non-zero
// word is the deepest the task went (a frame that wrote only zeros at its very end reads a few words
// short).
//
// Below the budget (the given stack scaled, with an allowance) lies a guard of PROT_NONE pages: a
// task that runs into it faults there, and the fault is reported as the task's stack overflow
// (on_stack_fault below), never reaching memory of another task. The sizes are stated in README.md
// of this folder; keep them in step.
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "kernel_internal.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TOVI_HAVE_VALGRIND 1
#endif
#endif
#if !defined(TOVI_HAVE_VALGRIND)
#define VALGRIND_STACK_REGISTER(lo, hi) 0u
#define VALGRIND_STACK_DEREGISTER(id) ((void)(id))
#define VALGRIND_DISABLE_ERROR_REPORTING
#define VALGRIND_ENABLE_ERROR_REPORTING
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TOVI_ASAN_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVI_ASAN_FRAMES 1
#endif
#endif

namespace kern {
namespace {

// Host frames per chip frame: pointers, saved registers and return addresses are twice as wide on
// x86-64 as on the chip, and as wide on i386. AddressSanitizer's red zones make frames about four
// times larger again.
#if defined(TOVI_ASAN_FRAMES)
constexpr size_t kFrameRatio = 4 * (sizeof(void*) / 4);
constexpr size_t kAllowance = 1u << 20;
#else
constexpr size_t kFrameRatio = sizeof(void*) / 4;
// What a task may use beyond its scaled stack before it counts as an overflow: the host
// platform's own calls on the task's stack (the kernel's, the simulated CPU's, interrupt handlers
// and the models' events, which run on the current stack, the host C library) that the chip's code
// would not make.
constexpr size_t kAllowance = 32768 * (sizeof(void*) / 4);
#endif
// The part of that allowance that the figures leave out: what the host's kernel calls, a switch
// and a handler taken on the way use of a task's stack, 1 KiB of the chip's.
constexpr size_t kHostShare = 1024 * kFrameRatio;
// Above the task's frames: the entry's own frame, and under host threads the thread's descriptor
// and static TLS, which the C library places at the top of a stack it is given.
#if defined(TOVI_SIM_TASK_THREADS)
constexpr size_t kAboveEntry = 256u << 10;
#else
constexpr size_t kAboveEntry = 4096;
#endif

// The guard: wider than any frame of firmware code, so that no frame steps over it into the memory
// beside it (the chip's stacks are a few KiB whole).
constexpr size_t kGuardBytes = 64u << 10;

size_t g_host_stack = 0;

size_t page_size() {
    static const size_t p = (size_t)sysconf(_SC_PAGESIZE);
    return p;
}

// Mapped below 4 GB: glibc maps thread stacks high in a 64-bit process.
void* map_low(size_t bytes) {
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

size_t given_bytes(const Task* t) {
    return (size_t)t->stack_words * sizeof(StackType_t);
}

// Reads memory below other stacks' pointers: dead frames, which the sanitizers and valgrind would
// report.
__attribute__((no_sanitize_address)) char* deepest_written(const char* from, const char* to) {
    VALGRIND_DISABLE_ERROR_REPORTING;
    const uintptr_t* p = reinterpret_cast<const uintptr_t*>(from);
    const uintptr_t* end = reinterpret_cast<const uintptr_t*>(to);
    while (p < end && *p == 0) p++;
    VALGRIND_ENABLE_ERROR_REPORTING;
    return const_cast<char*>(reinterpret_cast<const char*>(p));
}

bool on_stack_fault(const void* addr) {
    Task* t = host_stack_guard_owner(addr);
    if (!t) return false;
    fflush(stdout);
    fprintf(stderr, "sim: task \"%s\" overflowed its stack (%u bytes given; host stack %zu bytes)\n",
            t->block->name, (unsigned)given_bytes(t), t->host_stack.budget);
    fflush(stderr);
    t->host_stack.deepest = t->host_stack.limit;
    vApplicationStackOverflowHook(t->handle, t->block->name);
    sim_fatal("the stack overflow hook of task \"%s\" returned", t->block->name);
}

const char* current_task_name() {
    if (!g_current || g_current->is_main) return nullptr;
    return g_current->block->name;
}

const sim::HostFaultHooks kFaultHooks = {on_stack_fault, current_task_name};
__attribute__((constructor)) void install_fault_hooks() {
    sim::set_host_fault_hooks(&kFaultHooks);
}

}  // namespace

void set_host_stack_size(size_t bytes) {
    g_host_stack = bytes;
}

size_t host_stack_size_override() {
    return g_host_stack;
}

void host_stack_map(Task* t) {
    HostStack& s = t->host_stack;
    const size_t page = page_size();
    s.budget = given_bytes(t) * kFrameRatio + kAllowance;
    size_t bytes = kGuardBytes + (g_host_stack ? g_host_stack : s.budget + kAboveEntry);
    bytes = (bytes + page - 1) & ~(page - 1);
    s.map = static_cast<char*>(map_low(bytes));
    if (!s.map) {
        sim_fatal("cannot map a host stack below 4 GB for task \"%s\" (%zu bytes)", t->block->name, bytes);
    }
    s.map_bytes = bytes;
    if (mprotect(s.map, kGuardBytes, PROT_NONE) != 0)
        sim_fatal("cannot place the guard of task \"%s\"", t->block->name);
    s.limit = s.map + kGuardBytes;
    s.top = s.map + bytes;
    s.entry_sp = nullptr;
    s.deepest = s.top;
    s.valgrind_id = VALGRIND_STACK_REGISTER(s.limit, s.top);
    sim::host_faults_arm_thread();
}

void host_stack_entered(Task* t, void* sp) {
    HostStack& s = t->host_stack;
    s.entry_sp = static_cast<char*>(sp);
    s.deepest = s.entry_sp;
    if (g_host_stack) return;  // a size chosen by the test: the whole mapping is the task's
    const uintptr_t page = page_size();
    char* limit = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(sp) - s.budget) & ~(page - 1));
    if (limit > s.limit && limit < s.entry_sp) {
        if (mprotect(s.map, (size_t)(limit - s.map), PROT_NONE) != 0)
            sim_fatal("cannot place the guard of task \"%s\"", t->block->name);
        s.limit = limit;
    }
}

void host_stack_unmap(Task* t) {
    HostStack& s = t->host_stack;
    if (!s.map) return;
    VALGRIND_STACK_DEREGISTER(s.valgrind_id);
    munmap(s.map, s.map_bytes);
    s.map = s.limit = s.top = s.entry_sp = s.deepest = nullptr;
}

size_t host_stack_used(Task* t) {
    HostStack& s = t->host_stack;
    if (!s.map || !s.entry_sp) return 0;
    s.deepest = deepest_written(s.limit, s.deepest);
    return s.deepest < s.entry_sp ? (size_t)(s.entry_sp - s.deepest) : 0;
}

uint32_t host_stack_free_words(Task* t) {
    const uint32_t words = (uint32_t)(t->stack_end - t->stack) + 1;
    const size_t used = host_stack_used(t);
    const size_t chip_bytes = used > kHostShare ? (used - kHostShare) / kFrameRatio : 0;
    const size_t chip_words = (chip_bytes + sizeof(StackType_t) - 1) / sizeof(StackType_t);
    return chip_words < words ? words - (uint32_t)chip_words : 0;
}

Task* host_stack_guard_owner(const void* addr) {
    const char* a = static_cast<const char*>(addr);
    auto holds = [a](Task* t) {
        return t && t->host_stack.map && a >= t->host_stack.map && a < t->host_stack.limit;
    };
    if (holds(g_current)) return g_current;
    for (Task* t : g_all)
        if (holds(t)) return t;
    return nullptr;
}

}  // namespace kern

SimStackAllowance sim_task_stack_allowance() {
    return {kern::kFrameRatio, kern::kAllowance, kern::kHostShare};
}
