// Queues, semaphores and mutexes.
#include <gtest/gtest.h>

#include "kernel_test_util.h"
#include "queue.h"
#include "semphr.h"
#include "sim_control.h"

using Strings = std::vector<std::string>;

namespace {
// Storage shared by the queue tests, which run one at a time and each create the queue anew. The
// lambdas given to spawned tasks and injected handlers capture nothing, so they reach the queue
// through q. The buffer holds three uint32_t items, so no test may create a longer queue on it.
StaticQueue_t qb;
uint8_t qs[3 * sizeof(uint32_t)];
QueueHandle_t q;
}  // namespace

TEST(Queue, CopiesItemsInOrderAndReportsRoom) {
    sim_run_in_task([] {
        q = xQueueCreateStatic(3, sizeof(uint32_t), qs, &qb);
        // A statically created queue lives in the caller's control block, so its handle is that
        // block's address.
        EXPECT_EQ((void*)q, (void*)&qb);
        EXPECT_EQ(ucQueueGetQueueType(q), queueQUEUE_TYPE_BASE);
        uint32_t v = 1;
        EXPECT_EQ(xQueueSendToBack(q, &v, 0), pdPASS);
        v = 2;
        EXPECT_EQ(xQueueSendToBack(q, &v, 0), pdPASS);
        // Sent last but put at the front, so the queue reads 0, 1, 2 and the receive loop below
        // can tell front from back.
        v = 0;
        EXPECT_EQ(xQueueSendToFront(q, &v, 0), pdPASS);
        // All three slots are taken; with a wait of 0 the send fails at once and the 9 must not
        // appear among the received items.
        v = 9;
        EXPECT_EQ(xQueueSendToBack(q, &v, 0), errQUEUE_FULL);
        EXPECT_EQ(uxQueueMessagesWaiting(q), 3u);
        EXPECT_EQ(uxQueueSpacesAvailable(q), 0u);
        uint32_t out;
        // A peek copies the front item and leaves it in place, so the loop below still receives
        // the 0 first.
        EXPECT_EQ(xQueuePeek(q, &out, 0), pdPASS);
        EXPECT_EQ(out, 0u);
        for (uint32_t want : {0u, 1u, 2u}) {
            EXPECT_EQ(xQueueReceive(q, &out, 0), pdPASS);
            EXPECT_EQ(out, want);
        }
        EXPECT_EQ(xQueueReceive(q, &out, 0), errQUEUE_EMPTY);
    });
}

// The sender has a higher priority than the test task, so it runs as soon as it is spawned and
// blocks on the full one-slot queue. The reset drops item 1 and wakes it, and it stores item 2
// before xQueueReset returns to the test task. That is why "sent" follows "reset" and the receive
// yields 2.
TEST(Queue, SenderBlocksForRoomAndResetWakesIt) {
    sim_run_in_task([] {
        q = xQueueCreateStatic(1, sizeof(uint32_t), qs, &qb);
        uint32_t v = 1;
        xQueueSend(q, &v, 0);
        spawn("sender", 20, [] {
            uint32_t w = 2;
            note(xQueueSendToBack(q, &w, 100) == pdPASS ? "sent" : "timeout");
        });
        // Noted before the call, because the woken sender notes "sent" while xQueueReset is still
        // in progress.
        note("reset");
        EXPECT_EQ(xQueueReset(q), pdPASS);
        uint32_t out = 0;
        EXPECT_EQ(xQueueReceive(q, &out, 0), pdPASS);
        EXPECT_EQ(out, 2u) << "the woken sender's item, not the one before the reset";
        // a blocked sender whose room never comes times out after its ticks
        xQueueSend(q, &v, 0);
        spawn("sender2", 20, [] {
            uint32_t w = 3;
            TickType_t t0 = xTaskGetTickCount();
            note(xQueueSendToBack(q, &w, 7) == pdPASS ? "sent" : "timeout");
            EXPECT_EQ(xTaskGetTickCount() - t0, 7u);
        });
        // Sleeps past the sender's 7 ticks, so that its "timeout" is noted before the run ends.
        vTaskDelay(10);
    });
    EXPECT_EQ(events(), (Strings{"reset", "sent", "timeout"}));
}

