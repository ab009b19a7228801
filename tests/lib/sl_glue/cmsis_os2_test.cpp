// The kits' RTOS API as the kits use it: threads made from attribute records, mutexes, semaphores,
// event flags, delays, ticks and the scheduler lock, with the statuses for timeouts and interrupts, and
// the kit hooks that crash.
#include <sl_glue/cmsis_os2.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <task.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/thread_list.h>

#include "tovi_fixture.h"

using testing::ExitedWithCode;
using tovi_test::in_interrupt;
using tovi_test::run_in_thread;

namespace {

// What a kit thread saw of itself while it ran.
struct Seen {
    // Filled in by the kit thread and read by the test body. The started semaphore tells when the
    // fields are complete.
    bool ran = false;
    std::string name;
    UBaseType_t priority = 0;
    void* argument = nullptr;
    osThreadId_t id = nullptr;
};

Seen seen;
osSemaphoreId_t started;
// Keeps the observing thread alive until the test body has looked it up in the thread list, which
// would not show a thread that has ended.
osSemaphoreId_t go;

void observing_kit_thread(void* argument) {
    seen.ran = true;
    const char* name = pcTaskGetName(nullptr);
    // A missing name becomes an empty string, which is also what the test expects for a thread
    // made without attributes.
    seen.name = name ? name : "";
    seen.priority = uxTaskPriorityGet(nullptr);
    seen.argument = argument;
    seen.id = osThreadGetId();
    // Released after the last field is written, so a test that has taken it sees a complete
    // record.
    osSemaphoreRelease(started);
    osSemaphoreAcquire(go, osWaitForever);
}

// Stack bytes of a live thread as the thread list reports them (the end is rounded down to 8).
uint32_t listed_stack_size(ToviThreadId id) {
    ToviThreadList* list = tovi_thread_list_alloc();
    tovi_thread_enumerate(list);
    // Stays 0 when the thread is not listed, which then fails the lower bound in the caller.
    uint32_t size = 0;
    for (size_t i = 0; i < tovi_thread_list_size(list); i++) {
        ToviThreadListItem* item = tovi_thread_list_get_at(list, i);
        if (item->thread == id) size = item->stack_size;
    }
    tovi_thread_list_free(list);
    return size;
}

// ---- Threads ----

struct ThreadCase {
    const char* test_name;
    bool with_attr;
    const char* name;
    // The size asked for, while core_stack is the size expected after rounding and defaults: 1030
    // becomes 1032, and 0 becomes 1024.
    uint32_t stack_size;
    osPriority_t priority;
    uint32_t core_stack;
    UBaseType_t core_priority;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const ThreadCase& c, std::ostream* os) {
    *os << c.test_name;
}

class KitThread : public testing::TestWithParam<ThreadCase> {};

TEST_P(KitThread, RunsWithTheNameStackAndPriorityOfItsAttributes) {
    // The lambda given to run_in_thread captures nothing, so the parameter is copied to a static
    // that it can reach.
    static ThreadCase c;
    c = GetParam();
    run_in_thread([] {
        // Both semaphores start empty and must exist before osThreadNew, because a kit thread of
        // higher priority uses them before that call returns.
        started = osSemaphoreNew(1, 0, nullptr);
        go = osSemaphoreNew(1, 0, nullptr);
        osThreadAttr_t attr = {};
        attr.name = c.name;
        attr.stack_size = c.stack_size;
        attr.priority = c.priority;
        int argument = 0;
        // With a null attribute pointer the other values of the case are not passed on, so the
        // osPriorityIdle of the last case has no effect and the defaults give 11.
        osThreadId_t id = osThreadNew(observing_kit_thread, &argument, c.with_attr ? &attr : nullptr);
        ASSERT_NE(id, nullptr);
        // Above the test body's priority (16) the kit thread runs inside osThreadNew, below it not.
        EXPECT_EQ(seen.ran, c.core_priority > ToviThreadPriorityNormal);
        // For a thread below the test body's priority this wait is what lets it run at all. For
        // one above it, the semaphore has been released already.
        ASSERT_EQ(osSemaphoreAcquire(started, osWaitForever), osOK);

        // The id returned by osThreadNew points to an adapter that holds the core thread. The
        // core's own functions need that inner thread.
        ToviThread* thread = static_cast<ToviThreadAdapter*>(id)->thread;
        EXPECT_EQ(seen.name, c.name ? c.name : "");
        EXPECT_EQ(seen.priority, c.core_priority);
        EXPECT_EQ(seen.argument, &argument);
        // Inside, the thread knows itself by its core id, not by the adapter.
        EXPECT_EQ(seen.id, tovi_thread_get_id(thread));
        EXPECT_NE(seen.id, id);
        const uint32_t stack = listed_stack_size(tovi_thread_get_id(thread));
        // The list can report up to 7 bytes less than the real size, so the check accepts a range:
        // for 1636 that is 1629 to 1636.
        EXPECT_LE(stack, c.core_stack);
        EXPECT_GT(stack, c.core_stack - 8);

        // The thread has to be let out of its wait before it is terminated, since
        // osThreadTerminate waits for the thread function to return.
        osSemaphoreRelease(go);
        EXPECT_EQ(osThreadTerminate(id), osOK);
        // The semaphores are deleted after the thread has ended, as its last act is to take one of
        // them.
        osSemaphoreDelete(started);
        osSemaphoreDelete(go);
    });
}

INSTANTIATE_TEST_SUITE_P(
    SlGlue, KitThread,
    testing::Values(
        ThreadCase{"AsyncRxEvent", true, "si91x_async_rx_event", 1536, osPriorityRealtime1, 1536, 27},
        ThreadCase{"CommandEngine", true, "sli_wifi_command_engine", 1636, osPriorityRealtime, 1636, 26},
        ThreadCase{"NormalIsBelowTheCoreDefault", true, "Normal", 2048, osPriorityNormal, 2048, 11},
        ThreadCase{"HighestOfLow", true, "Low7", 1024, osPriorityLow7, 1024, 5},
        ThreadCase{"PriorityNoneIsNormal", true, "None", 1024, osPriorityNone, 1024, 11},
        ThreadCase{"StackRoundedUpToWords", true, "Odd", 1030, osPriorityHigh, 1032, 21},
        ThreadCase{"StackZeroIsTheDefault", true, "Zero", 0, osPriorityHigh7, 1024, 25},
        ThreadCase{"NoAttributesAreDefaults", false, nullptr, 0, osPriorityIdle, 1024, 11}),
    [](const testing::TestParamInfo<ThreadCase>& info) { return info.param.test_name; });

TEST(KitThread, PriorityValuesAreTheCoreLevels) {
    static_assert(osPriorityIdle == 0 && osPriorityISR == 31 && osPriorityNone == 66 &&
                  osPriorityError == -1);
    // Pairs of a kit constant and its expected number. The bands start at 1, 6, 11, 16, 21 and 26,
    // and sublevels that do not fit share the top of their band: Low4 and Low5 are both 5, and
    // Realtime3 to Realtime7 end at 29 because that band has four levels.
    const int expected[][2] = {
        {osPriorityLow, 1},          {osPriorityLow4, 5},          {osPriorityLow5, 5},
        {osPriorityBelowNormal, 6},  {osPriorityBelowNormal4, 10}, {osPriorityBelowNormal7, 10},
        {osPriorityNormal, 11},      {osPriorityNormal1, 12},      {osPriorityNormal7, 15},
        {osPriorityAboveNormal, 16}, {osPriorityAboveNormal2, 18}, {osPriorityAboveNormal6, 20},
        {osPriorityHigh, 21},        {osPriorityHigh4, 25},        {osPriorityHigh5, 25},
        {osPriorityRealtime, 26},    {osPriorityRealtime1, 27},    {osPriorityRealtime3, 29},
        {osPriorityRealtime4, 29},   {osPriorityRealtime7, 29},
    };
    for (const auto& e : expected) EXPECT_EQ(e[0], e[1]);
}

TEST(KitThread, InvalidRequestsCreateNothing) {
    run_in_thread([] {
        const size_t free_before = memmgr_get_free_heap();
        // The values lie at the edges of the valid ones: -1 below the lowest, 32 just above
        // osPriorityISR at 31, and 65 and 67 on either side of osPriorityNone at 66.
        const osPriority_t bad[] = {osPriorityError, (osPriority_t)32, (osPriority_t)65, (osPriority_t)67};
        for (osPriority_t priority : bad) {
            osThreadAttr_t attr = {};
            attr.name = "Bad";
            attr.stack_size = 1024;
            attr.priority = priority;
            EXPECT_EQ(osThreadNew(observing_kit_thread, nullptr, &attr), nullptr) << priority;
        }
        osThreadAttr_t attr = {};
        attr.stack_size = 1024;
        attr.priority = osPriorityNormal;
        // The attributes are valid this time, so the refusal can come only from the null function.
        EXPECT_EQ(osThreadNew(nullptr, nullptr, &attr), nullptr);
        // Catches a request that is refused after part of the thread's memory has been allocated.
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        EXPECT_FALSE(seen.ran);
    });
}

osEventFlagsId_t leave;
volatile bool finished;

// Ends by returning from its function, 10 ticks after it is told to leave. The finished flag is
// its last step, so the test can tell a thread that ran to its end from one that was cut off.
void looping_kit_thread(void*) {
    osEventFlagsWait(leave, 0x1, osFlagsWaitAny, osWaitForever);
    osDelay(10);  // winding down after being told to leave
    finished = true;
}

TEST(KitThread, TerminateReturnsOnceStoppedAndFreesRecordAndAdapter) {
    static uint32_t waited;
    run_in_thread([] {
        leave = osEventFlagsNew(nullptr);
        // Measured after the flags object is created, so the later differences come from the
        // thread alone.
        const size_t free_before = memmgr_get_free_heap();
        osThreadAttr_t attr = {};
        attr.name = "si91x_async_rx_event";
        attr.stack_size = 1536;
        attr.priority = osPriorityRealtime1;
        osThreadId_t id = osThreadNew(looping_kit_thread, nullptr, &attr);
        ASSERT_NE(id, nullptr);
        // More than the 1536 bytes of stack are gone, because the thread's record and its adapter
        // take memory as well.
        EXPECT_LT(memmgr_get_free_heap(), free_before - 1536);

        // The thread's priority is above the test body's, so it wakes inside this call and is
        // already in its 10-tick delay when the start time is read.
        osEventFlagsSet(leave, 0x1);
        const uint32_t start = osKernelGetTickCount();
        EXPECT_EQ(osThreadTerminate(id), osOK);
        waited = osKernelGetTickCount() - start;
        EXPECT_TRUE(finished);
        // The memory is back as soon as the terminate returns, with no delay in between for a
        // later clean-up.
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        osEventFlagsDelete(leave);
    });
    EXPECT_GE(waited, 10u);
}

TEST(KitThread, YieldLetsAnEqualThreadRun) {
    run_in_thread([] {
        static volatile bool other_ran;
        // Spawned at the test body's own priority, so it becomes ready without preempting. It gets
        // the CPU when the body yields.
        ToviThread* other = tovi_test::spawn("Other", [] { other_ran = true; });
        EXPECT_FALSE(other_ran);
        EXPECT_EQ(osThreadYield(), osOK);
        EXPECT_TRUE(other_ran);
        tovi_thread_join(other);
        tovi_thread_free(other);
    });
}

// ---- Mutexes ----

struct MutexCase {
    const char* test_name;
    bool with_attr;
    // The bits passed to osMutexNew. Among the cases, the recursive bit alone changes the expected
    // behaviour, while priority inheritance and robust are accepted without an effect on it.
    uint32_t attr_bits;
    bool recursive;
};

void PrintTo(const MutexCase& c, std::ostream* os) {
    *os << c.test_name;
}

class KitMutex : public testing::TestWithParam<MutexCase> {};

TEST_P(KitMutex, OwnerMayTakeItAgainOnlyWhenRecursive) {
    static MutexCase c;
    c = GetParam();
    run_in_thread([] {
        osMutexAttr_t attr = {"KitMutex", c.attr_bits, nullptr, 0};
        osMutexId_t mutex = osMutexNew(c.with_attr ? &attr : nullptr);
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(osMutexGetOwner(mutex), nullptr);
        EXPECT_EQ(osMutexAcquire(mutex, 0), osOK);
        EXPECT_EQ(osMutexGetOwner(mutex), osThreadGetId());
        if (c.recursive) {
            // The owner now holds it twice. The release that follows takes the count from 2 to 1,
            // so the owner is still the same thread.
            EXPECT_EQ(osMutexAcquire(mutex, 5), osOK);
            EXPECT_EQ(osMutexRelease(mutex), osOK);
            EXPECT_EQ(osMutexGetOwner(mutex), osThreadGetId());
        } else {
            // The status tells the two failures apart: with a timeout of 0 it is osErrorResource
            // at once, with 5 it is osErrorTimeout after exactly 5 ticks. Waiting forever here
            // would block the thread on itself.
            EXPECT_EQ(osMutexAcquire(mutex, 0), osErrorResource);
            const uint32_t start = osKernelGetTickCount();
            EXPECT_EQ(osMutexAcquire(mutex, 5), osErrorTimeout);
            EXPECT_EQ(osKernelGetTickCount() - start, 5u);
        }
        // Both branches arrive here with a single hold left, so this release clears the owner.
        EXPECT_EQ(osMutexRelease(mutex), osOK);
        EXPECT_EQ(osMutexGetOwner(mutex), nullptr);
        EXPECT_EQ(osMutexDelete(mutex), osOK);
    });
}

INSTANTIATE_TEST_SUITE_P(
    SlGlue, KitMutex,
    testing::Values(MutexCase{"NoAttributes", false, 0, false}, MutexCase{"NoBits", true, 0, false},
                    MutexCase{"PrioInheritOnly", true, osMutexPrioInherit | osMutexRobust, false},
                    MutexCase{"Recursive", true, osMutexRecursive, true},
                    MutexCase{"RecursivePrioInherit", true, osMutexRecursive | osMutexPrioInherit, true}),
    [](const testing::TestParamInfo<MutexCase>& info) { return info.param.test_name; });

TEST(KitMutex, HeldElsewhereTimesOutAndRefusesInterrupts) {
    static osStatus_t isr_acquire, isr_release;
    static osThreadId_t isr_owner;
    run_in_thread([] {
        static osMutexId_t mutex;
        mutex = osMutexNew(nullptr);
        static osThreadId_t holder_id;
        // The holder's priority is above the test body's, so it takes the mutex and enters its
        // delay before spawn returns. The checks below rely on finding it held.
        ToviThread* holder = tovi_test::spawn(
            "Holder",
            [] {
                holder_id = osThreadGetId();
                EXPECT_EQ(osMutexAcquire(mutex, 0), osOK);
                osDelay(20);
                EXPECT_EQ(osMutexRelease(mutex), osOK);
            },
            ToviThreadPriorityHigh);
        EXPECT_EQ(osMutexGetOwner(mutex), holder_id);
        EXPECT_EQ(osMutexAcquire(mutex, 0), osErrorResource);
        const uint32_t start = osKernelGetTickCount();
        EXPECT_EQ(osMutexAcquire(mutex, 3), osErrorTimeout);
        EXPECT_EQ(osKernelGetTickCount() - start, 3u);
        // An interrupt may neither take nor give a mutex, whatever its state, but it may ask for
        // the owner. The results are stored in statics and compared later in thread context.
        in_interrupt([] {
            isr_acquire = osMutexAcquire(mutex, 0);
            isr_release = osMutexRelease(mutex);
            isr_owner = osMutexGetOwner(mutex);
        });
        EXPECT_EQ(osMutexAcquire(mutex, osWaitForever), osOK);
        // start was read just after the holder began its 20-tick delay, and the mutex becomes free
        // when that delay ends. The earlier 3-tick timeout is part of the same span.
        EXPECT_GE(osKernelGetTickCount() - start, 20u);
        EXPECT_EQ(osMutexRelease(mutex), osOK);
        // The holder still has to return after its release, so it is joined before its record is
        // freed.
        tovi_thread_join(holder);
        tovi_thread_free(holder);
        osMutexDelete(mutex);
        EXPECT_EQ(isr_owner, holder_id);
    });
    EXPECT_EQ(isr_acquire, osErrorISR);
    EXPECT_EQ(isr_release, osErrorISR);
}

// ---- Semaphores ----

TEST(KitSemaphore, CountsUpToItsMaximumAndTimesOut) {
    run_in_thread([] {
        // The maximum is 3 and the initial count is 1, so one take succeeds and the next finds it
        // empty.
        osSemaphoreId_t sem = osSemaphoreNew(3, 1, nullptr);
        ASSERT_NE(sem, nullptr);
        EXPECT_EQ(osSemaphoreAcquire(sem, 0), osOK);
        EXPECT_EQ(osSemaphoreAcquire(sem, 0), osErrorResource);
        const uint32_t start = osKernelGetTickCount();
        EXPECT_EQ(osSemaphoreAcquire(sem, 4), osErrorTimeout);
        EXPECT_EQ(osKernelGetTickCount() - start, 4u);
        // Three gives bring the count from 0 to the maximum of 3. The fourth is refused with
        // osErrorResource.
        for (int i = 0; i < 3; i++) EXPECT_EQ(osSemaphoreRelease(sem), osOK);
        EXPECT_EQ(osSemaphoreRelease(sem), osErrorResource);
        EXPECT_EQ(osSemaphoreDelete(sem), osOK);
    });
}

TEST(KitSemaphore, InterruptsTakeOnlyWithoutTimeout) {
    static osStatus_t take_waiting, take_at_once, take_empty, give;
    run_in_thread([] {
        static osSemaphoreId_t sem;
        sem = osSemaphoreNew(1, 1, nullptr);
        in_interrupt([] {
            // Refused for its timeout alone, as one token is available. The token stays, which is
            // why the next call, with a timeout of 0, succeeds.
            take_waiting = osSemaphoreAcquire(sem, 1);
            take_at_once = osSemaphoreAcquire(sem, 0);
            take_empty = osSemaphoreAcquire(sem, 0);
            give = osSemaphoreRelease(sem);
        });
        // Succeeds at once because the interrupt's last call put a token back: the count went 1,
        // 0, and again 1.
        EXPECT_EQ(osSemaphoreAcquire(sem, 0), osOK);
        osSemaphoreDelete(sem);
    });
    EXPECT_EQ(take_waiting, osErrorParameter);
    EXPECT_EQ(take_at_once, osOK);
    EXPECT_EQ(take_empty, osErrorResource);
    EXPECT_EQ(give, osOK);
}

// ---- Event flags ----

TEST(KitEventFlags, SetClearAndWaitWithTheKitOptions) {
    run_in_thread([] {
        osEventFlagsId_t flags = osEventFlagsNew(nullptr);
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ(osEventFlagsSet(flags, 0x5), 0x5u);
        // Bit 0x2 is missing, so waiting for all of 0x7 fails at once with a timeout of 0 and
        // leaves the flags at 0x5.
        EXPECT_EQ(osEventFlagsWait(flags, 0x7, osFlagsWaitAll, 0), osFlagsErrorResource);
        // Returns the whole value 0x5 although 0x4 was asked for, and the no-clear option leaves
        // both bits set for the next wait.
        EXPECT_EQ(osEventFlagsWait(flags, 0x4, osFlagsWaitAny | osFlagsNoClear, 0), 0x5u);
        EXPECT_EQ(osEventFlagsWait(flags, 0x5, osFlagsWaitAll, 0), 0x5u);
        // Shows that the wait before it cleared the flags. If 0x5 were still set, this would
        // return 0x7.
        EXPECT_EQ(osEventFlagsSet(flags, 0x3), 0x3u);
        // Clearing returns the value from before, 0x3, while setting returns the value after. What
        // remains is 0x2, so the next wait returns without blocking.
        EXPECT_EQ(osEventFlagsClear(flags, 0x1), 0x3u);
        EXPECT_EQ(osEventFlagsWait(flags, 0x2, osFlagsWaitAny, osWaitForever), 0x2u);
        EXPECT_EQ(osEventFlagsDelete(flags), osOK);
    });
}

TEST(KitEventFlags, WaitThatExpiresReturnsTheTimeoutError) {
    static uint32_t result, waited;
    run_in_thread([] {
        osEventFlagsId_t flags = osEventFlagsNew(nullptr);
        // A bit that is not waited for is set, so the wait has to look at its mask and still
        // expire.
        osEventFlagsSet(flags, 0x2);
        const uint32_t start = osKernelGetTickCount();
        result = osEventFlagsWait(flags, 0x1, osFlagsWaitAny, 6);
        waited = osKernelGetTickCount() - start;
        osEventFlagsDelete(flags);
    });
    // The value is fixed as a number and as the core's constant, so a change to either one shows.
    EXPECT_EQ(result, 0xFFFFFFFEu);
    EXPECT_EQ(result, ToviFlagErrorTimeout);
    EXPECT_EQ(waited, 6u);
}

TEST(KitEventFlags, SetFromAnInterruptWakesTheWaiter) {
    static uint32_t isr_result, woken;
    run_in_thread([] {
        static osEventFlagsId_t flags;
        flags = osEventFlagsNew(nullptr);
        ToviThread* nwp = tovi_test::spawn("NwpIrq", [] {
            // Gives the test body time to block in its wait, so that the interrupt wakes a waiting
            // thread instead of leaving a flag to be found later.
            osDelay(3);
            in_interrupt([] { isr_result = osEventFlagsSet(flags, 0x8); });
        });
        // The limit of 100 ticks is far above the 3 needed. A lost wake-up then ends as a wrong
        // result rather than a hang.
        woken = osEventFlagsWait(flags, 0x8, osFlagsWaitAny, 100);
        tovi_thread_join(nwp);
        tovi_thread_free(nwp);
        osEventFlagsDelete(flags);
    });
    EXPECT_EQ(isr_result, 0x8u);
    EXPECT_EQ(woken, 0x8u);
}

// ---- Kernel: ticks, delays, state, lock ----

TEST(KitKernel, DelayAdvancesTheTickCount) {
    run_in_thread([] {
        EXPECT_EQ(osKernelGetTickCount(), tovi_get_tick());
        const uint32_t start = osKernelGetTickCount();
        EXPECT_EQ(osDelay(7), osOK);
        EXPECT_EQ(osKernelGetTickCount() - start, 7u);
    });
}

TEST(KitKernel, StateFollowsTheSchedulerAndItsLock) {
    // Asked before run_in_thread has started the scheduler, which is the only point in this test
    // where the state is ready.
    EXPECT_EQ(osKernelGetState(), osKernelReady);
    static osKernelState_t in_isr;
    run_in_thread([] {
        EXPECT_EQ(osKernelGetState(), osKernelRunning);
        // Returns the state before the call: 0 when it was unlocked, and 1 for the second lock
        // below.
        EXPECT_EQ(osKernelLock(), 0);
        EXPECT_EQ(osKernelGetState(), osKernelLocked);
        EXPECT_EQ(osKernelLock(), 1);
        // Restoring 1 keeps the scheduler locked, and the return value is the new state. The later
        // restore of 0 unlocks it in one step, although osKernelLock was called twice.
        EXPECT_EQ(osKernelRestoreLock(1), 1);
        EXPECT_EQ(osKernelGetState(), osKernelLocked);
        EXPECT_EQ(osKernelRestoreLock(0), 0);
        EXPECT_EQ(osKernelGetState(), osKernelRunning);
        in_interrupt([] { in_isr = osKernelGetState(); });
    });
    EXPECT_EQ(in_isr, osKernelRunning);
}

TEST(KitKernel, LockKeepsOtherThreadsOut) {
    run_in_thread([] {
        static volatile bool other_ran;
        EXPECT_EQ(osKernelLock(), 0);
        // At this priority the new thread would run inside spawn. The lock keeps it ready but
        // waiting.
        ToviThread* other = tovi_test::spawn(
            "Other", [] { other_ran = true; }, ToviThreadPriorityHighest);
        EXPECT_FALSE(other_ran);
        // The waiting thread takes over as soon as the lock is lifted, so it has run by the next
        // line without a delay or a yield.
        EXPECT_EQ(osKernelRestoreLock(0), 0);
        EXPECT_TRUE(other_ran);
        tovi_thread_join(other);
        tovi_thread_free(other);
    });
}

// ---- Crashes ----

struct CrashCase {
    const char* test_name;
    // A plain function pointer, so the bodies are lambdas without captures and keep what they
    // share with an interrupt in statics.
    void (*body)();
    const char* message;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.test_name;
}

class KitCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(KitCrash, EndsInTheCrashPath) {
    static CrashCase c;
    c = GetParam();
    // The crash ends a child process, and the test checks its exit status and the text it wrote to
    // standard error.
    EXPECT_EXIT(run_in_thread([] { c.body(); }), ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    SlGlue, KitCrash,
    testing::Values(CrashCase{"AssertEFM", [] { assertEFM("kit.c", 42); }, "AssertEFM"},
                    CrashCase{"RawWrite", [] { __wrap__write_r(nullptr, 2, "x", 1); }, "write_r()"},
                    CrashCase{"FlagWaitInInterrupt",
                              [] {
                                  // The flags object is created and its bit set in thread context,
                                  // so the wait in the interrupt would have nothing to wait for.
                                  // What crashes is calling it from an interrupt.
                                  static osEventFlagsId_t flags;
                                  flags = osEventFlagsNew(nullptr);
                                  osEventFlagsSet(flags, 1);
                                  in_interrupt([] { osEventFlagsWait(flags, 1, osFlagsWaitAny, 0); });
                              },
                              "tovi_check failed"},
                    CrashCase{"DelayInInterrupt", [] { in_interrupt([] { osDelay(1); }); },
                              "tovi_check failed"},
                    CrashCase{"TerminateNull", [] { osThreadTerminate(nullptr); }, "tovi_check failed"}),
    [](const testing::TestParamInfo<CrashCase>& info) { return info.param.test_name; });

}  // namespace
