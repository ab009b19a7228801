// Tasks and the scheduler: creation, preemption, round robin, scheduler suspension, deletion,
// suspension, the kernel's own tasks, thread-local pointers and the thread-list introspection.
#include <dirent.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>

#include "cmsis_core.h"
#include "kernel_test_util.h"
#include "queue.h"
#include "semphr.h"
#include "timers.h"
#include "sim_control.h"

using Strings = std::vector<std::string>;

TEST(TaskCreate, ReturnsTheControlBlockAndCopiesATruncatedName) {
    static StaticTask_t tcb;
    static StackType_t stack[128];
    char name[48];
    memset(name, 'n', sizeof name - 1);
    name[sizeof name - 1] = 0;
    // before the scheduler starts, from the process's main thread
    TaskHandle_t h =
        xTaskCreateStatic([](void*) { vTaskSuspend(nullptr); }, name, 128, nullptr, 3, stack, &tcb);
    EXPECT_EQ((void*)h, (void*)&tcb);
    name[0] = 'X';  // the kernel keeps its own copy
    EXPECT_EQ(std::string(pcTaskGetName(h)), std::string(31, 'n'));
    for (BaseType_t i = 0; i < configNUM_THREAD_LOCAL_STORAGE_POINTERS; i++)
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(h, i), nullptr);
    for (UBaseType_t i = 0; i < configTASK_NOTIFICATION_ARRAY_ENTRIES; i++) {
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(h, i, 0), 0u);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(h, i), pdFAIL) << "no notification pending";
    }
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
    EXPECT_EQ(xTaskGetCurrentTaskHandle(), h) << "before start: the highest-priority task created";
}

TEST(TaskCreate, RecreationOnTheSameBlockStartsAfresh) {
    sim_run_in_task([] {
        static StaticTask_t tcb;
        static StackType_t stack[128];
        static int runs = 0;
        auto body = [](void* p) {
            runs++;
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), nullptr);
            EXPECT_EQ(xTaskNotifyStateClearIndexed(nullptr, 1), pdFAIL);
            vTaskSetThreadLocalStoragePointer(nullptr, 1, p);
            xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 1, 1, eSetBits);
            vTaskSuspend(nullptr);
        };
        TaskHandle_t h = xTaskCreateStatic(body, "again", 128, &runs, 20, stack, &tcb);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(h, 1), &runs);
        vTaskDelete(h);
        h = xTaskCreateStatic(body, "again", 128, &runs, 20, stack, &tcb);
        EXPECT_EQ(runs, 2);
        vTaskDelete(h);
    });
}

TEST(Scheduler, CreatesIdleAndTimerTasksThroughTheMemoryHooks) {
    sim_run_in_task([] {
        TaskStatus_t st[8];
        uint32_t total = 0;
        UBaseType_t n = uxTaskGetSystemState(st, 8, &total);
        ASSERT_EQ(n, 3u);
        EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
        std::map<std::string, UBaseType_t> prio;
        for (UBaseType_t i = 0; i < n; i++) prio[st[i].pcTaskName] = st[i].uxCurrentPriority;
        EXPECT_EQ(prio.at("(-_-)"), 0u);
        EXPECT_EQ(prio.at("TimersSrv"), 30u);
        EXPECT_EQ(prio.at("SimTest"), 16u);
        EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
        EXPECT_STREQ(pcTaskGetName(xTimerGetTimerDaemonTaskHandle()), "TimersSrv");
        EXPECT_STREQ(pcTaskGetName(nullptr), "SimTest");
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
        // their thread-local pointers exist and are empty
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(xTaskGetIdleTaskHandle(), 2), nullptr);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(xTimerGetTimerDaemonTaskHandle(), 2), nullptr);
    });
}