TEST(Queue, InterruptFormsNeverBlock) {
    sim_run_in_task([] {
        q = xQueueCreateStatic(2, sizeof(uint32_t), qs, &qb);
        sim_irq_inject(3, 8, [] {
            // The FromISR calls set this flag to pdTRUE when they wake a higher-priority task and
            // otherwise leave it alone, so it must start as pdFALSE.
            BaseType_t w = pdFALSE;
            uint32_t v = 7;
            EXPECT_EQ(xQueueSendToBackFromISR(q, &v, &w), pdPASS);
            EXPECT_EQ(xQueueSendToBackFromISR(q, &v, &w), pdPASS);
            EXPECT_EQ(xQueueSendToBackFromISR(q, &v, &w), errQUEUE_FULL);
            EXPECT_EQ(uxQueueMessagesWaitingFromISR(q), 2u);
            EXPECT_EQ(xQueueIsQueueFullFromISR(q), pdTRUE);
            uint32_t out = 0;
            EXPECT_EQ(xQueueReceiveFromISR(q, &out, &w), pdPASS);
            EXPECT_EQ(out, 7u);
            EXPECT_EQ(w, pdFALSE) << "nobody was waiting";
        });
        // Two items went in, the third was refused and the handler took one out, which leaves one.
        EXPECT_EQ(uxQueueMessagesWaiting(q), 1u);
    });
}

// The receiver outranks the test task and blocks on the empty queue first. The send makes it ready
// and sets w, but the requested context switch cannot be taken while interrupts are masked, so
// "masked" is noted first. The switch happens at __enable_irq, which puts "received" before
// "unmasked".
TEST(Queue, FromIsrCallsWorkFromATaskWithInterruptsDisabled) {
    sim_run_in_task([] {
        q = xQueueCreateStatic(2, sizeof(uint32_t), qs, &qb);
        spawn("receiver", 20, [] {
            uint32_t v;
            xQueueReceive(q, &v, portMAX_DELAY);
            note("received");
        });
        __disable_irq();
        BaseType_t w = pdFALSE;
        uint32_t v = 1;
        EXPECT_EQ(xQueueSendToBackFromISR(q, &v, &w), pdPASS);
        EXPECT_EQ(w, pdTRUE);
        portYIELD_FROM_ISR(w);
        note("masked");
        __enable_irq();
        note("unmasked");
    });
    EXPECT_EQ(events(), (Strings{"masked", "received", "unmasked"}));
}

// One kind of semaphore and the state it must have right after creation. A semaphore is a queue
// without item data, so count and spaces add up to its length: 2 + 3 = 5 for the counting case, 1
// for the others.
struct TypeCase {
    const char* name;
    QueueHandle_t (*make)(StaticQueue_t*);
    uint8_t type;
    UBaseType_t count;
    UBaseType_t spaces;
};

class SemaphoreKinds : public testing::TestWithParam<TypeCase> {};

TEST_P(SemaphoreKinds, StartStateAndType) {
    // Static so that the lambda can read it without a capture, and assigned in a separate
    // statement because a static initializer would run only once and keep the first case for later
    // ones.
    static TypeCase c;
    c = GetParam();
    sim_run_in_task([] {
        static StaticSemaphore_t b;
        SemaphoreHandle_t s = c.make(&b);
        EXPECT_EQ((void*)s, (void*)&b);
        EXPECT_EQ(ucQueueGetQueueType(s), c.type);
        EXPECT_EQ(uxSemaphoreGetCount(s), c.count);
        EXPECT_EQ(uxQueueSpacesAvailable(s), c.spaces);
    });
}

