// The crash path: the report each way into it prints, from a task, an interrupt and main, and the
// cases where the report is dropped, cut short or ends at a breakpoint. Every case is a death test:
// the halt ends the process with TOVI_SIM_HALT_EXIT_STATUS.
#include <csignal>

#include <tovi/core/check.h>
#include <tovi/core/crash.h>
#include <tovi/core/log.h>
#include <tovi/core/semaphore.h>

#include "core_test_support.h"
#include "event_groups.h"
#include "sim_core.h"

// The firmware's own abort and assert hook, as the firmware object names them on the host.
extern "C" void fw_abort(void);
extern "C" void fw___assert_fail(const char* expression, const char* file, unsigned int line,
                                 const char* function);

// The simulated core's handler override for exceptions, which the test controls offer only for
// interrupt lines so far; SysTick (exception 15) needs it.
namespace sim {
typedef void (*HostHandler)(void* ctx);
void set_host_handler(unsigned exc, HostHandler fn, void* ctx);
}  // namespace sim

using namespace core_test;
using testing::AllOf;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::Not;
using Parts = std::vector<std::string>;

namespace {

constexpr int kHalt = TOVI_SIM_HALT_EXIT_STATUS;

// r0 to r11: placeholders on the host platform.
std::string register_lines() {
    std::string text;
    for (int i = 0; i < 12; i++) text += "\r\n\tr" + std::to_string(i) + " : 0";
    return text + "\r\n\tlr : ";
}

const char* const kHeapLines[] = {
    "\r\n\t     heap total: ", "\r\n\t      heap free: ", "\r\n\t heap watermark: ", "\r\n\n"};

Parts report(const std::string& context, const std::string& message, bool watermark) {
    Parts parts{"\r\n\x1b[0;31m[CRASH]" + context + message, register_lines()};
    if (watermark) parts.push_back("\r\n\tstack watermark: ");
    parts.insert(parts.end(), std::begin(kHeapLines), std::end(kHeapLines));
    parts.push_back("No additional crash handler defined.\r\n");
    parts.push_back("\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n");
    return parts;
}

// ---- From a task ----

struct TaskCrashCase {
    const char* name;
    void (*trigger)();
    const char* message;
};

class CrashFromTask : public testing::TestWithParam<TaskCrashCase> {};

TEST_P(CrashFromTask, PrintsTheReportAndHalts) {
    static TaskCrashCase c;
    c = GetParam();
    EXPECT_EXIT(sim_run_in_task(
                    [] {
                        log_init_to_stderr();
                        c.trigger();
                    },
                    SimTaskOptions{"WifiSrv"}),
                ExitedWithCode(kHalt), ContainsInOrder(report("[WifiSrv] ", c.message, true)));
}

StaticEventGroup_t raw_group;

INSTANTIATE_TEST_SUITE_P(
    Crash, CrashFromTask,
    testing::Values(TaskCrashCase{"Check", [] { tovi_check(1 + 1 == 3); }, "tovi_check failed"},
                    TaskCrashCase{"Assert", [] { tovi_assert(false); }, "tovi_assert failed"},
                    TaskCrashCase{"CrashWithoutText", [] { tovi_crash(NULL); }, "Fatal Error"},
                    TaskCrashCase{"CrashWithText", [] { tovi_crash("Kernel is Dead"); }, "Kernel is Dead"},
                    TaskCrashCase{"Abort", [] { fw_abort(); }, "AbortHandler"},
                    TaskCrashCase{"FailedAssert",
                                  [] { fw___assert_fail("0 && \"x\"", __FILE__, __LINE__, "f"); },
                                  "0 && \"x\""},
                    TaskCrashCase{"RtosAssert",
                                  [] { xEventGroupSetBits(xEventGroupCreateStatic(&raw_group), 0x1000000); },
                                  "FreeRTOS Assert"}),
    [](const testing::TestParamInfo<TaskCrashCase>& info) { return info.param.name; });

// ---- From an interrupt ----

TEST(CrashFromInterrupt, SysTickIsNamedAndHasNoStackWatermark) {
    EXPECT_EXIT(sim_run_in_task([] {
                    log_init_to_stderr();
                    sim::set_host_handler(
                        15, [](void*) { tovi_check(false); }, nullptr);
                    vTaskDelay(5);
                }),
                ExitedWithCode(kHalt),
                AllOf(ContainsInOrder(report("[ISR SysTick] ", "tovi_check failed", false)),
                      Not(HasSubstr("stack watermark"))));
}

struct LineCrashCase {
    const char* name;
    unsigned line;
    const char* context;
};

class CrashFromInterruptLine : public testing::TestWithParam<LineCrashCase> {};

TEST_P(CrashFromInterruptLine, NamesTheLineOrItsExceptionNumber) {
    static LineCrashCase c;
    c = GetParam();
    EXPECT_EXIT(
        sim_run_in_task([] {
            log_init_to_stderr();
            run_in_isr([] { tovi_crash("in handler"); }, c.line);
        }),
        ExitedWithCode(kHalt),
        AllOf(ContainsInOrder(report(c.context, "in handler", false)), Not(HasSubstr("stack watermark"))));
}

INSTANTIATE_TEST_SUITE_P(Crash, CrashFromInterruptLine,
                         testing::Values(LineCrashCase{"Named", 38, "[ISR USART0] "},
                                         LineCrashCase{"Unnamed", 40, "[ISR 56] "}),
                         [](const testing::TestParamInfo<LineCrashCase>& info) { return info.param.name; });

// ---- Before any task exists ----

TEST(CrashInMain, BeforeAnyTaskReportsMainAndAnEmptyWatermark) {
    EXPECT_EXIT(
        {
            log_init_to_stderr();
            tovi_crash("early");
        },
        ExitedWithCode(kHalt),
        AllOf(ContainsInOrder(report("[main] ", "early", true)), HasSubstr("stack watermark: 0\r\n")));
}

TEST(CrashInMain, BeforeTheLogAndTheHeapExistReachesTheHostConsole) {
    // No handler takes the report, so the host's crash console (the test runner's stderr) gets it;
    // the heap is not set up, and reading its total would crash again.
    EXPECT_EXIT(
        tovi_check(false), ExitedWithCode(kHalt),
        AllOf(ContainsInOrder(report("[main] ", "tovi_check failed", true)), HasSubstr("heap total: 0\r\n")));
}

// ---- The log mutex at the moment of the crash ----

// A handler that holds its caller, and with it the log mutex, when it sees `trigger`.
ToviSemaphore* never_given;
void holding_handler(const uint8_t* data, size_t size, void*) {
    if (std::string(reinterpret_cast<const char*>(data), size) == "busy") {
        tovi_semaphore_acquire(never_given, ToviWaitForever);
    }
}

TEST(CrashAndTheLogMutex, AnotherThreadHoldingItSilencesTheReport) {
    EXPECT_EXIT(sim_run_in_task([] {
                    log_init_to_stderr();
                    never_given = tovi_semaphore_alloc(1, 0);
                    tovi_log_add_handler(ToviLogHandler{&holding_handler, nullptr});
                    spawn("Writer", 20, [] { tovi_log_puts("busy"); });
                    tovi_check(false);
                }),
                ExitedWithCode(kHalt), Not(HasSubstr("[CRASH]")));
}

// A handler that fails while the thread that logs holds the log mutex.
void failing_handler(const uint8_t* data, size_t size, void*) {
    if (std::string(reinterpret_cast<const char*>(data), size) == "boom") tovi_check(false);
}

TEST(CrashAndTheLogMutex, TheCrashingThreadHoldingItStillGetsTheReportOut) {
    EXPECT_EXIT(sim_run_in_task(
                    [] {
                        log_init_to_stderr();
                        tovi_log_add_handler(ToviLogHandler{&failing_handler, nullptr});
                        tovi_log_print_format(ToviLogLevelError, "Svc", "boom");
                    },
                    SimTaskOptions{"WifiSrv"}),
                ExitedWithCode(kHalt), ContainsInOrder(report("[WifiSrv] ", "tovi_check failed", true)));
}

// ---- A crash inside the report ----

void report_breaking_handler(const uint8_t* data, size_t size, void*) {
    if (std::string(reinterpret_cast<const char*>(data), size).find("[CRASH]") != std::string::npos) {
        tovi_crash("again");
    }
}

TEST(CrashInTheReport, GoesStraightToTheHalt) {
    EXPECT_EXIT(sim_run_in_task([] {
                    tovi_log_init();
                    tovi_log_add_handler(ToviLogHandler{&report_breaking_handler, nullptr});
                    tovi_log_add_handler(ToviLogHandler{&stderr_log_handler, nullptr});  // called first
                    tovi_crash("first");
                }),
                ExitedWithCode(kHalt),
                AllOf(HasSubstr("[CRASH]"), Not(HasSubstr("again")), Not(HasSubstr("first")),
                      Not(HasSubstr("System halted"))));
}

// ---- With a debugger ----

TEST(CrashWithDebugger, StopsAtABreakpointAfterTheReport) {
    EXPECT_EXIT(
        {
            log_init_to_stderr();
            sim_core_set_debugger_attached(1);
            tovi_crash("stop here");
        },
        testing::KilledBySignal(SIGTRAP),
        ContainsInOrder(Parts{"stop here", "System halted. Connect debugger for more info"}));
}

}  // namespace
