// The event loop: subscriptions level- and edge-triggered, Once, unsubscribing from callbacks, loops on
// both directions of one queue, custom events, stop and run again, free, and every misuse crash.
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
#include <tovi/core/semaphore.h>
#include <tovi/core/thread.h>
#include <tovi/core/tovi.h>
}

using namespace events_test;
using Strings = std::vector<std::string>;

namespace {

// The loop under test. It belongs to the task that allocated it, which alone may subscribe, run
// and free. Other tasks and interrupts just stop it or set custom events on it.
ToviEventLoop* g_loop;

// Stops the loop `delay` ticks from now, from another task: the end of every scenario that waits for
// something not to happen.
void stop_after(TickType_t delay) {
    // Priority 20 is above the loop's 16, so the stop is not held up by a loop that is busy.
    // g_loop is read when the delay ends, not when the task is spawned.
    spawn("stopper", 20, [delay] {
        vTaskDelay(delay);
        tovi_event_loop_stop(g_loop);
    });
}

// The zero timeout turns a call made for an empty queue into a test failure instead of blocking
// the loop's task.
uint32_t queue_get(ToviMessageQueue* queue) {
    uint32_t value = 0;
    EXPECT_EQ(tovi_message_queue_get(queue, &value, 0), ToviStatusOk);
    return value;
}

// Does not wait for space either: a put into a full queue fails the test. It is called from tasks
// as well as from loop callbacks.
void queue_put(ToviMessageQueue* queue, uint32_t value) {
    EXPECT_EQ(tovi_message_queue_put(queue, &value, 0), ToviStatusOk);
}

// ---- Scenarios: the owner allocates g_loop, runs `body`, runs the loop, and the trace is compared ----

struct Scenario {
    // Becomes part of the generated test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::function<void()> body;  // subscribes and starts producers; the loop runs afterwards
    // Compared with the whole trace, so a missing, extra or reordered call fails the scenario.
    Strings expected;
};
EVENTS_TEST_PRINTS_NAME(Scenario)

void take_one_and_note(ToviEventLoopObject object, void* context) {
    // Taking an item is what eventually lowers the level. A level-triggered callback that left the
    // items in place would be called again and again.
    note("get " + std::to_string(queue_get((ToviMessageQueue*)object)));
}

// Reads the count and leaves the items where they are, which makes it fit for edge-triggered
// subscriptions: each call shows how many items had gathered by then.
void note_count(ToviEventLoopObject object, void* context) {
    note(std::string((const char*)context) + " " +
         std::to_string(tovi_message_queue_get_count((ToviMessageQueue*)object)));
}

// Does not acquire the semaphore, so the object stays ready and the loop would go on for ever. The
// sixth note ends it, and that count covers the whole trace, not one object's calls.
void note_name(ToviEventLoopObject object, void* context) {
    note((const char*)context);
    if (trace().size() == 6) tovi_event_loop_stop(g_loop);
}

void unsubscribe_self_and_free(ToviEventLoopObject object, void* context) {
    note("call");
    // Has to come before the free, since freeing a watched queue crashes. The item was not taken,
    // so the level is still high at this moment.
    tovi_event_loop_unsubscribe(g_loop, object);
    // A level-triggered loop must not ask the freed object for its level afterwards.
    tovi_message_queue_free((ToviMessageQueue*)object);
    note("freed");
}

void unsubscribe_self(ToviEventLoopObject object, void* context) {
    // Takes one item and leaves any others, so the level can still be high when the subscription
    // goes. The missing second call then shows that the unsubscribe took effect.
    note("call " + std::to_string(queue_get((ToviMessageQueue*)object)));
    tovi_event_loop_unsubscribe(g_loop, object);
}

void once_resubscribe(ToviEventLoopObject object, void* context) {
    // A Once subscription is already removed when its callback runs, so the trace shows 0 here.
    // That is also what lets the callback subscribe the same object again without tripping the
    // check against double subscription.
    note("once " + std::to_string(queue_get((ToviMessageQueue*)object)) + " subscribed " +
         std::to_string(tovi_event_loop_is_subscribed(g_loop, object)));
    tovi_event_loop_subscribe_message_queue(
        g_loop, (ToviMessageQueue*)object,
        (ToviEventLoopEvent)(ToviEventLoopEventIn | ToviEventLoopEventFlagOnce), once_resubscribe, nullptr);
}

void note_custom(uint32_t events, void* context) {
    char text[32];
    snprintf(text, sizeof text, "custom 0x%x", (unsigned)events);
    note(text);
}

// The puts do not wait, so the capacity must be at least the number of items. The items are in the
// queue before anyone subscribes, which is the starting point that separates level from edge
// triggering.
ToviMessageQueue* queue_with(std::initializer_list<uint32_t> items, uint32_t capacity = 8) {
    ToviMessageQueue* queue = tovi_message_queue_alloc(capacity, sizeof(uint32_t));
    for (uint32_t item : items) queue_put(queue, item);
    return queue;
}

const Scenario kScenarios[] = {
    {"LevelTriggeredCallsUntilTheLevelDrops",
     [] {
         // One put notification per item is not needed: all three items were there before the
         // subscription, and the loop keeps calling while any is left. The stop at tick 50 leaves
         // time for a wrong fourth call to show.
         ToviMessageQueue* queue = queue_with({1, 2, 3});
         tovi_event_loop_subscribe_message_queue(g_loop, queue, ToviEventLoopEventIn, take_one_and_note,
                                                 nullptr);
         stop_after(50);
     },
     {"get 1", "get 2", "get 3"}},
    {"EdgeTriggeredIgnoresEarlierItemsAndCollapsesNotifications",
     [] {
         // Items 1 and 2 precede the subscription and cause no call by themselves. They still
         // count, so the first call reports 4.
         ToviMessageQueue* queue = queue_with({1, 2});
         tovi_event_loop_subscribe_message_queue(
             g_loop, queue, (ToviEventLoopEvent)(ToviEventLoopEventIn | ToviEventLoopEventFlagEdge),
             note_count, (void*)"edge");
         queue_put(queue, 3);  // two puts before the loop runs: one call
         queue_put(queue, 4);
         spawn("producer", 10, [queue] {
             vTaskDelay(10);
             // This put arrives with the loop asleep and is a new edge. Nothing was taken from the
             // queue, so the count is now 5.
             queue_put(queue, 5);
         });
         stop_after(50);
     },
     {"edge 4", "edge 5"}},
    {"TwoReadyObjectsAlternate",
     [] {
         // Both semaphores start with one token that nobody takes, so both are ready throughout. A
         // loop that served the first ready object each time would give "A" six times.
         ToviSemaphore* a = tovi_semaphore_alloc(1, 1);
         ToviSemaphore* b = tovi_semaphore_alloc(1, 1);
         tovi_event_loop_subscribe_semaphore(g_loop, a, ToviEventLoopEventIn, note_name, (void*)"A");
         tovi_event_loop_subscribe_semaphore(g_loop, b, ToviEventLoopEventIn, note_name, (void*)"B");
     },
     {"A", "B", "A", "B", "A", "B"}},
    {"UnsubscribeFromOwnCallbackThenFreeTheObject",
     [] {
         // The single item is left unread, so a loop that looked at the level after the callback
         // would touch a freed queue.
         ToviMessageQueue* queue = queue_with({1});
         tovi_event_loop_subscribe_message_queue(g_loop, queue, ToviEventLoopEventIn,
                                                 unsubscribe_self_and_free, nullptr);
         stop_after(50);
     },
     {"call", "freed"}},
    {"AfterUnsubscribingLaterPutsReachNoLoop",
     [] {
         // The callback takes 1 and unsubscribes, leaving 2. The later put of 3 makes the count 2,
         // and no second "call" may appear.
         ToviMessageQueue* queue = queue_with({1, 2});
         tovi_event_loop_subscribe_message_queue(g_loop, queue, ToviEventLoopEventIn, unsubscribe_self,
                                                 nullptr);
         spawn("producer", 10, [queue] {
             // The wait lets the loop make its call and unsubscribe first, so the put meets a
             // queue that no loop watches.
             vTaskDelay(10);
             queue_put(queue, 3);
             note("count " + std::to_string(tovi_message_queue_get_count(queue)));
         });
         stop_after(50);
     },
     {"call 1", "count 2"}},
    {"OnceLevelTriggeredRunsOnceAndUnsubscribes",
     [] {
         // Two items, so the level is still high after the first call. Once must end the calls
         // anyway, and the checker finds item 2 untouched.
         ToviMessageQueue* queue = queue_with({1, 2});
         tovi_event_loop_subscribe_message_queue(
             g_loop, queue, (ToviEventLoopEvent)(ToviEventLoopEventIn | ToviEventLoopEventFlagOnce),
             take_one_and_note, nullptr);
         spawn("checker", 10, [queue] {
             vTaskDelay(10);
             note("left " + std::to_string(tovi_message_queue_get_count(queue)));
         });
         stop_after(50);
     },
     {"get 1", "left 1"}},
    {"OnceEdgeTriggeredRunsOnce",
     [] {
         // Puts follow at 5, 10 and 15 ticks. The first one makes the call with a count of 1, and
         // the other two find no subscription.
         ToviMessageQueue* queue = queue_with({});
         tovi_event_loop_subscribe_message_queue(
             g_loop, queue,
             (ToviEventLoopEvent)(ToviEventLoopEventIn | ToviEventLoopEventFlagEdge |
                                  ToviEventLoopEventFlagOnce),
             note_count, (void*)"once");
         spawn("producer", 10, [queue] {
             for (uint32_t i = 1; i <= 3; i++) {
                 vTaskDelay(5);
                 queue_put(queue, i);
             }
         });
         stop_after(50);
     },
     {"once 1"}},
    {"OnceResubscribedFromItsOwnCallback",
     [] {
         // Each call takes one item and subscribes again, and the new subscription finds the level
         // still high without another put. After the third item the queue is empty and the last
         // subscription just waits.
         ToviMessageQueue* queue = queue_with({1, 2, 3});
         tovi_event_loop_subscribe_message_queue(
             g_loop, queue, (ToviEventLoopEvent)(ToviEventLoopEventIn | ToviEventLoopEventFlagOnce),
             once_resubscribe, nullptr);
         stop_after(50);
     },
     {"once 1 subscribed 0", "once 2 subscribed 0", "once 3 subscribed 0"}},
    {"CustomBitsSetBeforeTheWakeArriveTogether",
     [] {
         tovi_event_loop_set_custom_event_callback(g_loop, note_custom, nullptr);
         // Both bits are set before the loop runs, so they are merged into one call: 0x1 | 0x4 =
         // 0x5.
         tovi_event_loop_set_custom_event(g_loop, 0x1);
         tovi_event_loop_set_custom_event(g_loop, 0x4);
         stop_after(50);
     },
     {"custom 0x5"}},
    {"CustomBitsFromAnInterrupt",
     [] {
         tovi_event_loop_set_custom_event_callback(g_loop, note_custom, nullptr);
         spawn("injector", 10, [] {
             vTaskDelay(5);
             // The event is set inside the simulated interrupt, not by the injector task, so this
             // covers the path that wakes the loop from interrupt context.
             sim_irq_inject(3, 6, [] { tovi_event_loop_set_custom_event(g_loop, 0x8); });
         });
         stop_after(50);
     },
     {"custom 0x8"}},
    {"CustomBitsBeforeTheCallbackExistsAreDeliveredOnceItIsSet",
     [] {
         // No callback exists yet, so the bit has to stay pending over the loop's first wakes
         // instead of being dropped.
         tovi_event_loop_set_custom_event(g_loop, 0x2);
         ToviMessageQueue* queue = queue_with({});
         tovi_event_loop_subscribe_message_queue(
             g_loop, queue, ToviEventLoopEventIn,
             [](ToviEventLoopObject object, void*) {
                 queue_get((ToviMessageQueue*)object);
                 note("set callback");
                 // Setting the callback from within another callback is enough to have the pending
                 // 0x2 delivered. No further custom event is set.
                 tovi_event_loop_set_custom_event_callback(g_loop, note_custom, nullptr);
             },
             nullptr);
         spawn("producer", 10, [queue] {
             vTaskDelay(10);
             queue_put(queue, 1);
         });
         stop_after(50);
     },
     {"set callback", "custom 0x2"}},
};

class EventLoopScenario : public testing::TestWithParam<Scenario> {};

// Allocation, subscriptions and the run all happen in one task because the loop is bound to its
// thread. The body must arrange for the stop, or the run does not return and the trace is not
// compared.
TEST_P(EventLoopScenario, Trace) {
    sim_run_in_task([] {
        tovi_log_init();
        g_loop = tovi_event_loop_alloc();
        GetParam().body();
        tovi_event_loop_run(g_loop);
        EXPECT_EQ(trace(), GetParam().expected);
    });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EventLoopScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// ---- Both directions of one queue, on two loops ----

TEST(EventLoop, QueueInOnOneLoopAndOutOnAnother) {
    sim_run_in_task([] {
        tovi_log_init();
        // With room for one item the two loops have to take turns: a put is possible after each
        // read, and a read after each put. The statics let the lambdas of both tasks work without
        // captures.
        static ToviMessageQueue* queue = tovi_message_queue_alloc(1, sizeof(uint32_t));
        static ToviEventLoop* writer_loop;
        static int reads = 0, writes = 0;
        static SemaphoreHandle_t writer_ready = xSemaphoreCreateBinary();
        static SemaphoreHandle_t writer_done = xSemaphoreCreateBinary();
        spawn("writer", 16, [] {
            // Allocated inside the writer's task, because subscribing to a loop and running it are
            // refused from any thread but its own.
            writer_loop = tovi_event_loop_alloc();
            tovi_event_loop_subscribe_message_queue(
                writer_loop, queue, ToviEventLoopEventOut,
                [](ToviEventLoopObject object, void*) {
                    // The Out call promises room for an item, and the put without waiting checks
                    // that promise. The values run from 1 to 5.
                    queue_put((ToviMessageQueue*)object, ++writes);
                    if (writes == 5) tovi_event_loop_stop(writer_loop);
                },
                nullptr);
            xSemaphoreGive(writer_ready);
            tovi_event_loop_run(writer_loop);
            tovi_event_loop_unsubscribe(writer_loop, queue);
            tovi_event_loop_free(writer_loop);
            xSemaphoreGive(writer_done);
        });
        // Ensures that the Out subscription exists before this task adds the In one to the same
        // queue.
        xSemaphoreTake(writer_ready, portMAX_DELAY);
        g_loop = tovi_event_loop_alloc();
        tovi_event_loop_subscribe_message_queue(
            g_loop, queue, ToviEventLoopEventIn,
            [](ToviEventLoopObject object, void*) {
                // Expects 1, 2, 3, 4, 5 in turn, so a lost, repeated or reordered item shows at
                // once.
                EXPECT_EQ(queue_get((ToviMessageQueue*)object), (uint32_t)++reads);
                if (reads == 5) tovi_event_loop_stop(g_loop);
            },
            nullptr);
        tovi_event_loop_run(g_loop);
        // The writer unsubscribes in its own task after its loop has stopped. Freeing the queue
        // before that would hit the check against freeing a watched queue.
        xSemaphoreTake(writer_done, portMAX_DELAY);
        EXPECT_EQ(reads, 5);
        EXPECT_EQ(writes, 5);
        tovi_event_loop_unsubscribe(g_loop, queue);
        tovi_event_loop_free(g_loop);
        tovi_message_queue_free(queue);
    });
}

// ---- Stop, run again, free ----

TEST(EventLoop, StopAndCustomInOneWakeKeepTheBitsForTheNextCustomEvent) {
    sim_run_in_task([] {
        tovi_log_init();
        g_loop = tovi_event_loop_alloc();
        tovi_event_loop_set_custom_event_callback(g_loop, note_custom, nullptr);
        tovi_event_loop_set_custom_event(g_loop, 0x1);
        // The stop joins the custom event before the loop has run, so the first run finds both in
        // one wake and returns without calling back.
        tovi_event_loop_stop(g_loop);
        tovi_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Strings{}) << "the stop wins; the custom bits stay pending";

        note("run again");
        spawn("producer", 10, [] {
            vTaskDelay(10);
            // Running again does not deliver the old 0x1 by itself. It comes along with this
            // event, hence one call with 0x1 | 0x4 = 0x5 instead of two.
            tovi_event_loop_set_custom_event(g_loop, 0x4);
        });
        stop_after(50);
        tovi_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Strings{"run again", "custom 0x5"}));
        tovi_event_loop_free(g_loop);
    });
}