// A binary semaphore starts empty and needs a give before the first take succeeds, while both
// mutex kinds start available. The type numbers are the kernel's queueQUEUE_TYPE values.
INSTANTIATE_TEST_SUITE_P(
    Semaphores, SemaphoreKinds,
    testing::Values(
        TypeCase{"Binary", [](StaticQueue_t* b) { return xSemaphoreCreateBinaryStatic(b); }, 3, 0, 1},
        TypeCase{"Counting", [](StaticQueue_t* b) { return xSemaphoreCreateCountingStatic(5, 2, b); }, 2, 2,
                 3},
        TypeCase{"Mutex", [](StaticQueue_t* b) { return xSemaphoreCreateMutexStatic(b); }, 1, 1, 0},
        TypeCase{"Recursive", [](StaticQueue_t* b) { return xSemaphoreCreateRecursiveMutexStatic(b); }, 4, 1,
                 0}),
    [](const testing::TestParamInfo<TypeCase>& i) { return i.param.name; });

// With a maximum of 2 and a start of 1, the first give reaches 2 and the second is refused. Two
// takes bring the count to 0, where a third fails at once without a wait and after exactly 4 ticks
// with one.
TEST(Semaphore, CountingGiveFailsAtTheMaximumAndTakeAtZero) {
    sim_run_in_task([] {
        static StaticSemaphore_t b;
        SemaphoreHandle_t s = xSemaphoreCreateCountingStatic(2, 1, &b);
        EXPECT_EQ(xSemaphoreGive(s), pdPASS);
        EXPECT_EQ(xSemaphoreGive(s), pdFAIL);
        EXPECT_EQ(xSemaphoreTake(s, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTake(s, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTake(s, 0), pdFAIL);
        TickType_t t0 = xTaskGetTickCount();
        EXPECT_EQ(xSemaphoreTake(s, 4), pdFAIL);
        EXPECT_EQ(xTaskGetTickCount() - t0, 4u);
        // The handler captures nothing, so it gets the handle through a static. The count is 0
        // here: its give makes 1, its first take 0, and its second take fails without blocking.
        static SemaphoreHandle_t ss;
        ss = s;
        sim_irq_inject(4, 6, [] {
            BaseType_t w = pdFALSE;
            EXPECT_EQ(xSemaphoreGiveFromISR(ss, &w), pdPASS);
            EXPECT_EQ(uxSemaphoreGetCountFromISR(ss), 1u);
            EXPECT_EQ(xSemaphoreTakeFromISR(ss, &w), pdPASS);
            EXPECT_EQ(xSemaphoreTakeFromISR(ss, &w), pdFAIL);
        });
    });
}

namespace {
StaticSemaphore_t mb;
SemaphoreHandle_t m;

// Finds the task in the kernel's task list and returns the priority it runs at now, including an
// inherited one. The result is 99, which no test expects, when the task is not listed.
UBaseType_t current_priority(TaskHandle_t t) {
    // uxTaskGetSystemState fills nothing and returns 0 if there are more tasks than entries, so a
    // run with over eight tasks would end in the 99 below.
    TaskStatus_t st[8];
    UBaseType_t n = uxTaskGetSystemState(st, 8, nullptr);
    for (UBaseType_t i = 0; i < n; i++)
        if (st[i].xHandle == t) return st[i].uxCurrentPriority;
    return 99;
}
}  // namespace

// The test task ranks between the two others: low runs only while it sleeps, high runs at once
// when spawned. When high blocks on the mutex, low inherits priority 20. Low's give drops it back
// to 5 and hands the CPU to high, so "high holds" is noted before low's code after the give runs.
TEST(Mutex, PriorityInheritanceWhileAHigherTaskWaits) {
    sim_run_in_task([] {
        m = xSemaphoreCreateMutexStatic(&mb);
        static TaskHandle_t low;
        low = spawn("low", 5, [] {
            xSemaphoreTake(m, portMAX_DELAY);
            note("low holds");
            vTaskDelay(5);
            note("low gives at " + std::to_string(uxTaskPriorityGet(nullptr)));
            xSemaphoreGive(m);
            note("low after give at " + std::to_string(uxTaskPriorityGet(nullptr)));
        });
        vTaskDelay(1);  // low takes the mutex
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), low);
        spawn("high", 20, [] {
            note("high takes");
            xSemaphoreTake(m, portMAX_DELAY);
            note("high holds");
            xSemaphoreGive(m);
        });
        EXPECT_EQ(current_priority(low), 20u) << "raised to the waiter's priority";
        // Long enough for low to wake from its 5 ticks and for both tasks to give the mutex back.
        vTaskDelay(20);
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), nullptr);
    });
    EXPECT_EQ(events(),
              (Strings{"low holds", "high takes", "low gives at 20", "high holds", "low after give at 5"}));
}

