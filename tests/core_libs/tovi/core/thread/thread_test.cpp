// Thread records: lifecycle and where each state callback runs, the reaper, join, application ids,
// setters and their misuse crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <sim_control.h>
#include <task.h>

#include <fw_test.h>
#include <tovi/core/kernel.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/thread.h>
#include <tovi/core/thread_list.h>
#include <tovi_fixture.h>

using ::testing::ElementsAre;
using tovi_test::run_in_thread;
using tovi_test::spawn;

namespace {

// nullptr stands for the calling task, so in a callback this names the task the callback runs in.
std::string current_task_name() {
    return pcTaskGetName(nullptr);
}

struct StateSeen {
    ToviThreadState state;
    std::string in;  // the task the callback ran in
};
std::vector<StateSeen> seen;

void record_state(ToviThread*, ToviThreadState state, void*) {
    seen.push_back({state, current_task_name()});
}

// A body that ends at once, for tests that need only the thread's start and end. In a service
// thread the return itself is the crash, as ServiceThatReturns shows.
int32_t return_7(void*) {
    return 7;
}

}  // namespace

TEST(ThreadLifecycle, StateCallbackRunsInStarterThreadAndInit) {
    run_in_thread([] {
        ToviThread* thread = tovi_thread_alloc_ex("Worker", 1024, return_7, nullptr);
        tovi_thread_set_state_callback(thread, record_state);
        EXPECT_EQ(tovi_thread_get_state(thread), ToviThreadStateStopped);
        tovi_thread_start(thread);
        EXPECT_TRUE(tovi_thread_join(thread));
        tovi_thread_free(thread);
    });
    ASSERT_EQ(seen.size(), 4u);
    // Starting is reported by the caller of start, Running and Stopping by the new thread. Stopped
    // comes from "Init", because a thread cannot take down the stack it is still running on.
    EXPECT_EQ(seen[0].state, ToviThreadStateStarting);
    EXPECT_EQ(seen[0].in, "Test");
    EXPECT_EQ(seen[1].state, ToviThreadStateRunning);
    EXPECT_EQ(seen[1].in, "Worker");
    EXPECT_EQ(seen[2].state, ToviThreadStateStopping);
    EXPECT_EQ(seen[2].in, "Worker");
    EXPECT_EQ(seen[3].state, ToviThreadStateStopped);
    EXPECT_EQ(seen[3].in, "Init");
}

TEST(ThreadLifecycle, JoinOfNeverStartedRecordReturnsAtOnce) {
    run_in_thread([] {
        ToviThread* thread = tovi_thread_alloc_ex("Idle", 1024, return_7, nullptr);
        TickType_t before = xTaskGetTickCount();
        EXPECT_TRUE(tovi_thread_join(thread));
        // Equal ticks show that join did not wait: a record that was never started is already
        // Stopped.
        EXPECT_EQ(xTaskGetTickCount(), before);
        tovi_thread_free(thread);
    });
}

TEST(ThreadLifecycle, StoppedRecordStartsAgainOnTheSameStack) {
    static int runs;
    run_in_thread([] {
        ToviThread* thread = tovi_thread_alloc_ex(
            "Again", 1024, [](void*) -> int32_t { return ++runs; }, nullptr);
        for (int i = 0; i < 3; i++) {
            // Each round has to be joined before the next, since starting a record that still runs
            // is a crash.
            tovi_thread_start(thread);
            tovi_thread_join(thread);
            EXPECT_EQ(tovi_thread_get_state(thread), ToviThreadStateStopped);
        }
        tovi_thread_free(thread);
    });
    EXPECT_EQ(runs, 3);
}

TEST(ThreadLifecycle, StateCallbackMayFreeTheRecordOnStopped) {
    static ToviSemaphore* done;
    run_in_thread([] {
        // Takes the place of a join: the callback frees the record, so the test must not touch
        // thread once it has started it.
        done = tovi_semaphore_alloc(1, 0);
        ToviThread* thread = tovi_thread_alloc_ex("SelfFree", 1024, return_7, nullptr);
        tovi_thread_set_state_callback(thread, [](ToviThread* t, ToviThreadState state, void*) {
            // The callback is called for the earlier states too, when the record is still in use
            // and must not be freed.
            if (state != ToviThreadStateStopped) return;
            tovi_thread_free(t);
            tovi_semaphore_release(done);
        });
        tovi_thread_start(thread);
        // 1000 ticks put a limit on the wait, so a missing Stopped fails the test instead of
        // hanging it.
        EXPECT_EQ(tovi_semaphore_acquire(done, 1000), ToviStatusOk);
        tovi_semaphore_free(done);
    });
}

