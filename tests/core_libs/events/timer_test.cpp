// Event-loop timers and the tick, in virtual time: one-shot and periodic timers, the order of equal
// expiries, phase keeping, requests applied in the loop's next step, the 32-bit wrap of the tick, and
// misuse crashes. Traces read "what@tick", ticks counted from the start of the loop's run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_test_util.h"

extern "C" {
#include <tovi/core/event_loop.h>
#include <tovi/core/event_loop_timer.h>
#include <tovi/core/log.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/message_queue.h>
}

using namespace events_test;
using Strings = std::vector<std::string>;

namespace {

// The callbacks are plain function pointers and their lambdas cannot capture, so they reach the
// loop, the timers and the queue through these globals. A body must set the ones its callbacks use
// before the loop runs.
ToviEventLoop* g_loop;
ToviEventLoopTimer* g_a;
ToviEventLoopTimer* g_b;
ToviEventLoopTimer* g_c;
ToviMessageQueue* g_queue;
int g_fires;

void stop_loop(void*) {
    tovi_event_loop_stop(g_loop);
}

// A one-shot timer that ends the scenario at `at` ticks.
void stop_at(uint32_t at) {
    // Without this timer a scenario would not return from tovi_event_loop_run. The stop time is
    // chosen past the last expected entry, so that a late or extra firing still gets into the
    // trace and fails the comparison.
    ToviEventLoopTimer* stopper =
        tovi_event_loop_timer_alloc(g_loop, stop_loop, ToviEventLoopTimerTypeOnce, nullptr);
    tovi_event_loop_timer_start(stopper, at);
}

void note_fire(void* name) {
    note_at((const char*)name);
}

ToviEventLoopTimer* timer(ToviEventLoopTimerType type, const char* name,
                          ToviEventLoopTimerCallback callback = note_fire) {
    // The name travels as the callback's context, which is how note_fire knows what to write. The
    // cast drops const because the context is a void*; note_fire only reads it. Callbacks given
    // here instead of note_fire ignore the context.
    return tovi_event_loop_timer_alloc(g_loop, callback, type, (void*)name);
}

// One row of the table, run by both suites below. The whole trace is compared with the expected
// one, so a missing, extra or misplaced firing fails.
struct Scenario {
    const char* name;
    std::function<void()> body;  // allocates and starts timers before the loop runs
    Strings expected;
};
EVENTS_TEST_PRINTS_NAME(Scenario)

const Scenario kScenarios[] = {
    {"OnceFiresAfterItsInterval",
     [] {
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "A"), 25);
         stop_at(100);
     },
     {"A@25"}},
    {"IntervalZeroFiresInTheStepThatStartsIt",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A", [](void*) {
             note_at("A");
             // The start is only a request until the loop's next step, so B does not count as
             // running yet. With interval 0 it then fires in that step, still at tick 3.
             tovi_event_loop_timer_start(g_b, 0);
             note(std::string("B running ") + (tovi_event_loop_timer_is_running(g_b) ? "yes" : "no"));
         });
         g_b = timer(ToviEventLoopTimerTypeOnce, "B");
         tovi_event_loop_timer_start(g_a, 3);
         stop_at(100);
     },
     {"A@3", "B running no", "B@3"}},
    {"IsRunningTurnsTrueAtTheNextStep",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A", [](void*) {
             // A fires at 2, so B is due at 12 and C at 1 tick later, at 3. By then the loop has
             // taken a step and applied both requests, so C sees B as running.
             tovi_event_loop_timer_start(g_b, 10);
             tovi_event_loop_timer_start(g_c, 1);
             note(std::string("B running ") + (tovi_event_loop_timer_is_running(g_b) ? "yes" : "no"));
         });
         g_b = timer(ToviEventLoopTimerTypeOnce, "B", [](void*) {
             // A one-shot timer is already inactive when its own callback runs, so B reports "no"
             // about itself at 12.
             note_at(std::string("B running ") + (tovi_event_loop_timer_is_running(g_b) ? "yes" : "no"));
         });
         g_c = timer(ToviEventLoopTimerTypeOnce, "C", [](void*) {
             note_at(std::string("C sees B running ") +
                     (tovi_event_loop_timer_is_running(g_b) ? "yes" : "no"));
         });
         tovi_event_loop_timer_start(g_a, 2);
         stop_at(100);
     },
     {"B running no", "C sees B running yes@3", "B running no@12"}},
    {"EqualExpiriesFireInStartOrder",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A");
         g_b = timer(ToviEventLoopTimerTypeOnce, "B");
         g_c = timer(ToviEventLoopTimerTypeOnce, "C");
         // The timers are allocated as A, B, C but started as C, A, B. The expected trace follows
         // the starts, so an order by allocation would fail.
         tovi_event_loop_timer_start(g_c, 10);
         tovi_event_loop_timer_start(g_a, 10);
         tovi_event_loop_timer_start(g_b, 10);
         stop_at(100);
     },
     {"C@10", "A@10", "B@10"}},
    {"ShorterTimerStartedLaterFiresFirst",
     [] {
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "long"), 20);
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "short"), 5);
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "middle"), 10);
         stop_at(100);
     },
     {"short@5", "middle@10", "long@20"}},
    {"PeriodicKeepsItsPhase",
     [] {
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypePeriodic, "P"), 10);
         // Stopping at 35 lets the expiries at 10, 20 and 30 through and ends the run before the
         // one at 40.
         stop_at(35);
     },
     {"P@10", "P@20", "P@30"}},
    {"PeriodicBlockedForThirtyFiveTicksFiresOnceThenAtForty",
     [] {
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypePeriodic, "P"), 10);
         // With interval 0 this callback runs first and holds the loop until tick 35, while P's
         // expiries at 10, 20 and 30 go by. P then fires once for all three, and its next expiry
         // is 40, a multiple of its interval, not 35 + 10 = 45.
         tovi_event_loop_timer_start(
             timer(ToviEventLoopTimerTypeOnce, "block", [](void*) { vTaskDelay(35); }), 0);
         stop_at(55);
     },
     {"P@35", "P@40", "P@50"}},
    {"SecondStartBeforeTheLoopRunsWins",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A");
         tovi_event_loop_timer_start(g_a, 10);
         // The second request replaces the first instead of adding to it: there is one firing at
         // 20 and none at 10.
         tovi_event_loop_timer_start(g_a, 20);
         stop_at(100);
     },
     {"A@20"}},
    {"RestartFromItsOwnCallbackUsesTheNewInterval",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A", [](void*) {
             note_at("A");
             // Counting from 0, the first and second firings restart the timer and the third does
             // not. The new interval of 7 runs from the firing: 5, 5 + 7 = 12, 12 + 7 = 19.
             if (++g_fires < 3) tovi_event_loop_timer_start(g_a, 7);
         });
         tovi_event_loop_timer_start(g_a, 5);
         stop_at(100);
     },
     {"A@5", "A@12", "A@19"}},
    {"StopBeforeExpiryCancels",
     [] {
         g_a = timer(ToviEventLoopTimerTypePeriodic, "A");
         g_b = timer(ToviEventLoopTimerTypeOnce, "B", [](void*) {
             note_at("B stops A");
             tovi_event_loop_timer_stop(g_a);
         });
         tovi_event_loop_timer_start(g_a, 10);
         // B comes between A's expiries at 20 and 30, so the stop has to cancel an expiry that is
         // already scheduled. The run goes on to 100 to show that A stays silent.
         tovi_event_loop_timer_start(g_b, 25);
         stop_at(100);
     },
     {"A@10", "A@20", "B stops A@25"}},
    {"StopFromAnEventCancelsATimerAlreadyDue",
     [] {
         // A is due at 10 while the loop is held until 35; the event served at 35 stops it.
         g_a = timer(ToviEventLoopTimerTypePeriodic, "A");
         g_queue = tovi_message_queue_alloc(1, 1);
         tovi_event_loop_subscribe_message_queue(
             g_loop, g_queue, ToviEventLoopEventIn,
             [](ToviEventLoopObject, void*) {
                 uint8_t b;
                 tovi_message_queue_get(g_queue, &b, 0);
                 note_at("event stops A");
                 tovi_event_loop_timer_stop(g_a);
             },
             nullptr);
         // When the loop gets control back at 35, both A and the queue message are ready. The
         // event is served first and its stop request is applied before A could fire, so A never
         // appears in the trace.
         tovi_event_loop_timer_start(g_a, 10);
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "block",
                                           [](void*) {
                                               vTaskDelay(35);
                                               const uint8_t b = 1;
                                               // The queue has room for one message and is still
                                               // empty here, so the put succeeds with a timeout of
                                               // 0. It is done after the delay, so that the message
                                               // and the overdue timer meet in the same step.
                                               tovi_message_queue_put(g_queue, &b, 0);
                                           }),
                                     0);
         stop_at(60);
     },
     {"event stops A@35"}},
    {"RestartFromAnEventStartsAfreshATimerAlreadyDue",
     [] {
         g_a = timer(ToviEventLoopTimerTypePeriodic, "A");
         g_queue = tovi_message_queue_alloc(1, 1);
         tovi_event_loop_subscribe_message_queue(
             g_loop, g_queue, ToviEventLoopEventIn,
             [](ToviEventLoopObject, void*) {
                 uint8_t b;
                 tovi_message_queue_get(g_queue, &b, 0);
                 note_at("event restarts A");
                 // The restart discards the expiry missed at 10 and counts from now: 35 + 20 = 55.
                 // The following one, at 75, lies past the stop at 60.
                 tovi_event_loop_timer_start(g_a, 20);
             },
             nullptr);
         tovi_event_loop_timer_start(g_a, 10);
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "block",
                                           [](void*) {
                                               vTaskDelay(35);
                                               const uint8_t b = 1;
                                               tovi_message_queue_put(g_queue, &b, 0);
                                           }),
                                     0);
         stop_at(60);
     },
     {"event restarts A@35", "A@55"}},
    {"PeriodicFreedFromItsOwnCallback",
     [] {
         g_a = timer(ToviEventLoopTimerTypePeriodic, "A", [](void*) {
             note_at("A");
             // The timer is freed while its own callback is still running, so the loop must not
             // rearm it afterwards. Running on to 50 would reveal another firing at 20.
             tovi_event_loop_timer_free(g_a);
         });
         tovi_event_loop_timer_start(g_a, 10);
         stop_at(50);
     },
     {"A@10"}},
    {"TickFiresEveryIntervalFromRun",
     [] {
         // Set in the body, before the run, because changing the tick of a running loop crashes,
         // as TickSetWhileRunning shows.
         tovi_event_loop_tick_set(
             g_loop, 15, [](void*) { note_at("tick"); }, nullptr);
         stop_at(50);
     },
     {"tick@15", "tick@30", "tick@45"}},
    {"TickWaitsForAnIterationWithoutATimer",
     [] {
         tovi_event_loop_tick_set(
             g_loop, 10, [](void*) { note_at("tick"); }, nullptr);
         // Timer and tick are both due at 10. The timer takes that iteration and the tick follows
         // in the next one, still at tick 10, and its next call comes at 20 as usual.
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "A"), 10);
         stop_at(25);
     },
     {"A@10", "tick@10", "tick@20"}},
};

