// Thread list: the processor shares computed from two refreshes, vanished tasks, the share of time in
// interrupts, and a refresh of the running system (the RTOS's own tasks, stacks, application ids).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <sim_control.h>
#include <task.h>

#include <fw_test.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread_list.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_interrupt_time.h>

using tovi_test::run_in_thread;

namespace {

// Makes a handle from a plain number, so the list can be driven without real tasks. No task stands
// behind it, so these tests only insert it and compare it.
ToviThreadId id(uintptr_t n) {
    return reinterpret_cast<ToviThreadId>(n);
}

// One task's run-time counter at the previous and the latest refresh.
ToviThreadListItem* seen(ToviThreadList* list, uintptr_t task, uint32_t previous, uint32_t current,
                         uint32_t tick) {
    // A second call for the same task gets the item already in the list, so calling this again
    // updates a task for the next refresh instead of adding it twice.
    ToviThreadListItem* item = tovi_thread_list_get_or_insert(list, id(task));
    item->counter_previous = previous;
    item->counter_current = current;
    // Must equal the tick given to the tovi_thread_list_process call that follows, or that call
    // drops the item as a vanished task.
    item->tick = tick;
    return item;
}

// The expected cpu is the growth of the task's counter as a percentage of the interval: for Half,
// (1500 - 1000) / 1000 gives 50.
struct ShareCase {
    const char* name;
    uint32_t previous, current;  // the task's counters
    uint32_t interval;           // total run time between the refreshes
    float cpu;
};
std::ostream& operator<<(std::ostream& os, const ShareCase& c) {
    return os << c.name;
}

// The cases around the plain division. A previous counter of 0 counts as no earlier sample, so 700
// of 1000 gives 0, not 70. An interval of 0 must not be divided by. A share of exactly 200 stays,
// while 3000 / 1000, or 300, becomes 0. In CountersWrap the unsigned difference 0x100 - 0xFFFFFF00
// is 0x200, half of 0x400.
const ShareCase kShares[] = {
    {"Half", 1000, 1500, 1000, 50.0f},
    {"FirstRefresh", 0, 700, 1000, 0.0f},
    {"DidNotRun", 900, 900, 1000, 0.0f},
    {"SameTotalRunTime", 100, 200, 0, 0.0f},
    {"AboveTwoHundredIsDropped", 1000, 4000, 1000, 0.0f},
    {"TwoHundredIsKept", 1000, 3000, 1000, 200.0f},
    {"CountersWrap", 0xFFFFFF00u, 0x100u, 0x400u, 50.0f},
};

class ThreadListShare : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ThreadListShare, CpuPercent) {
    const ShareCase& c = GetParam();
    ToviThreadList* list = tovi_thread_list_alloc();
    // Processing the still empty list records 5000 as the earlier total run time, so the second
    // call sees exactly c.interval between the two. The item goes in between them, marked with the
    // second call's tick.
    tovi_thread_list_process(list, 5000, 1);
    seen(list, 0x100, c.previous, c.current, 2);
    tovi_thread_list_process(list, 5000 + c.interval, 2);
    ASSERT_EQ(tovi_thread_list_size(list), 1u);
    EXPECT_FLOAT_EQ(tovi_thread_list_get_at(list, 0)->cpu, c.cpu);
    tovi_thread_list_free(list);
}

INSTANTIATE_TEST_SUITE_P(All, ThreadListShare, ::testing::ValuesIn(kShares),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

}  // namespace

TEST(ThreadList, TasksNotSeenAtThisRefreshAreDroppedAndLaterItemsMoveUp) {
    ToviThreadList* list = tovi_thread_list_alloc();
    seen(list, 1, 0, 0, 7);
    seen(list, 2, 0, 0, 7);
    seen(list, 3, 0, 0, 7);
    tovi_thread_list_process(list, 100, 7);
    ASSERT_EQ(tovi_thread_list_size(list), 3u);

    // Items 1 and 3 move on to tick 8 while item 2 keeps 7, and that difference is what makes the
    // next process call remove it.
    seen(list, 1, 0, 0, 8);
    seen(list, 3, 0, 0, 8);  // task 2 ended
    tovi_thread_list_process(list, 200, 8);
    ASSERT_EQ(tovi_thread_list_size(list), 2u);
    EXPECT_EQ(tovi_thread_list_get_at(list, 0)->thread, id(1));
    EXPECT_EQ(tovi_thread_list_get_at(list, 1)->thread, id(3));

    // A task seen again later is a new item at the end.
    ToviThreadListItem* again = tovi_thread_list_get_or_insert(list, id(2));
    EXPECT_EQ(again->counter_current, 0u);
    EXPECT_EQ(tovi_thread_list_get_at(list, 2), again);
    // Looking up a listed task returns its existing item and adds no second one.
    EXPECT_EQ(tovi_thread_list_get_or_insert(list, id(1)), tovi_thread_list_get_at(list, 0));
    tovi_thread_list_free(list);
}

// The interrupt share is a fraction from 0 to 1, unlike the tasks' cpu, which is a percentage. It
// comes from what was added since the previous refresh: 250 over 2000 - 1000 gives 0.25, and the
// earlier 5340 no longer counts.
TEST(ThreadList, ShareOfTimeInInterrupts) {
    ToviThreadList* list = tovi_thread_list_alloc();
    // The first refresh has no interval: its share is 0, as the tasks' are, whatever the interrupt
    // total since start stands at against the run-time counter (which may have wrapped meanwhile).
    tovi_hal_interrupt_add_time_in_isr(5340);
    tovi_thread_list_process(list, 1000, 1);
    EXPECT_FLOAT_EQ(tovi_thread_list_get_isr_time(list), 0.0f) << "first refresh";
    tovi_hal_interrupt_add_time_in_isr(250);
    tovi_thread_list_process(list, 2000, 2);
    EXPECT_FLOAT_EQ(tovi_thread_list_get_isr_time(list), 0.25f);
    // The run time stays at 2000, so the interval is 0 and the share must come out as 0 instead of
    // a division by zero.
    tovi_thread_list_process(list, 2000, 3);
    EXPECT_FLOAT_EQ(tovi_thread_list_get_isr_time(list), 0.0f) << "no interval, no share";
    tovi_thread_list_free(list);
}