// A stopped loop that is run again picks up the items that were waiting when it stopped, with no
// other wake.
TEST(EventLoop, RunAgainProcessesItemsLeftWaitingByTheStop) {
    sim_run_in_task([] {
        tovi_log_init();
        g_loop = tovi_event_loop_alloc();
        ToviMessageQueue* queue = queue_with({1, 2});
        // Both the items and the subscription are in place before the stop, so the first run has
        // work waiting that it must leave alone.
        tovi_event_loop_subscribe_message_queue(g_loop, queue, ToviEventLoopEventIn, take_one_and_note,
                                                nullptr);
        tovi_event_loop_stop(g_loop);
        tovi_event_loop_run(g_loop);  // Stop and Event in one wake: nothing processed
        EXPECT_EQ(trace(), Strings{});

        // Restarts the count that note_at prints, so "stop@50" is measured from here and not from
        // the start of the test.
        set_tick_base();
        spawn("stopper", 20, [] {
            vTaskDelay(50);
            note_at("stop");
            tovi_event_loop_stop(g_loop);
        });
        tovi_event_loop_run(g_loop);
        // Both items come before the stop although nothing was put after the first run: the second
        // run must look at the levels itself instead of waiting for a notification.
        EXPECT_EQ(trace(), (Strings{"get 1", "get 2", "stop@50"}));
        // The queue is empty by now and is unsubscribed before either object is freed, which keeps
        // clear of the checks on both.
        tovi_event_loop_unsubscribe(g_loop, queue);
        tovi_event_loop_free(g_loop);
        tovi_message_queue_free(queue);
    });
}