// Low keeps the mutex for 50 ticks and high stops waiting after 10. The check after 15 ticks falls
// between the two, so low is back at 5 because the waiter left and not because the mutex was
// given.
TEST(Mutex, InheritanceEndsWhenTheWaiterTimesOut) {
    sim_run_in_task([] {
        m = xSemaphoreCreateMutexStatic(&mb);
        static TaskHandle_t low;
        low = spawn("low", 5, [] {
            xSemaphoreTake(m, portMAX_DELAY);
            vTaskDelay(50);
            xSemaphoreGive(m);
        });
        vTaskDelay(1);
        spawn("high", 20, [] { EXPECT_EQ(xSemaphoreTake(m, 10), pdFAIL); });
        EXPECT_EQ(current_priority(low), 20u);
        vTaskDelay(15);
        EXPECT_EQ(current_priority(low), 5u);
    });
}

// A plain mutex does not recognise its holder: the second take waits like any other task's and
// fails after its 3 ticks. It does not nest either, so one give frees it and the next one fails.
TEST(Mutex, ATakeByItsHolderBlocksUntilTheTimeout) {
    sim_run_in_task([] {
        m = xSemaphoreCreateMutexStatic(&mb);
        EXPECT_EQ(xSemaphoreTake(m, 0), pdPASS);
        TickType_t t0 = xTaskGetTickCount();
        EXPECT_EQ(xSemaphoreTake(m, 3), pdFAIL);
        EXPECT_EQ(xTaskGetTickCount() - t0, 3u);
        EXPECT_EQ(xSemaphoreGive(m), pdPASS);
        EXPECT_EQ(xSemaphoreGive(m), pdFAIL) << "not taken";
        EXPECT_EQ(xSemaphoreTake(m, 0), pdPASS);
        vSemaphoreDelete(m);  // deleting a held mutex is tolerated
    });
}

TEST(Mutex, AGiveByAnotherTaskAsserts) {
    EXPECT_EXIT(sim_run_in_task([] {
                    m = xSemaphoreCreateMutexStatic(&mb);
                    // Runs at once and suspends itself while holding the mutex, so the give below
                    // comes from a task that is not the holder.
                    spawn("holder", 20, [] {
                        xSemaphoreTake(m, 0);
                        vTaskSuspend(nullptr);
                    });
                    xSemaphoreGive(m);
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "FreeRTOS Assert");
}

// The mutex is free only after as many gives as takes. Other cannot give it, times out once, then
// blocks. After the first give the nesting count is still 1, so "once" comes before "other holds";
// the second give frees the mutex and other preempts before "twice" is noted.
TEST(RecursiveMutex, CountsNestingAndRefusesOtherTasks) {
    sim_run_in_task([] {
        m = xSemaphoreCreateRecursiveMutexStatic(&mb);
        EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), xTaskGetCurrentTaskHandle());
        spawn("other", 20, [] {
            EXPECT_EQ(xSemaphoreGiveRecursive(m), pdFAIL);
            EXPECT_EQ(xSemaphoreTakeRecursive(m, 2), pdFAIL);
            note("other waits");
            EXPECT_EQ(xSemaphoreTakeRecursive(m, portMAX_DELAY), pdPASS);
            note("other holds");
            EXPECT_EQ(xSemaphoreGetMutexHolderFromISR(m), xTaskGetCurrentTaskHandle());
            xSemaphoreGiveRecursive(m);
        });
        // One tick more than other's 2-tick take, so that it has timed out and is in its endless
        // wait before the first give.
        vTaskDelay(3);
        EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
        note("once");
        EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
        note("twice");
        // The test task no longer holds the mutex, so a third give is refused.
        EXPECT_EQ(xSemaphoreGiveRecursive(m), pdFAIL);
    });
    EXPECT_EQ(events(), (Strings{"other waits", "once", "other holds", "twice"}));
}