class TimerScenario : public testing::TestWithParam<Scenario> {};

// The order matters: the bodies allocate their timers on g_loop, so the loop must exist first, and
// the tick base is set last, so that the trace counts from the start of the run. The trace is read
// after stop_loop has made the run return.
void run_scenario(const Scenario& scenario) {
    tovi_log_init();
    g_loop = tovi_event_loop_alloc();
    scenario.body();
    set_tick_base();
    tovi_event_loop_run(g_loop);
    EXPECT_EQ(trace(), scenario.expected);
}

TEST_P(TimerScenario, Trace) {
    sim_run_in_task([] { run_scenario(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TimerScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// The same scenarios with the tick count crossing 2^32 while they run.
class TimerScenarioAcrossTheWrap : public testing::TestWithParam<Scenario> {};

TEST_P(TimerScenarioAcrossTheWrap, Trace) {
    // Must come before the simulation starts. The count begins at 2^32 - 12 and reaches 0 after
    // twelve ticks, so a timer of 10 expires before the wrap and one of 15 after it.
    sim_set_initial_tick(0xFFFFFFFFu - 11);
    sim_run_in_task([] {
        ASSERT_GT(xTaskGetTickCount(), 0xFFFFFF00u) << "starts just below the wrap";
        run_scenario(GetParam());
        // The shortest scenario stops after 25 ticks, at count 13, and the longest after 100, at
        // count 88, so each of them ends between the wrap and 0x100.
        EXPECT_LT(xTaskGetTickCount(), 0x100u) << "ended past the wrap";
    });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TimerScenarioAcrossTheWrap, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// ---- Lifecycle ----

TEST(Timer, FreedTimersAreReleased) {
    sim_run_in_task([] {
        tovi_log_init();
        // Measured after the log is set up and before the loop is allocated, so the comparison at
        // the end covers just the loop and its timers.
        size_t free_before = memmgr_get_free_heap();
        g_loop = tovi_event_loop_alloc();
        g_a = timer(ToviEventLoopTimerTypePeriodic, "A", [](void*) {
            // A frees itself from its callback at tick 10 and ends the run there, so C, due at
            // 100, is still active when the loop stops.
            tovi_event_loop_timer_free(g_a);
            tovi_event_loop_stop(g_loop);
        });
        tovi_event_loop_timer_start(g_a, 10);
        g_b = timer(ToviEventLoopTimerTypeOnce, "B");  // never started
        tovi_event_loop_timer_free(g_b);
        g_c = timer(ToviEventLoopTimerTypeOnce, "C");  // started, then freed before it fires
        tovi_event_loop_timer_start(g_c, 100);
        tovi_event_loop_run(g_loop);
        tovi_event_loop_timer_free(g_c);
        tovi_event_loop_free(g_loop);  // applies the last free first
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(Timer, LoopFreeSucceedsOnceTheActiveTimerIsStopped) {
    sim_run_in_task([] {
        tovi_log_init();
        g_loop = tovi_event_loop_alloc();
        g_a = timer(ToviEventLoopTimerTypeOnce, "A");
        tovi_event_loop_timer_start(g_a, 100);
        // The run is needed to apply A's start request; it ends at 1, long before A is due at 100,
        // and so leaves A active.
        stop_at(1);
        tovi_event_loop_run(g_loop);
        EXPECT_TRUE(tovi_event_loop_timer_is_running(g_a));
        // The loop is no longer running, so this request is still pending when the loop is freed.
        // The free has to apply it before it checks for active timers, or it would crash as in
        // LoopFreeWithAnActiveTimer.
        tovi_event_loop_timer_stop(g_a);
        tovi_event_loop_free(g_loop);
    });
}

struct Misuse {
    const char* name;
    std::function<void()> body;
};
EVENTS_TEST_PRINTS_NAME(Misuse)

const Misuse kMisuses[] = {
    {"LoopFreeWithAnActiveTimer",
     [] {
         tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypeOnce, "A"), 100);
         stop_at(1);
         tovi_event_loop_run(g_loop);
         tovi_event_loop_free(g_loop);
     }},
    {"StartAfterFree",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A");
         tovi_event_loop_timer_free(g_a);
         // The loop is never run in this case, so the crash has to come from the calls themselves
         // and not from a later step of the loop.
         tovi_event_loop_timer_start(g_a, 1);
     }},
    {"StopAfterFree",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A");
         tovi_event_loop_timer_free(g_a);
         tovi_event_loop_timer_stop(g_a);
     }},
    {"PeriodicWithIntervalZero",
     [] { tovi_event_loop_timer_start(timer(ToviEventLoopTimerTypePeriodic, "A"), 0); }},
    {"AllocWithoutCallback",
     [] { tovi_event_loop_timer_alloc(g_loop, nullptr, ToviEventLoopTimerTypeOnce, nullptr); }},
    {"AllocWithABadType",
     [] { tovi_event_loop_timer_alloc(g_loop, note_fire, (ToviEventLoopTimerType)2, nullptr); }},
    {"AllocWithoutLoop",
     [] { tovi_event_loop_timer_alloc(nullptr, note_fire, ToviEventLoopTimerTypeOnce, nullptr); }},
    {"StartNullTimer", [] { tovi_event_loop_timer_start(nullptr, 1); }},
    {"StartFromAnotherThread",
     [] {
         g_a = timer(ToviEventLoopTimerTypeOnce, "A");
         static SemaphoreHandle_t done = xSemaphoreCreateBinary();
         spawn("other", 17, [] {
             tovi_event_loop_timer_start(g_a, 1);
             xSemaphoreGive(done);
         });
         // Keeps the body from returning before the other thread has made its call. If that call
         // did not crash, the give would let the body finish, and the test would fail for want of
         // a crash.
         xSemaphoreTake(done, portMAX_DELAY);
     }},
    {"TickSetWhileRunning",
     [] {
         // The tick is set from a callback, when the loop is certainly running. No timer stops
         // this loop, so the crash is what ends the run.
         tovi_event_loop_timer_start(
             tovi_event_loop_timer_alloc(
                 g_loop, [](void*) { tovi_event_loop_tick_set(g_loop, 1, note_fire, nullptr); },
                 ToviEventLoopTimerTypeOnce, nullptr),
             1);
         tovi_event_loop_run(g_loop);
     }},
};

class TimerMisuse : public testing::TestWithParam<Misuse> {};

// The loop is allocated before the body, in the child process, so each misuse starts from a valid
// g_loop and the expected check failure comes from the body.
TEST_P(TimerMisuse, CrashesWithACheck) {
    EXPECT_EXIT(sim_run_in_task([] {
                    tovi_log_init();
                    log_to_stderr();
                    g_loop = tovi_event_loop_alloc();
                    GetParam().body();
                }),
                testing::ExitedWithCode(70), "tovi_check failed");
}

INSTANTIATE_TEST_SUITE_P(Misuses, TimerMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