// A timer start is a request that the loop carries out when it runs. Here the stop arrives in the
// same wake, so the request has to survive the first run and be applied by the second.
TEST(EventLoop, RunAgainAppliesTimerRequestsQueuedBeforeTheStop) {
    sim_run_in_task([] {
        tovi_log_init();
        g_loop = tovi_event_loop_alloc();
        ToviEventLoopTimer* timer = tovi_event_loop_timer_alloc(
            g_loop, [](void*) { note_at("timer"); }, ToviEventLoopTimerTypeOnce, nullptr);
        tovi_event_loop_timer_start(timer, 5);
        tovi_event_loop_stop(g_loop);
        tovi_event_loop_run(g_loop);
        EXPECT_FALSE(tovi_event_loop_timer_is_running(timer)) << "the request waits";

        set_tick_base();
        stop_after(50);
        tovi_event_loop_run(g_loop);
        // The timer fires 5 ticks after the tick base, well before the stop at 50, and once, as
        // its type demands.
        EXPECT_EQ(trace(), Strings{"timer@5"});
        tovi_event_loop_timer_free(timer);
        tovi_event_loop_free(g_loop);
    });
}

TEST(EventLoop, FreeLogsAWakeThatArrivedAfterTheStop) {
    sim_run_in_task([] {
        tovi_log_init();
        // The expected line is logged at debug level, so a higher threshold would suppress it.
        tovi_log_set_level(ToviLogLevelDebug);
        capture_log();
        g_loop = tovi_event_loop_alloc();
        tovi_event_loop_stop(g_loop);
        tovi_event_loop_run(g_loop);
        tovi_event_loop_set_custom_event(g_loop, 0x3);  // no callback: nobody takes it
        tovi_event_loop_free(g_loop);
        // The 0x10 is the loop's pending wake flag, not the custom bits, which are 0x3 here.
        EXPECT_NE(captured_log().find("[D][ToviEventLoop] \x1b[0mSome events were not processed: 0x10\r\n"),
                  std::string::npos)
            << captured_log();
    });
}

