// The kernel's reference: scenarios of FreeRTOS's documented behaviour for every primitive the
// firmware uses, in the kinds of checks the RTOS's own demo tasks make (blocking queues, polled and
// blocking semaphores, priority inheritance, notifications, event-group waits, stream buffers,
// delays, suspension and yields, the order of preemption). Each scenario is a few tasks that note
// what they see; the table gives the order of notes the documentation implies (where it leaves the
// order open, as FreeRTOS orders it: the next task in turn at the highest ready priority, at every
// switch). Priorities: main 10, "low" 5, "eq" 10, "high" 20. Every case runs in a process of its own.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>

#include "event_groups.h"
#include "kernel_test_util.h"
#include "queue.h"
#include "semphr.h"
#include "sim_control.h"
#include "stream_buffer.h"

namespace {

using Strings = std::vector<std::string>;

// The task and handler lambdas capture nothing, so they reach their objects through these globals.
// A scenario must therefore create an object before it spawns a task that blocks on it, since a
// task above main's priority runs inside spawn.
QueueHandle_t q;
SemaphoreHandle_t sem, mtx;
EventGroupHandle_t eg;
StreamBufferHandle_t sb;
TaskHandle_t high, eq, low;

// Gives the "text value" form that the expected lists compare exactly, with one space between the
// two.
std::string num(const char* what, long v) {
    return std::string(what) + " " + std::to_string(v);
}
TickType_t now() {
    return xTaskGetTickCount();
}
// Ticks since a scenario's start, for waits whose length is the point.
TickType_t g_t0;
// Counts from g_t0, so a scenario sets g_t0 right before the wait it measures. A wait of 7 ticks
// gives "full after 7".
std::string at(const char* what) {
    return num(what, (long)(now() - g_t0));
}
// The function is kept in a static because the injected handler is a captureless lambda. There is
// one slot, so a second call replaces the function of the first.
void in_isr(std::function<void()> fn) {
    static std::function<void()> f;
    f = std::move(fn);
    sim_irq_inject(40, 6, [] { f(); });
}

// One row of the table. The notes of run and of the tasks it starts share one log, which must
// equal expected in full, so a missing, extra or misplaced note fails the case.
struct Scenario {
    const char* name;
    void (*run)();  // in main (10); returns once its tasks are done
    Strings expected;
};

// ---- queues ----
void queue_blocking_receiver_runs_at_send() {
    q = xQueueCreate(2, sizeof(int));
    // high outranks main, so it runs inside spawn and is already blocked on the empty queue when
    // the first send comes.
    high = spawn("high", 20, [] {
        int v;
        while (xQueueReceive(q, &v, 50) == pdTRUE) note(num("got", v));
        note("high timed out");
    });
    for (int i = 1; i <= 3; i++) {
        // The send readies high, which preempts main before the call returns. That is why "got 1"
        // comes before "sent 1".
        xQueueSend(q, &i, 0);
        note(num("sent", i));
    }
    // Longer than high's 50-tick wait, so its timeout is noted before the scenario returns.
    vTaskDelay(60);
}
void queue_full_sender_waits_then_times_out() {
    q = xQueueCreate(1, sizeof(int));
    int v = 1;
    xQueueSend(q, &v, 0);
    g_t0 = now();
    // The condition is evaluated before at() reads the clock, so the 7 ticks of waiting are
    // counted.
    note(xQueueSend(q, &v, 7) == errQUEUE_FULL ? at("full after") : "sent");
    low = spawn("low", 5, [] {
        // low first runs when main blocks in its second send, so these 3 ticks start at the new
        // g_t0. The receive then frees the one slot and main's send ends after 3.
        vTaskDelay(3);
        int x;
        xQueueReceive(q, &x, 0);
        note("low took one");
    });
    g_t0 = now();
    v = 2;
    note(xQueueSend(q, &v, 20) == pdPASS ? at("sent after") : "full");
    // main has to block here for low, at priority 5, to reach its note.
    vTaskDelay(5);
}
void queue_send_to_front_and_peek() {
    q = xQueueCreate(3, sizeof(int));
    int v = 1;
    xQueueSendToBack(q, &v, 0);
    v = 2;
    xQueueSendToBack(q, &v, 0);
    v = 0;
    // The item goes ahead of 1 and 2, so the queue reads 0, 1, 2. The peek reports 0 and removes
    // nothing, which leaves three waiting.
    xQueueSendToFront(q, &v, 0);
    xQueuePeek(q, &v, 0);
    note(num("peek", v));
    note(num("waiting", (long)uxQueueMessagesWaiting(q)));
    while (xQueueReceive(q, &v, 0) == pdTRUE) note(num("got", v));
    // Overwrite is for a queue of length one: it replaces the item there.
    q = xQueueCreate(1, sizeof(int));
    v = 6;
    xQueueOverwrite(q, &v);
    v = 7;
    // The queue already holds 6, and an ordinary send without a wait would fail here. The
    // overwrite passes and the receive below gets 7.
    note(xQueueOverwrite(q, &v) == pdPASS ? "overwrite passes" : "refused");
    xQueueReceive(q, &v, 0);
    note(num("overwritten", v));
}
void queue_waiters_served_by_priority() {
    q = xQueueCreate(1, sizeof(int));
    // low starts to wait before high does, so serving waiters by arrival would give it the first
    // item. Both outrank main and are blocked before the first send.
    low = spawn("low", 11, [] {
        int v;
        xQueueReceive(q, &v, portMAX_DELAY);
        note(num("low got", v));
    });
    high = spawn("high", 12, [] {
        int v;
        xQueueReceive(q, &v, portMAX_DELAY);
        note(num("high got", v));
    });
    // Item 1 goes to high and item 2 to low, each running inside its send, so both have noted
    // before main does.
    for (int i = 1; i <= 2; i++) xQueueSend(q, &i, 0);
    note("main");
}
void queue_from_isr_wakes_at_the_handlers_exit() {
    q = xQueueCreate(2, sizeof(int));
    high = spawn("high", 20, [] {
        int v;
        xQueueReceive(q, &v, portMAX_DELAY);
        note(num("high got", v));
    });
    in_isr([] {
        // FreeRTOS sets this flag when a task of higher priority was woken but does not clear it,
        // so it must start as pdFALSE.
        BaseType_t woken = pdFALSE;
        int v = 5;
        xQueueSendFromISR(q, &v, &woken);
        note(woken ? "isr woke" : "isr");
        // The switch to high is requested here and takes place when the handler returns, so "isr
        // woke" stands before "high got 5". main resumes after both.
        portYIELD_FROM_ISR(woken);
    });
    note("main");
}

// ---- semaphores and mutexes ----
void binary_semaphore_polled_and_blocking() {
    sem = xSemaphoreCreateBinary();
    note(xSemaphoreTake(sem, 0) == pdFALSE ? "empty at creation" : "taken");
    // The semaphore holds at most one, so this give fills it and the next one fails instead of
    // counting to two.
    xSemaphoreGive(sem);
    note(xSemaphoreGive(sem) == pdFALSE ? "second give fails" : "given twice");
    note(xSemaphoreTake(sem, 0) == pdTRUE ? "taken" : "not taken");
    g_t0 = now();
    note(xSemaphoreTake(sem, 4) == pdFALSE ? at("timed out after") : "taken");
}
void counting_semaphore_counts_to_its_maximum() {
    // The maximum is 3 and the count starts at 1, so two gives pass and the third fails, which
    // ends the loop. Three takes then empty it.
    sem = xSemaphoreCreateCounting(3, 1);
    int gives = 0;
    while (xSemaphoreGive(sem) == pdTRUE) gives++;
    note(num("gives", gives));
    note(num("count", (long)uxSemaphoreGetCount(sem)));
    int takes = 0;
    while (xSemaphoreTake(sem, 0) == pdTRUE) takes++;
    note(num("takes", takes));
}
void mutex_priority_inheritance() {
    mtx = xSemaphoreCreateMutex();
    low = spawn("low", 5, [] {
        xSemaphoreTake(mtx, portMAX_DELAY);
        note("low holds");
        vTaskDelay(2);  // high comes meanwhile and waits
        // By now high is blocked on the mutex, so low reports the inherited 20 and not its own 5.
        note(num("low runs at", (long)uxTaskPriorityGet(nullptr)));
        // The give returns low to priority 5 and readies high, which preempts it inside the call.
        // "high holds" is therefore noted before "low back at 5".
        xSemaphoreGive(mtx);
        note(num("low back at", (long)uxTaskPriorityGet(nullptr)));
    });
    // low cannot run until main blocks. This tick lets it take the mutex before high exists.
    vTaskDelay(1);
    high = spawn("high", 20, [] {
        xSemaphoreTake(mtx, portMAX_DELAY);
        note("high holds");
        xSemaphoreGive(mtx);
    });
    vTaskDelay(5);
}
void mutex_inheritance_ends_at_the_timeout() {
    mtx = xSemaphoreCreateMutex();
    low = spawn("low", 5, [] {
        xSemaphoreTake(mtx, portMAX_DELAY);
        // low sleeps through high's whole wait and still holds the mutex, so the inheritance can
        // end by the timeout but not by a give.
        vTaskDelay(10);
        note(num("low at", (long)uxTaskPriorityGet(nullptr)));
        xSemaphoreGive(mtx);
    });
    vTaskDelay(1);
    high = spawn("high", 20, [] {
        g_t0 = now();
        note(xSemaphoreTake(mtx, 3) == pdFALSE ? at("high gave up after") : "high holds");
    });
    // spawn returns once high has blocked on the mutex, so the raised priority can be read here at
    // once.
    note(num("low raised to", (long)uxTaskPriorityGet(low)));
    // high gives up after 3 ticks. One tick later low must be back at 5 although it has not
    // released the mutex.
    vTaskDelay(4);
    note(num("low after the timeout", (long)uxTaskPriorityGet(low)));
    // low's 10-tick sleep began one tick before high started, so it ends within this delay and low
    // can make its last note.
    vTaskDelay(10);
}
void recursive_mutex_nests() {
    mtx = xSemaphoreCreateRecursiveMutex();
    // Three takes by the owner need three gives before another task can have the mutex.
    for (int i = 0; i < 3; i++) xSemaphoreTakeRecursive(mtx, 0);
    high = spawn("high", 20, [] {
        // high blocks here while main still holds the mutex. The wait ends at main's third give,
        // within the 5 ticks.
        note(xSemaphoreTakeRecursive(mtx, 5) == pdTRUE ? "high took it" : "high: held");
        // high owns the mutex now, so a nested take passes without a wait. Each of its two takes
        // is matched by a give below.
        note(xSemaphoreTakeRecursive(mtx, 0) == pdTRUE ? "high nested" : "high: held");
        xSemaphoreGiveRecursive(mtx);
        xSemaphoreGiveRecursive(mtx);
    });
    for (int i = 0; i < 3; i++) {
        // The third give frees the mutex and high runs inside the call, so both of its notes come
        // before "gave 3".
        xSemaphoreGiveRecursive(mtx);
        note(num("gave", i + 1));
    }
    vTaskDelay(10);
}

// ---- notifications ----
void notification_actions() {
    high = spawn("high", 20, [] {
        uint32_t v = 0;
        for (int i = 0; i < 5; i++) {
            // The exit mask clears the whole value after it is reported, so each round starts from
            // 0. The give that follows the 5 is therefore seen as 1 and not as 6.
            xTaskNotifyWait(0, 0xFFFFFFFFu, &v, portMAX_DELAY);
            note(num("value", (long)v));
        }
    });
    xTaskNotify(high, 0x3, eSetBits);
    xTaskNotify(high, 5, eSetValueWithOverwrite);
    xTaskNotifyGive(high);
    // high has consumed the earlier notification and waits again, so nothing is pending and the 9
    // is accepted. high notes it before this note is made.
    note(xTaskNotify(high, 9, eSetValueWithoutOverwrite) == pdPASS ? "set" : "refused");
    vTaskSuspendAll();  // two sends before it runs: the second one is refused
    xTaskNotify(high, 1, eSetValueWithoutOverwrite);
    note(xTaskNotify(high, 2, eSetValueWithoutOverwrite) == pdFAIL ? "refused" : "set");
    // high runs now and reports 1, as the refused 2 left the value alone. That is the fifth
    // accepted notification, which ends its loop.
    xTaskResumeAll();
}
void notify_take_counts_or_clears() {
    high = spawn("high", 20, [] {
        ulTaskNotifyTake(pdFALSE, portMAX_DELAY);  // first: wait
        // A take returns the count before it changes it. Of four gives the first take leaves 3,
        // this one returns 3 and leaves 2, the next returns 2 and clears, and the last finds 0.
        note(num("counted", (long)ulTaskNotifyTake(pdFALSE, 0)));
        note(num("cleared", (long)ulTaskNotifyTake(pdTRUE, 0)));
        note(num("then", (long)ulTaskNotifyTake(pdTRUE, 0)));
    });
    // Without the suspension high would run at the first give and find a count of 0 at its second
    // take.
    vTaskSuspendAll();
    for (int i = 0; i < 4; i++) xTaskNotifyGive(high);
    xTaskResumeAll();
}
void notification_indexes_are_independent() {
    high = spawn("high", 20, [] {
        g_t0 = now();
        // The give on index 2 comes during this wait and must not end it. It stays pending on its
        // own index, and the next take reads it without waiting.
        note(ulTaskNotifyTakeIndexed(1, pdTRUE, 3) == 0 ? at("index 1 timed out after") : "index 1");
        note(num("index 2", (long)ulTaskNotifyTakeIndexed(2, pdTRUE, 0)));
    });
    xTaskNotifyGiveIndexed(high, 2);
    vTaskDelay(5);
}

// ---- event groups ----
void event_group_waits() {
    eg = xEventGroupCreate();
    high = spawn("high", 20, [] {
        // Waits for both bits and clears them on exit. The returned 3 is the value before the
        // clear, while main then reads 0.
        EventBits_t b = xEventGroupWaitBits(eg, 0x3, pdTRUE, pdTRUE, portMAX_DELAY);
        note(num("all of 0x3", (long)b));
        // Either bit is enough and nothing is cleared, so 0x4 is still set when main reads the
        // group.
        b = xEventGroupWaitBits(eg, 0xC, pdFALSE, pdFALSE, portMAX_DELAY);
        note(num("any of 0xC", (long)b));
        g_t0 = now();
        // No one sets 0x10, so the wait times out and returns the bits as they stand, which are 4
        // and not 0.
        b = xEventGroupWaitBits(eg, 0x10, pdFALSE, pdFALSE, 4);
        note(num(at("timeout after").c_str(), (long)b));
    });
    xEventGroupSetBits(eg, 0x1);
    note("set 0x1");
    xEventGroupSetBits(eg, 0x2);
    note(num("after 0x2", (long)xEventGroupGetBits(eg)));
    xEventGroupSetBits(eg, 0x4);
    note(num("after 0x4", (long)xEventGroupGetBits(eg)));
    vTaskDelay(6);
}
void event_group_wakes_every_waiter_it_satisfies() {
    eg = xEventGroupCreate();
    high = spawn("high", 20, [] { note(num("high", (long)xEventGroupWaitBits(eg, 0x1, pdFALSE, pdTRUE, 9))); });
    low = spawn("low", 11, [] { note(num("low", (long)xEventGroupWaitBits(eg, 0x1, pdTRUE, pdTRUE, 9))); });
    // Both waiters are checked against the same bits before the clear that low asked for is
    // applied. high thus gets its bit too, and the group is left at 0.
    xEventGroupSetBits(eg, 0x1);
    note(num("left", (long)xEventGroupGetBits(eg)));
}

// ---- stream buffers ----
void stream_buffer_trigger_and_timeout() {
    sb = xStreamBufferCreate(8, 3);
    high = spawn("high", 20, [] {
        uint8_t b[8];
        // The trigger level is 3, so the first two bytes leave high blocked and the third wakes
        // it. It reads all three before main notes "three stored".
        note(num("read", (long)xStreamBufferReceive(sb, b, sizeof b, portMAX_DELAY)));
        g_t0 = now();
        const long n = (long)xStreamBufferReceive(sb, b, sizeof b, 4);  // before the time is read
        note(num(at("read after").c_str(), n));
    });
    const uint8_t d[3] = {1, 2, 3};
    xStreamBufferSend(sb, d, 2, 0);
    note("two stored");
    xStreamBufferSend(sb, d, 1, 0);
    note("three stored");
    // The single byte below comes one tick into high's second wait. It does not restart that wait,
    // which still ends 4 ticks after it began.
    vTaskDelay(1);
    xStreamBufferSend(sb, d, 1, 0);  // below the trigger: read at the timeout
    vTaskDelay(6);
}
void stream_buffer_full_and_larger_sends() {
    // Twelve bytes cannot fit in a buffer of five. The send does not wait for room that can never
    // come: it stores five at once and returns 5, after 0 ticks.
    sb = xStreamBufferCreate(5, 1);
    static uint8_t d[12];
    g_t0 = now();
    // Each send ends before the time is read (the order of a call's arguments is the compiler's).
    long n = (long)xStreamBufferSend(sb, d, 12, 10);
    note(num(at("sent into empty, after").c_str(), n));
    g_t0 = now();
    // With no byte free this send waits its full 3 ticks and stores nothing.
    n = (long)xStreamBufferSend(sb, d, 1, 3);
    note(num(at("sent into full, after").c_str(), n));
    note(xStreamBufferIsFull(sb) ? "full" : "not full");
}

// ---- delays, suspension, yields, preemption order ----
void delays_count_ticks() {
    // Starts the measured delay just after a tick.
    vTaskDelay(1);
    g_t0 = now();
    vTaskDelay(3);
    note(at("delay 3"));
    low = spawn("low", 5, [] { note("low ran"); });
    vTaskDelay(0);  // a yield: nothing lower runs
    note(at("delay 0"));
    // low is ready since its spawn but gets the processor when main blocks here, so its note is
    // the last.
    vTaskDelay(1);
}
void equal_priorities_share_at_the_tick() {
    // A new task of equal priority does not preempt its creator, so main keeps the processor until
    // the tick ends its turn.
    eq = spawn("eq", 10, [] {
        const TickType_t k = now();
        note("eq runs");
        // The tick that ends this loop also passes the turn to main. main notes and then blocks,
        // and after that eq sees the new count and makes its second note.
        while (now() == k) {
        }
        note("eq's tick over");
    });
    const TickType_t k = now();
    while (now() == k) {  // main's tick
    }
    note("main after the tick");
    vTaskDelay(3);
}
void yield_passes_to_equals_only() {
    low = spawn("low", 5, [] { note("low"); });
    eq = spawn("eq", 10, [] {
        note("eq 1");
        taskYIELD();
        note("eq 2");
    });
    note("main 1");
    // eq is the one other task at priority 10, so the yields alternate between the two while low
    // stays ready and waits.
    taskYIELD();
    note("main 2");
    // eq runs to its end in this turn, so main is again alone at its priority.
    taskYIELD();
    note("main 3");
    // main blocks, and low gets its first chance to run.
    vTaskDelay(1);
}
void suspended_scheduler_defers_switches_and_ticks() {
    vTaskDelay(1);
    high = spawn("high", 20, [] {
        vTaskDelay(2);
        note("high");
    });
    vTaskSuspendAll();
    eq = spawn("eq", 10, [] { note("eq"); });  // created, not run: no switch while suspended
    const TickType_t k = now();
    // Three tick periods pass, but the kernel holds the ticks back while the scheduler is
    // suspended, so the count does not move.
    sim_advance_time_ns(3 * 1000000);
    note(num("ticks seen while suspended", (long)(now() - k)));
    // The yield is held back as well, so main goes on to its next note.
    taskYIELD();
    note("still main");
    // Resuming replays the three ticks, which ends high's delay of two. high runs, then eq as the
    // next in turn, and main returns with pdTRUE because the switch took place inside the call.
    note(xTaskResumeAll() == pdTRUE ? "resumed pdTRUE" : "resumed pdFALSE");
    note(num("ticks after", (long)(now() - k)));
    vTaskDelay(1);
}
void preemption_gives_the_turn_to_the_next_equal() {
    sem = xSemaphoreCreateBinary();
    high = spawn("high", 20, [] {
        xSemaphoreTake(sem, portMAX_DELAY);
        note("high");
    });
    eq = spawn("eq", 10, [] { note("eq"); });
    // high preempts main here. When it is done the turn passes on to eq instead of back to main,
    // so "eq" comes before "main".
    xSemaphoreGive(sem);
    note("main");
}
void a_deleted_task_never_runs_and_a_suspended_one_waits() {
    eq = spawn("eq", 10, [] { note("eq ran"); });
    // spawn did not switch to an equal priority, so eq is deleted before its first instruction.
    vTaskDelete(eq);
    low = spawn("low", 11, [] {
        note("low runs");
        vTaskSuspend(nullptr);
        note("low resumed?");
    });
    // low outranks main, so it has already run as far as its own suspension.
    note(eTaskGetState(low) == eSuspended ? "low suspended" : "low not suspended");
    // Leaves both tasks time to run if they wrongly could. A note from either would break the
    // expected list.
    vTaskDelay(2);
}

// The name becomes part of the test's name, so it must be unique and hold no spaces. Tick counts
// in the notes are compared exactly, with no tolerance.
const Scenario kScenarios[] = {
    {"QueueBlockingReceiverRunsAtEachSend", queue_blocking_receiver_runs_at_send,
     {"got 1", "sent 1", "got 2", "sent 2", "got 3", "sent 3", "high timed out"}},
    {"QueueFullSenderWaitsThenTimesOut", queue_full_sender_waits_then_times_out,
     // main outranks low: it runs at low's receive, before low's note
     {"full after 7", "sent after 3", "low took one"}},
    {"QueueSendToFrontPeekAndOverwrite", queue_send_to_front_and_peek,
     {"peek 0", "waiting 3", "got 0", "got 1", "got 2", "overwrite passes", "overwritten 7"}},
    {"QueueWaitersAreServedByPriority", queue_waiters_served_by_priority, {"high got 1", "low got 2", "main"}},
    {"QueueSendFromAnInterruptWakesAtTheHandlersExit", queue_from_isr_wakes_at_the_handlers_exit,
     {"isr woke", "high got 5", "main"}},
    {"BinarySemaphorePolledAndBlocking", binary_semaphore_polled_and_blocking,
     {"empty at creation", "second give fails", "taken", "timed out after 4"}},
    {"CountingSemaphoreCountsToItsMaximum", counting_semaphore_counts_to_its_maximum,
     {"gives 2", "count 3", "takes 3"}},
    {"MutexHolderInheritsTheWaitersPriority", mutex_priority_inheritance,
     {"low holds", "low runs at 20", "high holds", "low back at 5"}},
    {"MutexInheritanceEndsAtTheWaitersTimeout", mutex_inheritance_ends_at_the_timeout,
     {"low raised to 20", "high gave up after 3", "low after the timeout 5", "low at 5"}},
    {"RecursiveMutexNestsUntilTheLastGive", recursive_mutex_nests,
     {"gave 1", "gave 2", "high took it", "high nested", "gave 3"}},
    {"NotificationActions", notification_actions,
     {"value 3", "value 5", "value 1", "value 9", "set", "refused", "value 1"}},
    {"NotifyTakeCountsOrClears", notify_take_counts_or_clears, {"counted 3", "cleared 2", "then 0"}},
    {"NotificationIndexesAreIndependent", notification_indexes_are_independent,
     {"index 1 timed out after 3", "index 2 1"}},
    {"EventGroupWaitsForAllOrAnyAndTimesOut", event_group_waits,
     {"set 0x1", "all of 0x3 3", "after 0x2 0", "any of 0xC 4", "after 0x4 4", "timeout after 4 4"}},
    {"EventGroupWakesEveryWaiterItSatisfies", event_group_wakes_every_waiter_it_satisfies,
     {"high 1", "low 1", "left 0"}},
    {"StreamBufferTriggerLevelAndTimeout", stream_buffer_trigger_and_timeout,
     {"two stored", "read 3", "three stored", "read after 4 1"}},
    {"StreamBufferFullAndLargerSends", stream_buffer_full_and_larger_sends,
     {"sent into empty, after 0 5", "sent into full, after 3 0", "full"}},
    {"DelaysCountTicksAndZeroOnlyYields", delays_count_ticks, {"delay 3 3", "delay 0 3", "low ran"}},
    {"EqualPrioritiesShareAtTheTick", equal_priorities_share_at_the_tick,
     {"eq runs", "main after the tick", "eq's tick over"}},
    {"YieldPassesToEqualsOnly", yield_passes_to_equals_only,
     {"main 1", "eq 1", "main 2", "eq 2", "main 3", "low"}},
    {"SuspendedSchedulerDefersSwitchesAndTicks", suspended_scheduler_defers_switches_and_ticks,
     {"ticks seen while suspended 0", "still main", "high", "eq", "resumed pdTRUE", "ticks after 3"}},
    {"PreemptionGivesTheTurnToTheNextEqual", preemption_gives_the_turn_to_the_next_equal,
     {"high", "eq", "main"}},
    {"ADeletedTaskNeverRunsAndASuspendedOneWaits", a_deleted_task_never_runs_and_a_suspended_one_waits,
     {"low runs", "low suspended"}},
};

class Conformance : public testing::TestWithParam<Scenario> {};

TEST_P(Conformance, MatchesTheDocumentedOrder) {
    // Static, so that the captureless lambda below can read it in the simulated task.
    static const Scenario* s;
    s = &GetParam();
    sim_run_in_task(
        [] {
            g_t0 = now();
            s->run();
            vTaskDelay(20);  // what the scenario's tasks still do
        },
        SimTaskOptions{"main", 10});
    EXPECT_EQ(events(), s->expected);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Conformance, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