TEST(Preemption, AHigherPriorityTaskRunsInsideTheCallThatReadiesIt) {
    sim_run_in_task([] {
        static StaticSemaphore_t sb;
        static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sb);
        spawn("high", 20, [] {
            note("high waits");
            xSemaphoreTake(s, portMAX_DELAY);
            note("high runs");
        });
        spawn("equal", 16, [] { note("equal runs"); });
        note("give");
        xSemaphoreGive(s);
        note("after give");
        vTaskDelay(1);
    });
    // The higher task preempts at once; when it ends, the next task of the caller's priority takes
    // its turn (the caller was preempted, its turn is over), and the caller comes after it.
    EXPECT_EQ(events(), (Strings{"high waits", "give", "high runs", "equal runs", "after give"}));
}

// The choice after a preemption, as FreeRTOS makes it: each switch takes the next task in turn at
// the highest ready priority. "main" (10) has created H (20), which waits for a semaphore and then
// a notification (index 1), and E (10); main then readies H in three ways.
namespace order {
enum How { kTaskGives, kInterruptGives, kDeleteAndRecreate };
struct Case {
    const char* name;
    How how;
    Strings expected;
};
const Case kCases[] = {
    // H preempts at the give and blocks on the notification: E's turn comes before main's.
    {"task gives", kTaskGives, {"equal", "high", "main"}},
    // H runs at the handler's exit until it ends; then E, whose turn is next after main's.
    {"interrupt gives", kInterruptGives, {"high", "equal", "main"}},
    // A new H preempts at its creation and ends: E again before main.
    {"delete and recreate", kDeleteAndRecreate, {"high", "equal", "main"}},
};
StaticSemaphore_t g_sem_block;
SemaphoreHandle_t g_sem;
TaskHandle_t g_high;
How g_how;

void high_body() {
    if (g_how != kDeleteAndRecreate) {
        xSemaphoreTake(g_sem, 20);
        ulTaskNotifyTakeIndexed(1, pdTRUE, 20);
    }
    note("high");
}
}  // namespace order

class PreemptionOrder : public testing::TestWithParam<order::Case> {};