// Dynamic creation goes through the heap hooks (the firmware heap once it exists) and deletion
// returns the memory: the leak check of the sanitizer build watches it.
TEST(DynamicCreation, ObjectsComeFromTheHeapHooksAndGoBack) {
    sim_run_in_task([] {
        QueueHandle_t dq = xQueueCreate(4, 8);
        SemaphoreHandle_t dm = xSemaphoreCreateMutex();
        SemaphoreHandle_t dr = xSemaphoreCreateRecursiveMutex();
        SemaphoreHandle_t dc = xSemaphoreCreateCounting(3, 1);
        SemaphoreHandle_t db = xSemaphoreCreateBinary();
        ASSERT_TRUE(dq && dm && dr && dc && db);
        uint8_t item[8] = {1};
        EXPECT_EQ(xQueueSend(dq, item, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTake(dm, 0), pdPASS);
        EXPECT_EQ(uxSemaphoreGetCount(dc), 1u);
        EXPECT_EQ(uxSemaphoreGetCount(db), 0u);
        TaskHandle_t t = nullptr;
        // At priority 20 the new task runs before xTaskCreate returns, so it has already suspended
        // itself when its state is read.
        EXPECT_EQ(xTaskCreate([](void*) { vTaskSuspend(nullptr); }, "dyn", 256, nullptr, 20, &t), pdPASS);
        EXPECT_EQ(eTaskGetState(t), eSuspended);
        // Deleting another task frees its control block and stack within the call; a task that
        // deletes itself leaves them for the idle task to free.
        vTaskDelete(t);
        vQueueDelete(dq);
        vSemaphoreDelete(dm);
        vSemaphoreDelete(dr);
        vSemaphoreDelete(dc);
        vSemaphoreDelete(db);
    });
}

// The log takes its recursive mutex from main before the scheduler runs, and after it stopped.
TEST(Mutex, UsableFromMainBeforeTheSchedulerAndAfterItStopped) {
    static StaticSemaphore_t rb;
    SemaphoreHandle_t r = xSemaphoreCreateRecursiveMutexStatic(&rb);
    m = xSemaphoreCreateMutexStatic(&mb);
    // Each take finds its mutex free or already held by the caller, so portMAX_DELAY never leads
    // to a wait, which nothing could end without a running scheduler. Takes and gives are paired,
    // so both mutexes are free again for the next user.
    auto use_both = [r] {
        EXPECT_EQ(xSemaphoreTakeRecursive(r, portMAX_DELAY), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(r, portMAX_DELAY), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(r), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(r), pdPASS);
        EXPECT_EQ(xSemaphoreTake(m, portMAX_DELAY), pdPASS);
        EXPECT_EQ(xSemaphoreGive(m), pdPASS);
    };
    use_both();  // no task exists yet
    sim_run_in_task([r] {
        // A wait of 0 shows that the use from main left the mutex free for a task.
        EXPECT_EQ(xSemaphoreTakeRecursive(r, 0), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(r), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreGiveRecursive(r), pdPASS);
    });
    use_both();
}

// The kernel does not give back a task's mutexes when the task is deleted. The old handle is still
// reported as the holder, and a later take waits out its 2 ticks and fails.
TEST(Mutex, AMutexHeldByADeletedTaskStaysTakenUnderItsHandle) {
    sim_run_in_task([] {
        m = xSemaphoreCreateMutexStatic(&mb);
        TaskHandle_t h = spawn("holder", 20, [] {
            xSemaphoreTake(m, 0);
            vTaskSuspend(nullptr);
        });
        vTaskDelete(h);
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), h);
        EXPECT_EQ(xSemaphoreTake(m, 2), pdFAIL);
    });
}