TEST(ThreadLifecycle, PendingOutputIsFlushedBeforeStopping) {
    static std::vector<std::string> events;
    run_in_thread([] {
        ToviThread* thread = tovi_thread_alloc_ex(
            "Printer", 1024,
            [](void*) -> int32_t {
                tovi_thread_set_stdout_callback(
                    [](const char* data, size_t size, void*) { events.emplace_back(data, size); }, nullptr);
                // The 12 bytes contain no line feed, so they stay pending until the thread ends.
                tovi_thread_stdout_write("no line feed", 12);
                return 0;
            },
            nullptr);
        tovi_thread_set_state_callback(thread, [](ToviThread*, ToviThreadState state, void*) {
            // Goes into the same vector as the output, so the order of the two entries shows which
            // came first.
            if (state == ToviThreadStateStopping) events.push_back("<Stopping>");
        });
        tovi_thread_start(thread);
        tovi_thread_join(thread);
        tovi_thread_free(thread);
    });
    EXPECT_THAT(events, ElementsAre("no line feed", "<Stopping>"));
}

// Nine threads end while "Init" is held up in a state callback: eight wait in the reaper queue
// (suspended), the ninth blocks on the full queue until the reaper drains one.
TEST(ThreadReaper, NinthEndedThreadBlocksWhileReaperIsBusy) {
    // Two empty semaphores fix the order. reaper_held tells the test that "Init" is inside the
    // callback, and gate keeps it there until the test has looked at the other threads.
    static ToviSemaphore* gate;
    static ToviSemaphore* reaper_held;
    run_in_thread([] {
        gate = tovi_semaphore_alloc(1, 0);
        reaper_held = tovi_semaphore_alloc(1, 0);
        ToviThread* blocker = tovi_thread_alloc_ex("Blocker", 1024, return_7, nullptr);
        tovi_thread_set_state_callback(blocker, [](ToviThread*, ToviThreadState state, void*) {
            if (state != ToviThreadStateStopped) return;
            tovi_semaphore_release(reaper_held);
            tovi_semaphore_acquire(gate, ToviWaitForever);  // "Init" waits here
        });
        tovi_thread_start(blocker);
        // Without this wait "Init" could still clean up some of the nine threads, and the counts
        // below would not be certain.
        ASSERT_EQ(tovi_semaphore_acquire(reaper_held, 1000), ToviStatusOk);

        ToviThread* ended[9];
        for (auto& t : ended) {
            t = tovi_thread_alloc_ex("Ended", 1024, return_7, nullptr);
            tovi_thread_start(t);
        }
        // Lets the nine threads run to their end. They remain Stopping, because the change to
        // Stopped is made by "Init".
        tovi_delay_tick(10);
        for (auto* t : ended) EXPECT_EQ(tovi_thread_get_state(t), ToviThreadStateStopping);

        ToviThreadList* list = tovi_thread_list_alloc();
        tovi_thread_enumerate(list);
        int suspended = 0, blocked = 0;
        for (size_t i = 0; i < tovi_thread_list_size(list); i++) {
            ToviThreadListItem* item = tovi_thread_list_get_at(list, i);
            if (std::string(item->name) != "Ended") continue;
            suspended += std::string(item->state) == "Suspended";
            blocked += std::string(item->state) == "Blocked";
        }
        tovi_thread_list_free(list);
        EXPECT_EQ(suspended, 8);
        EXPECT_EQ(blocked, 1);

        // One release is enough: "Init" leaves the callback and then works through the queue,
        // which also makes the room that the ninth thread is waiting for.
        tovi_semaphore_release(gate);
        for (auto* t : ended) {
            tovi_thread_join(t);
            tovi_thread_free(t);
        }
        tovi_thread_join(blocker);
        tovi_thread_free(blocker);
    });
}

namespace {

// Written by the child and read after its join, so only one child at a time may use it.
std::string child_appid;

int32_t note_own_appid(void*) {
    child_appid = tovi_thread_get_appid(tovi_thread_get_current_id());
    return 0;
}

// A record made (and run) from the calling task; its application id as it sees it.
std::string appid_of_child() {
    // No application id is given, so the child has the one it gets from the task that runs this
    // line.
    ToviThread* child = tovi_thread_alloc_ex("Child", 1024, note_own_appid, nullptr);
    tovi_thread_start(child);
    tovi_thread_join(child);
    tovi_thread_free(child);
    return child_appid;
}

}  // namespace