TEST_P(PreemptionOrder, TheNextTaskOfThePreemptedOnesPriorityRunsFirst) {
    using namespace order;
    g_how = GetParam().how;
    sim_run_in_task(
        [] {
            g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
            g_high = spawn("H", 20, [] {
                if (g_how == kDeleteAndRecreate) {
                    xSemaphoreTake(g_sem, portMAX_DELAY);  // deleted while it waits
                    note("old high");
                    return;
                }
                high_body();
            });
            spawn("E", 10, [] { note("equal"); });
            switch (g_how) {
                case kTaskGives:
                    xSemaphoreGive(g_sem);
                    xTaskNotifyGiveIndexed(g_high, 1);
                    break;
                case kInterruptGives:
                    sim_irq_inject(40, 6, [] {
                        BaseType_t woken = pdFALSE;
                        xSemaphoreGiveFromISR(g_sem, &woken);
                        vTaskNotifyGiveIndexedFromISR(g_high, 1, &woken);
                        portYIELD_FROM_ISR(woken);
                    });
                    break;
                case kDeleteAndRecreate:
                    vTaskDelete(g_high);
                    spawn("H2", 20, high_body);
                    break;
            }
            note("main");
            vTaskDelay(30);
        },
        SimTaskOptions{"main", 10});
    EXPECT_EQ(events(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Readying, PreemptionOrder, testing::ValuesIn(order::kCases),
                         [](const testing::TestParamInfo<order::Case>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

// Starvation by a higher task's cycle: an eater (2) waits on a one-item queue, a feeder (1) sends
// to it without waiting, and another task of the feeder's priority counts. The eater preempts the
// feeder at each send and blocks again; the feeder's turn is then over and the other task runs, so
// it runs whatever phase of the tick the cycle starts at (were the front of the list chosen again,
// the feeder would resume after each cycle, and a cycle that divides the tick would keep the other
// task out for good).
class FeederEaterOther : public testing::TestWithParam<unsigned> {};

TEST_P(FeederEaterOther, TheOtherTaskOfTheFeedersPriorityAlwaysRuns) {
    static unsigned phase_ns;
    static unsigned long other_loops, eaten;
    phase_ns = GetParam();
    other_loops = eaten = 0;
    sim_run_in_task(
        [] {
            static StaticQueue_t qb;
            static uint8_t storage[sizeof(uint32_t)];
            static QueueHandle_t q = xQueueCreateStatic(1, sizeof(uint32_t), storage, &qb);
            vTaskDelay(1);  // at a tick's start
            sim_advance_time_ns(phase_ns);
            spawn("eater", 2, [] {
                for (;;) {
                    uint32_t v;
                    if (xQueueReceive(q, &v, 1000) == pdTRUE) eaten++;
                }
            });
            spawn("feeder", 1, [] {
                for (uint32_t i = 0;; i++) xQueueSend(q, &i, 0);
            });
            spawn("other", 1, [] {
                for (;;) {
                    other_loops++;
                    taskENTER_CRITICAL();  // a preemption point at its exit, no kernel call
                    taskEXIT_CRITICAL();
                }
            });
            vTaskDelay(20);
        },
        SimTaskOptions{"main", 3});
    // The other task then has the rest of each tick from the feeder's send on, so the eater gets an
    // item about every tick the feeder has a turn in.
    EXPECT_GE(eaten, 9u);
    EXPECT_GT(other_loops, 1000u) << "the other task starved";
}

INSTANTIATE_TEST_SUITE_P(TickPhases, FeederEaterOther,
                         testing::Values(0u, 10u, 20u, 50u, 100u, 170u, 330u, 1000u, 5000u, 33333u, 250000u,
                                         499990u, 777770u, 999990u));

// A yield while the scheduler is suspended is kept for the outer resume, which then yields: the
// next task of the caller's priority takes its turn and the resume returns pdTRUE.
TEST(SuspendAll, AYieldWhileSuspendedRotatesAtTheOuterResume) {
    sim_run_in_task(
        [] {
            spawn("E", 10, [] { note("equal"); });
            vTaskSuspendAll();
            vTaskSuspendAll();
            taskYIELD();
            note("yielded");
            note(xTaskResumeAll() == pdTRUE ? "inner pdTRUE" : "inner");
            const BaseType_t outer = xTaskResumeAll();
            note(outer == pdTRUE ? "outer pdTRUE" : "outer pdFALSE");
            vTaskDelay(1);
        },
        SimTaskOptions{"main", 10});
    EXPECT_EQ(events(), (Strings{"yielded", "inner", "equal", "outer pdTRUE"}));
}

TEST(Preemption, EqualPrioritiesShareTheProcessorAtEachTick) {
    sim_run_in_task([] {
        static TickType_t seen[2][4];
        for (int i = 0; i < 2; i++) {
            spawn(i ? "b" : "a", 10, [i] {
                for (int k = 0; k < 4; k++) {
                    TickType_t t = xTaskGetTickCount();
                    seen[i][k] = t;
                    while (xTaskGetTickCount() == t) {
                    }  // busy for the rest of this tick
                }
            });
        }
        vTaskDelay(20);
        // a and b alternate tick by tick: a on even ticks, b on odd ones (or the other way round)
        for (int k = 0; k < 4; k++) EXPECT_EQ(seen[1][k] - seen[0][k], 1u) << k;
        for (int k = 1; k < 4; k++) EXPECT_EQ(seen[0][k] - seen[0][k - 1], 2u) << k;
    });
}

// Waiters block in arrival order p17, p19a, p18, p19b, p17b; one release at a time serves them.
class WaitOrder : public testing::TestWithParam<bool> {};

TEST_P(WaitOrder, ServesByPriorityThenArrival) {
    const bool use_queue = GetParam();
    sim_run_in_task([use_queue] {
        static StaticQueue_t qb;
        static uint8_t qs[8];
        static QueueHandle_t q;
        q = use_queue ? xQueueCreateStatic(8, 1, qs, &qb) : xSemaphoreCreateCountingStatic(8, 0, &qb);
        const struct {
            const char* name;
            UBaseType_t prio;
        } waiters[] = {{"p17", 17}, {"p19a", 19}, {"p18", 18}, {"p19b", 19}, {"p17b", 17}};
        for (auto& w : waiters) {
            std::string n = w.name;
            spawn(w.name, w.prio, [n, use_queue] {
                uint8_t b;
                if (use_queue)
                    xQueueReceive(q, &b, portMAX_DELAY);
                else
                    xSemaphoreTake(q, portMAX_DELAY);
                note(n);
            });
        }
        for (int i = 0; i < 5; i++) {
            uint8_t b = 0;
            if (use_queue)
                xQueueSend(q, &b, 0);
            else
                xSemaphoreGive(q);
        }
    });
    EXPECT_EQ(events(), (Strings{"p19a", "p19b", "p18", "p17", "p17b"}));
}
INSTANTIATE_TEST_SUITE_P(QueueAndSemaphore, WaitOrder, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "Queue" : "Semaphore";
                         });

TEST(SuspendAll, NestsAndWorksBeforeTheScheduler) {
    vTaskSuspendAll();
    vTaskSuspendAll();
    EXPECT_EQ(xTaskResumeAll(), pdFALSE);
    EXPECT_EQ(xTaskResumeAll(), pdFALSE);
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
}

TEST(SuspendAll, DefersATaskReadiedMeanwhileUntilTheLastResume) {
    sim_run_in_task([] {
        static StaticSemaphore_t sb;
        static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sb);
        spawn("high", 20, [] {
            xSemaphoreTake(s, portMAX_DELAY);
            note("high");
        });
        vTaskSuspendAll();
        vTaskSuspendAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        // an interrupt still runs and readies the task; so does a give from this task
        sim_irq_inject(7, 6, [] {
            note("isr");
            BaseType_t w = pdFALSE;
            xSemaphoreGiveFromISR(s, &w);
            portYIELD_FROM_ISR(w);
        });
        TickType_t t0 = xTaskGetTickCount();
        sim_advance_time_ns(3000000);  // ticks while suspended are pended
        EXPECT_EQ(xTaskGetTickCount(), t0);
        note("still here");
        EXPECT_EQ(xTaskResumeAll(), pdFALSE);
        note("inner resume");
        EXPECT_EQ(xTaskResumeAll(), pdTRUE);
        note("outer resume");
        EXPECT_EQ(xTaskGetTickCount(), t0 + 3) << "pended ticks are replayed";
    });
    EXPECT_EQ(events(), (Strings{"isr", "still here", "inner resume", "high", "outer resume"}));
}

TEST(SuspendAll, BlockingWithATimeoutWhileSuspendedAsserts) {
    EXPECT_EXIT(sim_run_in_task([] {
                    vTaskSuspendAll();
                    vTaskDelay(1);
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "FreeRTOS Assert");
}

TEST(SuspendAll, ATimeoutOfZeroIsFineWhileSuspended) {
    sim_run_in_task([] {
        static StaticSemaphore_t sb;
        SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sb);
        vTaskSuspendAll();
        EXPECT_EQ(xSemaphoreTake(s, 0), pdFAIL);
        xTaskResumeAll();
    });
}

struct DeleteCase {
    const char* name;
    void (*park)(void);  // how the victim waits when it is deleted
};
StaticQueue_t g_del_qb;
uint8_t g_del_qs[4];
QueueHandle_t g_del_q;

class DeleteOther : public testing::TestWithParam<DeleteCase> {};

// The victim's control block and stack are heap memory freed right after the delete: under
// AddressSanitizer any later access by the kernel is reported.
TEST_P(DeleteOther, LeavesEveryListAndNeverTouchesItsMemoryAgain) {
    static void (*park)(void);
    park = GetParam().park;
    sim_run_in_task([] {
        g_del_q = xQueueCreateStatic(4, 1, g_del_qs, &g_del_qb);
        auto* tcb = new StaticTask_t;
        auto* stack = new StackType_t[256];
        static int ran_after = 0;
        TaskHandle_t v = xTaskCreateStatic(
            [](void*) {
                park();
                ran_after++;
                vTaskSuspend(nullptr);
            },
            "victim", 256, nullptr, 20, stack, tcb);
        EXPECT_EQ(uxTaskGetNumberOfTasks(), 4u);
        vTaskDelete(v);
        delete[] stack;
        delete tcb;
        EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
        uint8_t b = 1;
        for (int i = 0; i < 4; i++) xQueueSend(g_del_q, &b, 0);
        vTaskDelay(50);
        EXPECT_EQ(ran_after, 0);
        EXPECT_EQ(uxQueueMessagesWaiting(g_del_q), 4u) << "nobody took from the queue";
    });
}
INSTANTIATE_TEST_SUITE_P(
    Kernel, DeleteOther,
    testing::Values(DeleteCase{"BlockedOnQueue",
                               [] {
                                   uint8_t b;
                                   xQueueReceive(g_del_q, &b, portMAX_DELAY);
                               }},
                    DeleteCase{"Delayed", [] { vTaskDelay(10); }},
                    DeleteCase{"Suspended", [] { vTaskSuspend(nullptr); }},
                    DeleteCase{"WaitingForNotification",
                               [] { xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY); }}),
    [](const testing::TestParamInfo<DeleteCase>& i) { return i.param.name; });

TEST(TaskDelete, ThreadLocalPointersStayReadableOnAJustDeletedTask) {
    sim_run_in_task([] {
        static int rec;
        static StaticTask_t tcb;
        static StackType_t stack[128];
        TaskHandle_t h = xTaskCreateStatic(
            [](void*) {
                vTaskSetThreadLocalStoragePointer(nullptr, 2, &rec);
                vTaskSuspend(nullptr);
            },
            "ended", 128, nullptr, 20, stack, &tcb);
        vTaskDelete(h);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(h, 2), &rec);
        EXPECT_STREQ(pcTaskGetName(h), "ended");
        EXPECT_EQ(eTaskGetState(h), eDeleted);
    });
}

static int host_threads() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

TEST(TaskDelete, TheHostThreadOfADeletedTaskEnds) {
    sim_run_in_task([] {
        int before = host_threads();
        for (int i = 0; i < 300; i++) {
            spawn("short", i % 2 ? 20 : 10, [] {});  // deletes itself
            if (i % 2 == 0) vTaskDelay(1);
        }
        vTaskDelay(1);
        EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
        EXPECT_LE(host_threads(), before + 1);
    });
}

static bool mapped(uintptr_t address) {
    const uintptr_t page = address & ~(uintptr_t)(sysconf(_SC_PAGESIZE) - 1);
    return msync(reinterpret_cast<void*>(page), 1, MS_ASYNC) == 0 || errno != ENOMEM;
}

// Each task's host stack goes with the task, whether it deleted itself or another deleted it
// while it was parked: once the deleting call is over, the stack its locals lived on is unmapped.
TEST(TaskDelete, TheHostStackOfADeletedTaskIsReleased) {
    sim_run_in_task([] {
        static uintptr_t local;
        for (int i = 0; i < 20; i++) {
            spawn("short", 20, [] {
                volatile int here = 0;
                local = reinterpret_cast<uintptr_t>(&here);
            });  // ran at once and deleted itself
            ASSERT_NE(local, 0u);
            EXPECT_FALSE(mapped(local));
            local = 0;
            TaskHandle_t parked = spawn("parked", 20, [] {
                volatile int here = 0;
                local = reinterpret_cast<uintptr_t>(&here);
                vTaskSuspend(nullptr);
            });
            ASSERT_NE(local, 0u);
            EXPECT_TRUE(mapped(local));
            vTaskDelete(parked);
            EXPECT_FALSE(mapped(local));
            local = 0;
        }
    });
}

// Tasks hand the CPU to each other many times; each finds its locals as it left them.
TEST(TaskStacks, EachTaskFindsItsLocalsAsItLeftThemAfterEveryHandOver) {
    sim_run_in_task([] {
        constexpr int kTasks = 4, kRounds = 50;
        static int intact = 0, done = 0;
        for (int i = 0; i < kTasks; i++) {
            static int ids[kTasks];
            ids[i] = i + 1;
            spawn("yielder", 10, [id = ids[i]] {
                volatile uint8_t mine[2048];
                for (auto& b : mine) b = (uint8_t)id;
                bool same = true;
                for (int r = 0; r < kRounds; r++) {
                    taskYIELD();
                    for (auto& b : mine) same = same && b == (uint8_t)id;
                }
                intact += same;
                done++;
            });
        }
        while (done < kTasks) vTaskDelay(1);
        EXPECT_EQ(intact, kTasks);
    });
}

TEST(TaskSuspend, ASuspendedTaskNeverRunsAgain) {
    sim_run_in_task([] {
        static int count = 0;
        TaskHandle_t h = spawn("counter", 10, [] {
            for (;;) {
                count++;
                vTaskDelay(1);
            }
        });
        vTaskDelay(5);
        int seen = count;
        EXPECT_GT(seen, 0);
        vTaskSuspend(h);
        EXPECT_EQ(eTaskGetState(h), eSuspended);
        vTaskDelay(20);
        EXPECT_EQ(count, seen);
    });
}

TEST(ThreadLocal, SlotsPerTask) {
    sim_run_in_task([] {
        static int a, b;
        TaskHandle_t other = spawn("other", 10, [] { vTaskSuspend(nullptr); });
        vTaskSetThreadLocalStoragePointer(nullptr, 0, &a);
        vTaskSetThreadLocalStoragePointer(other, 0, &b);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), &a);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(other, 0), &b);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(other, 1), nullptr);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(other, 3), nullptr) << "beyond the slots";
    });
}