// The counterpart of the test above: the run consumes the stop's own wake, so nothing is left for
// the free to report.
TEST(EventLoop, FreeWithoutPendingWakesLogsNothing) {
    sim_run_in_task([] {
        tovi_log_init();
        tovi_log_set_level(ToviLogLevelDebug);
        capture_log();
        g_loop = tovi_event_loop_alloc();
        tovi_event_loop_stop(g_loop);
        tovi_event_loop_run(g_loop);
        tovi_event_loop_free(g_loop);
        EXPECT_EQ(captured_log(), "");
    });
}

TEST(EventLoop, AllocDropsWakesLeftOnTheNotificationIndex) {
    sim_run_in_task([] {
        tovi_log_init();
        // Plants a stop bit directly on the task's notification index 2, as a loop that lived
        // earlier on this task could leave it. If the allocation did not clear it, the run would
        // return at once and the trace would be empty.
        xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 2, ToviEventLoopFlagStop, eSetBits);
        g_loop = tovi_event_loop_alloc();
        tovi_event_loop_set_custom_event_callback(
            g_loop,
            [](uint32_t events, void*) {
                note_custom(events, nullptr);
                tovi_event_loop_stop(g_loop);
            },
            nullptr);
        spawn("producer", 10, [] {
            vTaskDelay(5);
            tovi_event_loop_set_custom_event(g_loop, 0x1);
        });
        tovi_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Strings{"custom 0x1"}) << "the stale stop bit was dropped";
        tovi_event_loop_free(g_loop);
    });
}

