// Start-up: services started from the service table with their ids and priority, hooks run in order
// in the starting thread, the start-up log lines, and the checks of main's own steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <sim_board.h>
#include <sim_control.h>
#include <task.h>

#include <fw_test.h>
#include <tovi/core/kernel.h>
#include <tovi/core/tovi.h>
#include <tovi_fixture.h>
#include <firmware_applications_pq9/zavrine_applications.h>

extern "C" int fw_main(void);

using ::testing::ElementsAre;
using tovi_test::run_in_thread;

namespace {

struct ServiceSeen {
    std::string name, appid;
    UBaseType_t priority;
};
// Filled by the stubs and hooks while the scheduler runs, and read by the test body after
// run_in_thread has returned.
std::vector<ServiceSeen> services_seen;
std::vector<std::string> hooks_run;

// Records the name, application id and priority from inside the service's own thread, so the test
// sees what the thread really got and not what the table asked for.
int32_t stub_service(void*) {
    services_seen.push_back({pcTaskGetName(nullptr), tovi_thread_get_appid(tovi_thread_get_current_id()),
                             uxTaskPriorityGet(nullptr)});
    // A service must not return, or the firmware crashes, as ServiceThatReturnsCrashes shows. The
    // delay leaves the processor to other threads.
    for (;;) tovi_delay_tick(1000);
}

// The name of the current thread is part of the entry, which shows that hooks run in the thread
// that called zavrine_start_services and not in one of their own.
void hook_a() {
    hooks_run.push_back(std::string("a in ") + pcTaskGetName(nullptr));
}
void hook_b() {
    hooks_run.push_back(std::string("b in ") + pcTaskGetName(nullptr));
}

// Both entries share one stub, so only the names and ids recorded by it tell the services apart.
const ZavrineInternalApplication kServices[] = {
    {stub_service, "FirstSrv", "first", 1024},
    {stub_service, "SecondSrv", "second", 2048},
};
const ZavrineInternalOnStartHook kHooks[] = {hook_a, hook_b};

// The start-up lines of the log, each without its tick.
std::vector<std::string> startup_lines(const std::string& log) {
    // The groups are tick, colour sequence, level letter and text, and lines with another tag do
    // not match. A line "12 \x1b[0;32m[I][SvcStartup] \x1b[0mStarting 2 services" becomes
    // "\x1b[0;32mI Starting 2 services".
    static const std::regex line(
        R"((\d+) (\x1b\[[0-9;]*m)\[([IDEWT ])\]\[SvcStartup\] \x1b\[0m([^\r]*)\r\n)");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        lines.push_back((*it)[2].str() + (*it)[3].str() + " " + (*it)[4].str());
    }
    return lines;
}

}  // namespace

TEST(ServiceStartup, StartsEveryServiceThenRunsTheHooksInOrder) {
    run_in_thread([] {
        zavrine_start_services(kServices, 2, kHooks, 2);
        // Gives the new service threads time to run and record themselves before the test thread
        // ends.
        tovi_delay_tick(5);
    });
    ASSERT_EQ(services_seen.size(), 2u);
    EXPECT_EQ(services_seen[0].name, "FirstSrv");
    EXPECT_EQ(services_seen[0].appid, "first");
    EXPECT_EQ(services_seen[0].priority, 16u);
    EXPECT_EQ(services_seen[1].name, "SecondSrv");
    EXPECT_EQ(services_seen[1].appid, "second");
    EXPECT_EQ(services_seen[1].priority, 16u);
    EXPECT_THAT(hooks_run, ElementsAre("a in Test", "b in Test"));
    EXPECT_THAT(startup_lines(tovi_test::log_text()),
                ElementsAre("\x1b[0;32mI Starting 2 services", "\x1b[0;34mD Starting service FirstSrv",
                            "\x1b[0;34mD Starting service SecondSrv", "\x1b[0;32mI Running 2 startup hooks"));
}

TEST(ServiceStartup, EmptyTablesLogZeroAndStartNothing) {
    // Static storage lets the lambda write these without a capture.
    static UBaseType_t tasks_before, tasks_after;
    run_in_thread([] {
        // Both counts are taken in the same thread, so the fixture's own tasks appear in each and
        // cancel out.
        tasks_before = uxTaskGetNumberOfTasks();
        zavrine_start_services(nullptr, 0, nullptr, 0);
        tasks_after = uxTaskGetNumberOfTasks();
    });
    EXPECT_EQ(tasks_after, tasks_before);
    EXPECT_THAT(startup_lines(tovi_test::log_text()),
                ElementsAre("\x1b[0;32mI Starting 0 services", "\x1b[0;32mI Running 0 startup hooks"));
}

TEST(ServiceStartup, ServiceThatReturnsCrashes) {
    static const ZavrineInternalApplication returning[] = {
        {[](void*) -> int32_t { return 0; }, "BadSrv", "bad", 1024}};
    EXPECT_EXIT(run_in_thread([] {
                    zavrine_start_services(returning, 1, nullptr, 0);
                    // The crash happens in the service's thread, which needs this delay to run and
                    // return.
                    tovi_delay_tick(5);
                }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "Service threads MUST NOT return");
}

TEST(CoreRuntimeStartup, InitAndRunAfterTheSchedulerStartedCrash) {
    // run_in_thread means the scheduler is already running, which is the state both calls must
    // refuse.
    EXPECT_EXIT(run_in_thread([] { tovi_init(); }), ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                "tovi_check failed");
    EXPECT_EXIT(run_in_thread([] { tovi_run(); }), ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                "tovi_check failed");
}

// The firmware's own main, with the scheduler made to stop 5 ms after it started.
TEST(Main, SchedulerThatReturnsIsADeadKernel) {
    // The interrupt that ends the scheduler has to be armed before fw_main, which does not come
    // back: once the scheduler stops, main goes on to its crash.
    EXPECT_FW_CRASH(
        {
            sim_set_time_mode(SIM_TIME_VIRTUAL);
            // main's log port is the low-power UART: its line is the report's way out.
            sim_board_console_attach(STDOUT_FILENO, -1);
            sim_irq_set_handler(11, [] { sim_end_scheduler(); });
            NVIC_SetPriority((IRQn_Type)11, 10);
            NVIC_EnableIRQ((IRQn_Type)11);
            sim_irq_schedule(11, 5'000'000);
            fw_main();
        },
        "Kernel is Dead");
}
