// Thread flags: set and wait on notification index 1 with the event flag's options and error values.
// A wait takes the requested bits only when it succeeds; a failed wait leaves every bit in place.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tovi/core/event_flag.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>

using tovi_test::run_in_thread;

namespace {

// Reads the calling task's notification value at index 1. The bits to clear are 0, so nothing
// changes. It has to be called in the thread under test, as nullptr stands for the caller.
uint32_t own_flags() {
    return ulTaskNotifyValueClearIndexed(nullptr, 1, 0);
}

struct WaitCase {
    const char* name;
    uint32_t pending;  // set before the wait
    uint32_t flags;
    uint32_t options;
    ToviWait timeout;
    uint32_t result;
    uint32_t left;       // flags still set after the wait
    TickType_t elapsed;  // ticks the wait took
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
    return os << c.name;
}

// A wait whose bits are missing gives ToviFlagErrorResource with a timeout of 0 and
// ToviFlagErrorTimeout otherwise. A successful any-wait returns all the bits that were set but
// clears the requested ones only: 0x5 pending and 0x1 requested returns 0x5 and leaves 0x4.
const WaitCase kWaitCases[] = {
    {"AllWithOnlyBit0FailsAndKeepsIt", 0x1, 0x3, ToviFlagWaitAll, 0, ToviFlagErrorResource, 0x1, 0},
    {"AllWithBothTakesBoth", 0x3, 0x3, ToviFlagWaitAll, 0, 0x3, 0x0, 0},
    {"AllNoClearKeepsBoth", 0x3, 0x3, ToviFlagWaitAll | ToviFlagNoClear, 0, 0x3, 0x3, 0},
    {"AllNoClearFailing", 0x1, 0x3, ToviFlagWaitAll | ToviFlagNoClear, 0, ToviFlagErrorResource, 0x1, 0},
    {"AnyReturnsBitsOutsideTheRequest", 0x5, 0x1, ToviFlagWaitAny, 0, 0x5, 0x4, 0},
    {"AnyWithNothingPending", 0x0, 0x1, ToviFlagWaitAny, 0, ToviFlagErrorResource, 0x0, 0},
    {"AnyTimesOutAfterItsTimeout", 0x2, 0x1, ToviFlagWaitAny, 5, ToviFlagErrorTimeout, 0x2, 5},
    {"AllTimesOutKeepingWhatArrived", 0x1, 0x3, ToviFlagWaitAll, 10, ToviFlagErrorTimeout, 0x1, 10},
    {"AnyWithBitAlreadySetDoesNotWait", 0x1, 0x1, ToviFlagWaitAny, 10, 0x1, 0x0, 0},
    {"Bit31IsNoFlag", 0x1, 0x80000001, ToviFlagWaitAny, 0, ToviFlagErrorParameter, 0x1, 0},
};

class ThreadFlagsWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ThreadFlagsWait, ResultFlagsLeftAndTime) {
    static WaitCase c;
    static uint32_t result, left;
    static TickType_t elapsed;
    c = GetParam();
    run_in_thread([] {
        // Flags are set before the clock is read, so elapsed covers the wait alone.
        if (c.pending) tovi_thread_flags_set(tovi_thread_get_current_id(), c.pending);
        TickType_t start = xTaskGetTickCount();
        result = tovi_thread_flags_wait(c.flags, c.options, c.timeout);
        elapsed = xTaskGetTickCount() - start;
        // Must be read before the thread ends, as the value belongs to the thread.
        left = own_flags();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(elapsed, c.elapsed);
}

INSTANTIATE_TEST_SUITE_P(All, ThreadFlagsWait, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

}  // namespace

TEST(ThreadFlags, SetReturnsTheFlagsAfterTheOr) {
    static uint32_t first, second, refused, null_id, left;
    run_in_thread([] {
        ToviThreadId self = tovi_thread_get_current_id();
        first = tovi_thread_flags_set(self, 0x1);
        second = tovi_thread_flags_set(self, 0x4);
        refused = tovi_thread_flags_set(self, 0x80000000);
        null_id = tovi_thread_flags_set(nullptr, 0x1);
        left = own_flags();
    });
    EXPECT_EQ(first, 0x1u);
    EXPECT_EQ(second, 0x5u);
    EXPECT_EQ(refused, ToviFlagErrorParameter);
    EXPECT_EQ(null_id, ToviFlagErrorParameter);
    EXPECT_EQ(left, 0x5u) << "a refused set changes nothing";
}

TEST(ThreadFlags, WaitAllCollectsBitsSetAtDifferentTimes) {
    static uint32_t result, left;
    static TickType_t elapsed;
    run_in_thread([] {
        // Static, so that the setter's lambda, which captures nothing, can name the waiting
        // thread.
        static ToviThreadId waiter;
        waiter = tovi_thread_get_current_id();
        // The bits come at ticks 2 and 5. The first one satisfies only half the request, so the
        // waiter must keep waiting, and it returns after 2 + 3 = 5 ticks.
        ToviThread* setter = tovi_test::spawn("Setter", [] {
            tovi_delay_tick(2);
            tovi_thread_flags_set(waiter, 0x1);
            tovi_delay_tick(3);
            tovi_thread_flags_set(waiter, 0x2);
        });
        TickType_t start = xTaskGetTickCount();
        result = tovi_thread_flags_wait(0x3, ToviFlagWaitAll, 100);
        elapsed = xTaskGetTickCount() - start;
        left = own_flags();
        // Joined before it is freed, since freeing a running thread is a crash.
        tovi_thread_join(setter);
        tovi_thread_free(setter);
    });
    EXPECT_EQ(result, 0x3u);
    EXPECT_EQ(elapsed, 5u);
    EXPECT_EQ(left, 0u);
}

TEST(ThreadFlags, SetFromAnInterruptWakesTheWaiter) {
    static uint32_t result, set_result;
    run_in_thread([] {
        static ToviThreadId waiter;
        waiter = tovi_thread_get_current_id();
        ToviThread* trigger = tovi_test::spawn("Trigger", [] {
            tovi_delay_tick(3);
            // The set runs in interrupt context and reports 0x10: the bit is still there, since
            // the waiter can clear it only after the interrupt has ended.
            tovi_test::in_interrupt([] { set_result = tovi_thread_flags_set(waiter, 0x10); });
        });
        // With no time limit, a wake-up that gets lost would show as a hang and not as an error
        // value.
        result = tovi_thread_flags_wait(0x10, ToviFlagWaitAny, ToviWaitForever);
        tovi_thread_join(trigger);
        tovi_thread_free(trigger);
    });
    EXPECT_EQ(result, 0x10u);
    EXPECT_EQ(set_result, 0x10u);
}

TEST(ThreadFlags, WaitInAnInterruptIsRefused) {
    static uint32_t result;
    // Even with a timeout of 0, where nothing would block, the wait is refused for its context
    // alone.
    run_in_thread(
        [] { tovi_test::in_interrupt([] { result = tovi_thread_flags_wait(0x1, ToviFlagWaitAny, 0); }); });
    EXPECT_EQ(result, ToviFlagErrorISR);
}