// A subscription left at free is removed, so its primitive can be freed and notified afterwards.
TEST(EventLoop, FreeRemovesSubscriptionsLeftBehind) {
    sim_run_in_task([] {
        tovi_log_init();
        // Taken before the loop and the queue exist. Equality at the end shows that the free also
        // gave back the memory of the forgotten subscription, not just that of the loop.
        size_t free_before = memmgr_get_free_heap();
        g_loop = tovi_event_loop_alloc();
        // The queue is empty at the free. An item waiting in a subscribed queue would make the
        // free crash, as the FreeWithAWaitingItem case shows.
        ToviMessageQueue* queue = queue_with({});
        tovi_event_loop_subscribe_message_queue(g_loop, queue, ToviEventLoopEventIn, take_one_and_note,
                                                nullptr);
        tovi_event_loop_free(g_loop);
        queue_put(queue, 1);  // reaches no loop
        tovi_message_queue_free(queue);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(EventLoop, ExitSignalStopsTheLoopAndOtherSignalsAreNotHandled) {
    sim_run_in_task([] {
        tovi_log_init();
        g_loop = tovi_event_loop_alloc();
        tovi_event_loop_set_custom_event_callback(
            g_loop,
            [](uint32_t, void*) {
                // The callback gets the loop as its context argument and reports whether it
                // handled the signal. If the custom signal stopped the loop too, the return value
                // would not tell, hence the check for false.
                EXPECT_FALSE(tovi_event_loop_signal_callback(ToviSignalCustom, nullptr, g_loop));
                EXPECT_TRUE(tovi_event_loop_signal_callback(ToviSignalExit, nullptr, g_loop));
                note("signalled");
            },
            nullptr);
        tovi_event_loop_set_custom_event(g_loop, 1);
        // Nothing else stops this loop, so the run returning at all is the proof that the Exit
        // signal worked.
        tovi_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Strings{"signalled"});
        tovi_event_loop_free(g_loop);
    });
}

// In a thread with a record, run installs its signal callback for the time it runs; the thread's
// Exit signal then stops the loop.
TEST(EventLoop, RunInstallsTheSignalCallbackWhileItRuns) {
    tovi_init();
    sim_run_in_task([] {
        spawn("Init", 4, [] { tovi_thread_scrub(); });
        // Signal callbacks are stored per ToviThread, so this test needs a real thread instead of
        // a plain task as used by the others.
        ToviThread* thread = tovi_thread_alloc_ex(
            "Service", 2048,
            [](void*) -> int32_t {
                ToviThread* self = tovi_thread_get_current();
                EXPECT_EQ(tovi_thread_get_signal_callback(self), nullptr);
                g_loop = tovi_event_loop_alloc();
                tovi_event_loop_set_custom_event_callback(
                    g_loop,
                    [](uint32_t, void*) {
                        ToviThreadSignalCallback signal =
                            tovi_thread_get_signal_callback(tovi_thread_get_current());
                        // Read while the loop is running, from a callback on its own thread. The
                        // same query gives null before the run and after it.
                        EXPECT_EQ(signal, tovi_event_loop_signal_callback);
                        // Calls what the thread has registered, with the loop as context, so the
                        // stop goes the way an Exit signal would.
                        if (signal) EXPECT_TRUE(signal(ToviSignalExit, nullptr, g_loop));
                        note("signalled");
                    },
                    nullptr);
                // Set before the run, so the callback with the checks is called as soon as the
                // loop starts.
                tovi_event_loop_set_custom_event(g_loop, 1);
                tovi_event_loop_run(g_loop);
                EXPECT_EQ(tovi_thread_get_signal_callback(self), nullptr) << "removed at the stop";
                tovi_event_loop_free(g_loop);
                return 0;
            },
            nullptr);
        tovi_thread_start(thread);
        tovi_thread_join(thread);
        tovi_thread_free(thread);
        EXPECT_EQ(trace(), Strings{"signalled"});
    });
}

TEST(EventLoop, RunKeepsASignalCallbackTheThreadAlreadyHas) {
    tovi_init();
    sim_run_in_task([] {
        spawn("Init", 4, [] { tovi_thread_scrub(); });
        ToviThread* thread = tovi_thread_alloc_ex(
            "Service", 2048,
            [](void*) -> int32_t {
                ToviThread* self = tovi_thread_get_current();
                ToviThreadSignalCallback own = [](uint32_t, void*, void*) { return false; };
                // Registered before the run, which must neither replace it while running nor clear
                // it at the end.
                tovi_thread_set_signal_callback(self, own, nullptr);
                g_loop = tovi_event_loop_alloc();
                tovi_event_loop_set_custom_event_callback(
                    g_loop,
                    [](uint32_t, void*) {
                        note(tovi_thread_get_signal_callback(tovi_thread_get_current()) ==
                                     tovi_event_loop_signal_callback
                                 ? "loop's"
                                 : "own");
                        // The thread's own callback ignores signals, so the loop is stopped
                        // directly.
                        tovi_event_loop_stop(g_loop);
                    },
                    nullptr);
                tovi_event_loop_set_custom_event(g_loop, 1);
                tovi_event_loop_run(g_loop);
                EXPECT_EQ(tovi_thread_get_signal_callback(self), own);
                tovi_event_loop_free(g_loop);
                return 0;
            },
            nullptr);
        tovi_thread_start(thread);
        tovi_thread_join(thread);
        tovi_thread_free(thread);
        EXPECT_EQ(trace(), Strings{"own"});
    });
}

// ---- Misuse ----

struct Misuse {
    const char* name;
    std::function<void()> body;
    // EXPECT_EXIT matches this as a regular expression against the error output, so special
    // characters would need escaping.
    const char* message;
};
EVENTS_TEST_PRINTS_NAME(Misuse)

void nothing(ToviEventLoopObject, void*) {}

// Allocated afresh for each case with room for two items. A case that needs a waiting item puts it
// itself.
ToviMessageQueue* g_queue;

const Misuse kMisuses[] = {
    {"RunNullLoop", [] { tovi_event_loop_run(nullptr); }, "tovi_check failed"},
    {"StopNullLoop", [] { tovi_event_loop_stop(nullptr); }, "tovi_check failed"},
    {"FreeNullLoop", [] { tovi_event_loop_free(nullptr); }, "tovi_check failed"},
    {"CustomEventNullLoop", [] { tovi_event_loop_set_custom_event(nullptr, 1); }, "tovi_check failed"},
    {"SubscribeNullObject",
     [] { tovi_event_loop_subscribe_message_queue(g_loop, nullptr, ToviEventLoopEventIn, nothing, nullptr); },
     "tovi_check failed"},
    {"SubscribeNullContract",
     [] {
         // The other arguments are valid, so the null contract is the one thing that can stop the
         // call.
         tovi_event_loop_object_subscribe(g_loop, g_queue, nullptr, ToviEventLoopEventIn, nothing, nullptr);
     },
     "tovi_assert failed"},
    {"SubscribeNullCallback",
     [] { tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventIn, nullptr, nullptr); },
     "tovi_check failed"},
    {"SubscribeTwiceToOneLoop",
     [] {
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventIn, nothing, nullptr);
         // The second call asks for the other direction and must still crash: a loop takes an
         // object once, whatever the direction.
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventOut, nothing, nullptr);
     },
     "tovi_check failed"},
    {"SubscribeOneDirectionOnTwoLoops",
     [] {
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventIn, nothing, nullptr);
         static SemaphoreHandle_t done = xSemaphoreCreateBinary();
         spawn("other", 17, [] {
             ToviEventLoop* other = tovi_event_loop_alloc();
             // Two loops may share a queue when one takes In and the other Out. Here both ask for
             // In, which is the part that is refused.
             tovi_event_loop_subscribe_message_queue(other, g_queue, ToviEventLoopEventIn, nothing, nullptr);
             // Reached just when the misuse went unnoticed. The body then ends normally and the
             // case fails for lack of a crash, instead of hanging on the take.
             xSemaphoreGive(done);
         });
         xSemaphoreTake(done, portMAX_DELAY);
     },
     "tovi_check failed"},
    {"SubscribeNoDirection",
     [] {
         // The edge flag alone names no direction, so the loop could not tell which level to
         // watch.
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventFlagEdge, nothing,
                                                 nullptr);
     },
     "Fatal Error"},
    {"SubscribeBothDirections",
     [] {
         // The mask covers In and Out together, while a subscription must name exactly one of
         // them.
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventMask, nothing, nullptr);
     },
     "Fatal Error"},
    {"SubscribeFromAnotherThread",
     [] {
         static SemaphoreHandle_t done = xSemaphoreCreateBinary();
         spawn("other", 17, [] {
             tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventIn, nothing, nullptr);
             xSemaphoreGive(done);
         });
         xSemaphoreTake(done, portMAX_DELAY);
     },
     "tovi_check failed"},
    {"RunFromAnotherThread",
     [] {
         static SemaphoreHandle_t done = xSemaphoreCreateBinary();
         spawn("other", 17, [] {
             tovi_event_loop_run(g_loop);
             xSemaphoreGive(done);
         });
         xSemaphoreTake(done, portMAX_DELAY);
     },
     "tovi_check failed"},
    {"UnsubscribeNotSubscribed", [] { tovi_event_loop_unsubscribe(g_loop, g_queue); }, "tovi_check failed"},
    {"UnsubscribeTwice",
     [] {
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventIn, nothing, nullptr);
         tovi_event_loop_unsubscribe(g_loop, g_queue);
         // The first unsubscribe already removed the record, so this one looks for an object the
         // loop no longer knows.
         tovi_event_loop_unsubscribe(g_loop, g_queue);
     },
     "tovi_check failed"},
    {"NullCustomCallback", [] { tovi_event_loop_set_custom_event_callback(g_loop, nullptr, nullptr); },
     "tovi_check failed"},
    {"NotifyNullLink", [] { tovi_event_loop_link_notify(nullptr, ToviEventLoopEventIn); },
     "tovi_assert failed"},
    {"NotifyWithoutDirection",
     [] {
         ToviEventLoopLink link = {};
         // The link is empty and valid, so the crash comes from the missing direction and not from
         // the link.
         tovi_event_loop_link_notify(&link, ToviEventLoopEventFlagEdge);
     },
     "Fatal Error"},
    {"SignalWithoutLoop", [] { tovi_event_loop_signal_callback(ToviSignalExit, nullptr, nullptr); },
     "tovi_assert failed"},
    {"FreeTheRunningLoop",
     [] {
         tovi_event_loop_set_custom_event_callback(
             g_loop, [](uint32_t, void*) { tovi_event_loop_free(g_loop); }, nullptr);
         tovi_event_loop_set_custom_event(g_loop, 1);
         tovi_event_loop_run(g_loop);
     },
     "tovi_check failed"},
    {"FreeWithAWaitingItem",
     [] {
         // An empty subscribed queue is cleaned up silently by the free. The waiting item is what
         // turns the same sequence into a crash.
         queue_put(g_queue, 1);
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventIn, nothing, nullptr);
         tovi_event_loop_free(g_loop);
     },
     "tovi_check failed"},
    {"FreeFromAnotherThread",
     [] {
         static SemaphoreHandle_t done = xSemaphoreCreateBinary();
         spawn("other", 17, [] {
             tovi_event_loop_free(g_loop);
             xSemaphoreGive(done);
         });
         xSemaphoreTake(done, portMAX_DELAY);
     },
     "tovi_check failed"},
    {"FreeAWatchedQueue",
     [] {
         tovi_event_loop_subscribe_message_queue(g_loop, g_queue, ToviEventLoopEventIn, nothing, nullptr);
         // The loop still holds the queue's address, so the queue's own free has to refuse. The
         // unsubscribe must come first.
         tovi_message_queue_free(g_queue);
     },
     "tovi_check failed"},
};

class EventLoopMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(EventLoopMisuse, Crashes) {
    // The statement runs in a child process, so each crash ends that child and the next case
    // starts from a clean state. The child must exit with code 70 and print the message.
    EXPECT_EXIT(sim_run_in_task([] {
                    tovi_log_init();
                    // The message is looked for in the child's error output, so the log has to go
                    // there before the body runs.
                    log_to_stderr();
                    g_loop = tovi_event_loop_alloc();
                    g_queue = tovi_message_queue_alloc(2, sizeof(uint32_t));
                    GetParam().body();
                }),
                testing::ExitedWithCode(70), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Misuses, EventLoopMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                             return std::string(info.param.name);
                         });

// ---- No lost wake ----
//
// Producer tasks at random priorities and interrupts at random moments put numbered items into two
// queues and set custom bits, while the loop consumes one item per level-triggered call. Every item
// must be consumed exactly once, in order per producer, every call must find its queue readable, and
// the last custom bit of every producer must arrive; a lost wake leaves the loop asleep and the
// watchdog fails the test.

struct Lcg {
    // Arithmetic wraps at 32 bits, so a seed gives the same sequence in each run. The low 8 bits
    // are dropped because they repeat quickly in such a generator. The bound must not be 0. From
    // state 1 the next state is 1015568748, shifted 3967065, and next(9) gives 0.
    uint32_t state;
    uint32_t next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

constexpr int kProducers = 4;
constexpr uint32_t kItemsPerProducer = 200;
constexpr unsigned kIrqLine = 7;
constexpr uint32_t kIrqProducer = kProducers;  // its id in items and custom bits

// Shared without locks between three sides: loop callbacks write the consumed items and custom
// bits, the interrupt writes the irq fields, and producers report their end. Being global,
// next_expected starts at zero.
struct Stress {
    ToviMessageQueue* task_queue;
    ToviMessageQueue* irq_queue;
    uint32_t next_expected[kProducers + 1];
    uint32_t consumed = 0;
    // Counts the puts that the queue accepted, while irq_next counts the attempts. The two differ
    // whenever an interrupt found the queue full.
    uint32_t irq_sent = 0;
    uint32_t irq_next = 0;
    bool irq_done = false;
    uint32_t custom_bits = 0;
    uint32_t custom_calls = 0;
    int producers_done = 0;
    bool failed = false;
    Lcg rng;
} g_stress;

// One bit per producer and one for the interrupt: with 4 producers that is (1 << 5) - 1 = 0x1f.
constexpr uint32_t kAllCustomBits = (1u << (kProducers + 1)) - 1;

// The producer sits in the top 8 bits and the sequence in the lower 24, so item(2, 5) is
// 0x02000005. A sequence must stay below 2^24.
uint32_t item(uint32_t producer, uint32_t sequence) {
    return producer << 24 | sequence;
}

// Expects 4 * 200 = 800 items plus what the interrupt managed to send, a number that is final once
// irq_done is set. Both callbacks call this, since either an item or a custom bit may be the last
// thing to arrive.
void stress_check_done() {
    uint32_t expected = kProducers * kItemsPerProducer + g_stress.irq_sent;
    if (g_stress.irq_done && g_stress.producers_done == kProducers && g_stress.consumed == expected &&
        g_stress.custom_bits == kAllCustomBits) {
        tovi_event_loop_stop(g_loop);
    }
}

void stress_consume(ToviEventLoopObject object, void*) {
    uint32_t value = 0;
    if (tovi_message_queue_get((ToviMessageQueue*)object, &value, 0) != ToviStatusOk) {
        ADD_FAILURE() << "a level-triggered call found its queue empty";
        return;
    }
    uint32_t producer = value >> 24, sequence = value & 0xFFFFFF;
    EXPECT_EQ(sequence, g_stress.next_expected[producer]) << "producer " << producer;
    // Continues from the sequence just seen, not from the expected one, so a single lost item
    // gives one failure instead of one for each item after it.
    g_stress.next_expected[producer] = sequence + 1;
    g_stress.consumed++;
    stress_check_done();
}

void stress_custom(uint32_t events, void*) {
    // Bits set before a wake are merged, so a call can stand for many events and just the union
    // can be checked. A call with 0 adds nothing but still runs the check for the end.
    g_stress.custom_bits |= events;
    g_stress.custom_calls++;
    stress_check_done();
}

// One interrupt: a put (dropped when full: the count says what was sent) and a custom bit.
void stress_irq() {
    if (g_stress.irq_next < kItemsPerProducer) {
        // Numbered by accepted puts, so a dropped item leaves no gap: if number 3 finds the queue
        // full, the next interrupt sends 3 again.
        uint32_t value = item(kIrqProducer, g_stress.irq_sent);
        if (tovi_message_queue_put(g_stress.irq_queue, &value, 0) == ToviStatusOk) g_stress.irq_sent++;
        g_stress.irq_next++;
        if (g_stress.irq_next < kItemsPerProducer) {
            // Each interrupt schedules the following one after a random delay from 1000 to
            // 2500000, so interrupts land at varying points of the loop's work.
            sim_irq_schedule(kIrqLine, 1000ull * (1 + g_stress.rng.next(2500)));
        } else {
            // Set before the custom event below, so the wake from that event finds the flag
            // already up and can end the test.
            g_stress.irq_done = true;
        }
    }
    tovi_event_loop_set_custom_event(g_loop, 1u << kIrqProducer);
}

class NoLostWake : public testing::TestWithParam<uint32_t> {};

TEST_P(NoLostWake, EveryItemAndEveryCustomBitArrives) {
    sim_run_in_task([] {
        tovi_log_init();
        g_stress.rng.state = GetParam();
        g_loop = tovi_event_loop_alloc();
        // Queues of 4 and 2 items fill quickly, so producers block often and the interrupt meets a
        // full queue, which mixes the wakes more.
        g_stress.task_queue = tovi_message_queue_alloc(4, sizeof(uint32_t));
        g_stress.irq_queue = tovi_message_queue_alloc(2, sizeof(uint32_t));
        tovi_event_loop_subscribe_message_queue(g_loop, g_stress.task_queue, ToviEventLoopEventIn,
                                                stress_consume, nullptr);
        tovi_event_loop_subscribe_message_queue(g_loop, g_stress.irq_queue, ToviEventLoopEventIn,
                                                stress_consume, nullptr);
        tovi_event_loop_set_custom_event_callback(g_loop, stress_custom, nullptr);

        for (uint32_t p = 0; p < kProducers; p++) {
            // next(9) gives 0 to 8, so priorities run from 12 to 20. With seed 1 the first draw is
            // 0 and the first producer gets 12.
            UBaseType_t priority = 12 + g_stress.rng.next(9);  // below, equal to and above the loop's 16
            // Each producer gets its own generator, so its choices depend on the seed and not on
            // the order in which the tasks happen to run.
            uint32_t seed = g_stress.rng.next(1u << 20);
            spawn("producer", priority, [p, seed] {
                Lcg rng{seed};
                for (uint32_t i = 0; i < kItemsPerProducer; i++) {
                    uint32_t value = item(p, i);
                    // Blocks while the queue is full, so nothing from the tasks is dropped and
                    // each producer's full count of 200 can be expected at the end.
                    EXPECT_EQ(tovi_message_queue_put(g_stress.task_queue, &value, ToviWaitForever),
                              ToviStatusOk);
                    if (rng.next(4) == 0) tovi_event_loop_set_custom_event(g_loop, 1u << p);
                    if (rng.next(3) == 0) vTaskDelay(rng.next(3));
                }
                tovi_event_loop_set_custom_event(g_loop, 1u << p);
                g_stress.producers_done++;
                // the loop may have consumed everything already: its next custom wake checks again
                tovi_event_loop_set_custom_event(g_loop, 0);
            });
        }
        sim_irq_inject(kIrqLine, 6, stress_irq);  // the first at once; each schedules the next

        // Priority 25 is above the producers and the loop. Stopping the loop after 60000 ticks
        // turns a lost wake into a reported failure instead of a test that hangs.
        spawn("watchdog", 25, [] {
            vTaskDelay(60000);
            g_stress.failed = true;
            tovi_event_loop_stop(g_loop);
        });

        tovi_event_loop_run(g_loop);
        EXPECT_FALSE(g_stress.failed)
            << "the loop went to sleep with work left: consumed " << g_stress.consumed << ", custom bits 0x"
            << std::hex << g_stress.custom_bits;
        // The last sequence is 199 and the callback stores the one after it, so 200 means that the
        // producer's items arrived to the end.
        for (uint32_t p = 0; p < kProducers; p++) EXPECT_EQ(g_stress.next_expected[p], kItemsPerProducer);
        EXPECT_EQ(g_stress.next_expected[kIrqProducer], g_stress.irq_sent);
        // Guards against a run in which no interrupt got an item through, where the comparison
        // above would hold as 0 equals 0.
        EXPECT_GT(g_stress.irq_sent, 0u);
    });
}

// Each seed is a test of its own with different priorities, delays and interrupt times, and a
// failing one can be repeated by its number.
INSTANTIATE_TEST_SUITE_P(Seeds, NoLostWake, testing::Values(1u, 2u, 3u, 4u, 5u));

}  // namespace