// States 0 to 5 have names; any value past them, up to the largest uint32_t, must give "?" and not
// read beyond the names.
TEST(ThreadList, StateNames) {
    const char* expected[] = {"Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid", "?", "?"};
    for (uint32_t state = 0; state < 8; state++) EXPECT_STREQ(tovi_thread_state_name(state), expected[state]);
    EXPECT_STREQ(tovi_thread_state_name(0xFFFFFFFF), "?");
}

// EXPECT_EXIT runs each statement in a child process, so the halt ends only the child. The exit
// status and the message on stderr together show which kind of check stopped it.
TEST(ThreadListMisuse, NullListAndIndexBeyondTheEnd) {
    EXPECT_EXIT(run_in_thread([] { tovi_thread_list_size(nullptr); }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
    EXPECT_EXIT(run_in_thread([] { tovi_thread_list_get_at(tovi_thread_list_alloc(), 0); }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
    EXPECT_EXIT(run_in_thread([] { tovi_thread_list_process(nullptr, 0, 0); }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_assert failed");
    EXPECT_EXIT(run_in_thread([] {
                    // Static, so that the lambda run in the interrupt can use it without a
                    // capture.
                    static ToviThreadList* list;
                    list = tovi_thread_list_alloc();
                    tovi_test::in_interrupt([] { tovi_thread_enumerate(list); });
                }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
}

namespace {

// Holds copies of an item's values, so they can still be checked after the list is freed.
struct Row {
    std::string app_id;
    unsigned priority;
    uint32_t stack_size;
    uint32_t stack_min_free;
    std::string state;
    float cpu;
};

// Keyed by task name, so tasks sharing a name would collapse into one row; count tasks with
// tovi_thread_list_size instead.
std::map<std::string, Row> snapshot(ToviThreadList* list) {
    std::map<std::string, Row> rows;
    for (size_t i = 0; i < tovi_thread_list_size(list); i++) {
        ToviThreadListItem* item = tovi_thread_list_get_at(list, i);
        rows[item->name] = {item->app_id,         item->priority, item->stack_size,
                            item->stack_min_free, item->state,    item->cpu};
    }
    return rows;
}

}  // namespace

// The lambda captures nothing, so its results leave through statics and are checked once the
// thread has finished.
TEST(ThreadListEnumerate, ShowsEveryTaskWithItsRecord) {
    static std::map<std::string, Row> rows;
    static size_t size_after_end;
    static bool worker_gone;
    run_in_thread([] {
        ToviThreadList* list = tovi_thread_list_alloc();
        static ToviThread* worker;
        worker = tovi_test::spawn(
            "Worker", [] { tovi_delay_tick(5); }, ToviThreadPriorityLow);
        // The mark is in words of 4 bytes, so 100 here appears as 400 in stack_min_free.
        sim_task_set_stack_high_water_mark((TaskHandle_t)worker, 100);
        // The worker's own delay of 5 ticks outlasts this one, so the list finds it Blocked and
        // not yet ended.
        tovi_delay_tick(1);  // the worker runs (its record is in its task from then on) and waits
        EXPECT_TRUE(tovi_thread_enumerate(list));
        rows = snapshot(list);
        const size_t size_before = tovi_thread_list_size(list);

        // The worker must have ended before it is freed, and both must come before the second
        // refresh for that refresh to drop it.
        tovi_thread_join(worker);
        tovi_thread_free(worker);
        tovi_thread_enumerate(list);
        size_after_end = size_before - tovi_thread_list_size(list);
        worker_gone = snapshot(list).count("Worker") == 0;
        tovi_thread_list_free(list);
    });
    // Asserted first because operator[] on the map would quietly add an empty row for a missing
    // name.
    ASSERT_EQ(rows.count("(-_-)"), 1u);
    ASSERT_EQ(rows.count("TimersSrv"), 1u);
    EXPECT_EQ(rows["(-_-)"].app_id, "system");
    EXPECT_EQ(rows["(-_-)"].priority, 0u);
    EXPECT_EQ(rows["(-_-)"].stack_size, 2044u) << "a 2048-byte stack";
    EXPECT_EQ(rows["TimersSrv"].app_id, "system");
    EXPECT_EQ(rows["TimersSrv"].priority, 30u);
    EXPECT_EQ(rows["TimersSrv"].stack_size, 2044u);

    EXPECT_EQ(rows["Init"].app_id, "driver");
    EXPECT_EQ(rows["Init"].stack_size, 1020u);
    EXPECT_EQ(rows["Test"].app_id, "test");
    EXPECT_EQ(rows["Test"].state, "Running");
    EXPECT_EQ(rows["Test"].priority, 16u);
    EXPECT_EQ(rows["Worker"].app_id, "test") << "inherited from its creator";
    EXPECT_EQ(rows["Worker"].priority, 15u);
    EXPECT_EQ(rows["Worker"].state, "Blocked");
    EXPECT_EQ(rows["Worker"].stack_min_free, 400u) << "100 words free";
    for (auto& [name, row] : rows) EXPECT_EQ(row.cpu, 0.0f) << name << ": the first refresh";

    EXPECT_EQ(size_after_end, 1u);
    EXPECT_TRUE(worker_gone);
}