TEST(ThreadIdentity, ApplicationIdIsInheritedFromTheCreator) {
    static std::string from_wifi, from_recordless, from_null_appid;
    run_in_thread(
        [] {
            from_wifi = appid_of_child();

            // A kernel task without a record, as the vendor kit's own threads are.
            static StaticTask_t tcb;
            static StackType_t stack[256];
            static ToviSemaphore* done;
            done = tovi_semaphore_alloc(1, 0);
            xTaskCreateStatic(
                [](void*) {
                    // The creator here is a task without a record, so there is no id to inherit
                    // and the child gets "unknown".
                    from_recordless = appid_of_child();
                    tovi_semaphore_release(done);
                    // A FreeRTOS task function must not return. The task parks itself here until
                    // the test deletes it.
                    vTaskSuspend(nullptr);
                },
                "KitTask", 256, nullptr, 20, stack, &tcb);
            tovi_semaphore_acquire(done, ToviWaitForever);
            // For a static task the handle is the address of its control block, so the address of
            // tcb can be cast to it. The semaphore wait comes first, so the child's id has been
            // stored by then.
            vTaskDelete((TaskHandle_t)&tcb);
            tovi_semaphore_free(done);
        },
        {.name = "Wifi", .appid = "wifi"});
    EXPECT_EQ(from_wifi, "wifi");
    EXPECT_EQ(from_recordless, "unknown");
}

TEST(ThreadIdentity, CreatorWithoutApplicationIdGivesUnknown) {
    static std::string appid;
    run_in_thread([] {
        ToviThread* parent = tovi_thread_alloc_ex(
            "Parent", 1024,
            [](void*) -> int32_t {
                appid = appid_of_child();
                return 0;
            },
            nullptr);
        // Removes the id that the parent took over from the test thread. It has to happen before
        // the start, since a setter crashes on a running thread.
        tovi_thread_set_appid(parent, nullptr);
        tovi_thread_start(parent);
        tovi_thread_join(parent);
        tovi_thread_free(parent);
    });
    EXPECT_EQ(appid, "unknown");
}

TEST(ThreadIdentity, RecordMadeBeforeTheSchedulerIsADriverAtNormalPriority) {
    static std::string appid;
    static UBaseType_t priority;
    run_in_thread([] {
        // The fixture's "Init" was made before the scheduler started, as main makes it.
        appid = tovi_thread_get_appid(tovi_test::init_thread());
        priority = uxTaskPriorityGet((TaskHandle_t)tovi_test::init_thread());
    });
    EXPECT_EQ(appid, "driver");
    EXPECT_EQ(priority, 16u);
}

TEST(ThreadIdentity, SystemForInterruptsNullIdsAndTasksWithoutRecord) {
    static std::string in_isr, null_id, idle, own;
    run_in_thread([] {
        tovi_test::in_interrupt([] { in_isr = tovi_thread_get_appid(tovi_thread_get_current_id()); });
        null_id = tovi_thread_get_appid(nullptr);
        // The idle task is made by the kernel and has no record. Asking for its id gives "system",
        // while a record created by a task without a record gets "unknown".
        idle = tovi_thread_get_appid((ToviThreadId)xTaskGetIdleTaskHandle());
        own = tovi_thread_get_appid(tovi_thread_get_current_id());
    });
    EXPECT_EQ(in_isr, "system");
    EXPECT_EQ(null_id, "system");
    EXPECT_EQ(idle, "system");
    EXPECT_EQ(own, "test");
}

TEST(ThreadIdentity, RtosKeepsThirtyOneCharactersOfTheName) {
    static std::string rtos_name;
    run_in_thread([] {
        // The name has 39 characters. FreeRTOS keeps 31 and a terminator, so the stored name ends
        // in "_forty_characte".
        ToviThread* thread = tovi_test::spawn("A_thread_name_of_forty_characters_long_",
                                              [] { rtos_name = pcTaskGetName(nullptr); });
        tovi_thread_join(thread);
        tovi_thread_free(thread);
    });
    EXPECT_EQ(rtos_name, std::string("A_thread_name_of_forty_characters_long_").substr(0, 31));
}