TEST(Introspection, StackHighWaterMarkOfAnUntouchedStackAndInjectedValues) {
    sim_run_in_task([] {
        alignas(8) static StackType_t stack[512];
        static StaticTask_t tcb;
        TaskHandle_t h =
            xTaskCreateStatic([](void*) { vTaskSuspend(nullptr); }, "wm", 512, nullptr, 20, stack, &tcb);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(h) * 4, 2044u);
        stack[0] = 0;  // the lowest word was used once
        EXPECT_EQ(uxTaskGetStackHighWaterMark(h), 0u);
        sim_task_set_stack_high_water_mark(h, 100);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(h), 100u);
        sim_task_set_stack_high_water_mark(h, 5000);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(h), 511u) << "capped at the stack";
        TaskStatus_t st[8];
        UBaseType_t n = uxTaskGetSystemState(st, 8, nullptr);
        bool found = false;
        for (UBaseType_t i = 0; i < n; i++) {
            if (st[i].xHandle != h) continue;
            found = true;
            EXPECT_EQ(st[i].pxStackBase, stack);
            EXPECT_EQ((uintptr_t)st[i].pxEndOfStack - (uintptr_t)st[i].pxStackBase + 4, 2044u);
            EXPECT_EQ(st[i].usStackHighWaterMark, 511u);
            EXPECT_EQ(st[i].eCurrentState, eSuspended);
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(uxTaskGetSystemState(st, 2, nullptr), 0u) << "array too small";
    });
}

