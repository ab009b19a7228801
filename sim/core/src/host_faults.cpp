// Host memory faults inside firmware code, taken as the chip takes them. On the chip a bad
// pointer's access raises a BusFault (a HardFault while BusFault is disabled) and the fault
// handlers end in the crash report; on the host the same access raises SIGSEGV or SIGBUS, whose
// handler here, on a signal stack of its own (the faulting stack may be the exhausted one), pends
// the BusFault with its address and takes it in the faulting context. A fault on a host thread
// that does not hold the simulated CPU (a socket thread, a model's host side) is no firmware fault:
// it ends the process as before.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "sim_internal.h"

namespace sim {
namespace {

const HostFaultHooks* g_fault_hooks = nullptr;
bool g_installed = false;
__thread bool t_armed = false;
volatile sig_atomic_t g_in_fault = 0;

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSignalStackBytes = 1u << 20;
#else
constexpr size_t kSignalStackBytes = 256u << 10;
#endif

// BFSR (CFSR bits 8-15): PRECISERR and BFARVALID.
constexpr uint32_t kCfsrPreciseErr = 1u << 9;
constexpr uint32_t kCfsrBfarValid = 1u << 15;

void fall_back(int sig) {
    signal(sig, SIG_DFL);  // returning re-runs the access, which now ends the process
}

void on_fault(int sig, siginfo_t* info, void*) {
    if (g_in_fault || !on_cpu_thread()) {
        fall_back(sig);
        return;
    }
    g_in_fault = 1;
    if (g_fault_hooks && g_fault_hooks->stack_overflow(info->si_addr)) return;  // does not return
    const char* task = g_fault_hooks ? g_fault_hooks->task_name() : nullptr;
    const unsigned exc = ipsr();
    fflush(stdout);
    if (exc != 0) {
        fprintf(stderr, "sim: host memory fault (%s at %p) in the handler of exception %u\n",
                sig == SIGBUS ? "SIGBUS" : "SIGSEGV", info->si_addr, exc);
    } else {
        fprintf(stderr, "sim: host memory fault (%s at %p) in task \"%s\"\n", sig == SIGBUS ? "SIGBUS" : "SIGSEGV",
                info->si_addr, task ? task : "(main)");
    }
    fflush(stderr);
    sim_scb_set_fault_status(kCfsrPreciseErr | kCfsrBfarValid, 0, 0,
                             (uint32_t)reinterpret_cast<uintptr_t>(info->si_addr));
    sim_exception_pend(5);  // taken here: the fault handlers end in the halt
    sim_fatal("a host memory fault (%s at %p) was not taken", sig == SIGBUS ? "SIGBUS" : "SIGSEGV", info->si_addr);
}

}  // namespace

void set_host_fault_hooks(const HostFaultHooks* hooks) {
    g_fault_hooks = hooks;
}

void host_faults_arm_thread() {
    if (t_armed) return;
    t_armed = true;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(MAP_32BIT)
    flags |= MAP_32BIT;  // firmware code runs there: its locals' addresses fit 32 bits
#endif
    void* mem = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mem == MAP_FAILED) sim_fatal("cannot map a signal stack");
    stack_t ss = {};
    ss.ss_sp = mem;
    ss.ss_size = kSignalStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) sim_fatal("cannot set a signal stack");
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    if (g_installed) return;
    g_installed = true;
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace sim