TEST(ThreadIdentity, RecordIsTheTaskHandleAndCurrentThread) {
    run_in_thread([] {
        ToviThread* self = tovi_thread_get_current();
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(tovi_thread_get_id(self), tovi_thread_get_current_id());
        // The record and the RTOS task handle share one address, which is what the casts between
        // them in the other tests rely on.
        EXPECT_EQ((void*)xTaskGetCurrentTaskHandle(), (void*)self);
        EXPECT_EQ(uxTaskPriorityGet(nullptr), 16u);
        EXPECT_GT(tovi_thread_get_stack_space(tovi_thread_get_current_id()), 0u);
        EXPECT_EQ(tovi_thread_get_stack_space(nullptr), 0u);
    });
}

// 0x3FFFC passes every check; this heap (142 200 bytes) cannot hold it, so the allocation that
// follows the checks is what refuses it.
TEST(ThreadSetup, LargestStackSizePassesTheChecks) {
    // 0x3FFFC is the last multiple of 4 below 0x40000, a size that the misuse table shows being
    // refused. The message "out of memory" proves that the size check was passed.
    EXPECT_EXIT(run_in_thread([] { tovi_thread_set_stack_size(tovi_thread_alloc(), 0x3FFFC); }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "out of memory");
}

// Misuse: each a crash with "tovi_check failed".
struct Misuse {
    const char* name;
    void (*body)();
};

std::ostream& operator<<(std::ostream& os, const Misuse& m) {
    return os << m.name;
}

// The stack size of 1024 given to a service is accepted for other threads, so that refusal comes
// from the kind of record. "Init" serves as the running other thread in the signal callback row.
const Misuse kMisuse[] = {
    {"StackSize2", [] { tovi_thread_set_stack_size(tovi_thread_alloc(), 2); }},
    {"StackSize0", [] { tovi_thread_set_stack_size(tovi_thread_alloc(), 0); }},
    {"StackSize0x40000", [] { tovi_thread_set_stack_size(tovi_thread_alloc(), 0x40000); }},
    {"StackSizeOfService",
     [] { tovi_thread_set_stack_size(tovi_thread_alloc_service("Svc", 1024, return_7, nullptr), 1024); }},
    {"FreeService", [] { tovi_thread_free(tovi_thread_alloc_service("Svc", 1024, return_7, nullptr)); }},
    {"JoinService", [] { tovi_thread_join(tovi_thread_alloc_service("Svc", 1024, return_7, nullptr)); }},
    {"JoinSelf", [] { tovi_thread_join(tovi_thread_get_current()); }},
    {"SetterWhileRunning", [] { tovi_thread_set_name(tovi_thread_get_current(), "Renamed"); }},
    {"FreeWhileRunning", [] { tovi_thread_free(tovi_thread_get_current()); }},
    {"StartWhileRunning", [] { tovi_thread_start(tovi_thread_get_current()); }},
    {"StartWithoutCallback",
     [] {
         ToviThread* t = tovi_thread_alloc();
         // A valid stack size leaves the missing callback as the only reason to refuse the start.
         tovi_thread_set_stack_size(t, 1024);
         tovi_thread_start(t);
     }},
    {"StartWithoutStack",
     [] {
         ToviThread* t = tovi_thread_alloc();
         // The reverse: a callback but no stack size.
         tovi_thread_set_callback(t, return_7);
         tovi_thread_start(t);
     }},
    {"PriorityAbove31", [] { tovi_thread_set_priority(tovi_thread_alloc(), 32); }},
    {"SignalCallbackOfRunningOther",
     [] { tovi_thread_set_signal_callback(tovi_test::init_thread(), nullptr, nullptr); }},
    {"SuspendNull", [] { tovi_thread_suspend(nullptr); }},
    {"YieldInInterrupt", [] { tovi_test::in_interrupt([] { tovi_thread_yield(); }); }},
};

class ThreadMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(ThreadMisuse, CrashesWithCheckFailed) {
    // EXPECT_EXIT runs the body in a child process, so the halt ends that process and not the test
    // run. Both the exit status and the message must match.
    EXPECT_EXIT(run_in_thread(GetParam().body), ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                "tovi_check failed");
}

INSTANTIATE_TEST_SUITE_P(All, ThreadMisuse, ::testing::ValuesIn(kMisuse),
                         [](const ::testing::TestParamInfo<Misuse>& info) { return info.param.name; });

TEST(ThreadCrash, ServiceThatReturns) {
    EXPECT_EXIT(run_in_thread([] {
                    ToviThread* svc = tovi_thread_alloc_service("Svc", 1024, return_7, nullptr);
                    tovi_thread_start(svc);
                    // Gives the service time to run and return before the test's own body ends.
                    tovi_delay_tick(10);
                }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "Service threads MUST NOT return");
}