TEST(Introspection, RunTimeCountersAreCyclesChargedAtSwitches) {
    sim_run_in_task([] {
        TaskHandle_t busy = spawn("busy", 20, [] {
            sim_advance_time_ns(1000000);  // 1 ms of work
            vTaskSuspend(nullptr);
        });
        TaskStatus_t st[8];
        uint32_t total = 0;
        UBaseType_t n = uxTaskGetSystemState(st, 8, &total);
        EXPECT_LT(DWT->CYCCNT - total, 100u) << "the total is the cycle counter";
        for (UBaseType_t i = 0; i < n; i++) {
            if (st[i].xHandle != busy) continue;
            EXPECT_NEAR((double)st[i].ulRunTimeCounter, 180000.0, 2000.0);
            EXPECT_EQ(st[i].eCurrentState, eSuspended);
        }
        EXPECT_EQ(st[0].xHandle, xTaskGetCurrentTaskHandle());
        EXPECT_EQ(st[0].eCurrentState, eRunning);
        sim_task_set_run_time_counter(busy, 12345);
        uxTaskGetSystemState(st, 8, &total);
        for (UBaseType_t i = 0; i < n; i++)
            if (st[i].xHandle == busy) EXPECT_EQ(st[i].ulRunTimeCounter, 12345u);
    });
}

// Firmware code takes the addresses of its locals for 32-bit uses (DMA descriptor words, "%p", a
// thread's stack address), so every task's host stack lies below 4 GB, in either host width.
TEST(TaskStacks, LieBelowFourGigabytesLikeTheChipsAddressSpace) {
    sim_run_in_task([] {
        static uintptr_t seen[3];
        auto body = [](void* slot) {
            volatile uint8_t local = 0;
            *static_cast<uintptr_t*>(slot) = reinterpret_cast<uintptr_t>(&local);
            vTaskSuspend(nullptr);
        };
        volatile uint8_t own = 0;
        seen[0] = reinterpret_cast<uintptr_t>(&own);
        TaskHandle_t a = nullptr, b = nullptr;
        ASSERT_EQ(xTaskCreate(body, "low1", 256, &seen[1], 20, &a), pdPASS);
        ASSERT_EQ(xTaskCreate(body, "low2", 256, &seen[2], 20, &b), pdPASS);
        for (uintptr_t address : seen) {
            EXPECT_NE(address, 0u);
            EXPECT_LT(static_cast<uint64_t>(address), uint64_t{1} << 32) << std::hex << address;
        }
        vTaskDelete(a);
        vTaskDelete(b);
    });
}

// The end frees the tasks' memory (the heap's lock passes preemption points) and resets the timer
// queue (a kernel call) after it has forgotten the tasks, and the thread that started the scheduler
// goes on afterwards: an interrupt taken at any of those points would run a handler that notifies
// a task no longer known. Here one is due at every point from the end on.
uint64_t g_pend_event = 0;
void pend_at_every_point(void* line) {
    sim_nvic_pend((unsigned)(uintptr_t)line);
    g_pend_event = sim_event_schedule(sim_time_now_ns() + 1, pend_at_every_point, line);
}

TEST(SchedulerEnd, TakesNoInterruptOnceItForgetsTasksNorAfter) {
    constexpr unsigned kLine = 3;
    static TaskHandle_t waiter;
    static int handled = 0;
    sim_run_in_task([] {
        ASSERT_EQ(xTaskCreate([](void*) { ulTaskNotifyTake(pdTRUE, portMAX_DELAY); }, "waiter", 256, nullptr,
                              10, &waiter),
                  pdPASS);
        sim_irq_set_handler(kLine, [] {
            handled++;
            vTaskNotifyGiveFromISR(waiter, nullptr);
        });
        NVIC_SetPriority((IRQn_Type)kLine, 6);
        NVIC_EnableIRQ((IRQn_Type)kLine);
        g_pend_event =
            sim_event_schedule(sim_time_now_ns() + 1, pend_at_every_point, (void*)(uintptr_t)kLine);
    });
    for (int i = 0; i < 3; i++) sim_cpu_preempt_point();
    sim_event_cancel(g_pend_event);
    EXPECT_EQ(handled, 0);
}
