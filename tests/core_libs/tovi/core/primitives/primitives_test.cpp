// Mutex, semaphore and event flag: the status of every operation by context (thread, interrupt,
// masked thread) and timeout (0, n, forever), their crashes, and the release of a waiter that frees
// the object at once.
#include <tovi/core/event_flag.h>
#include <tovi/core/kernel.h>
#include <tovi/core/mutex.h>
#include <tovi/core/semaphore.h>

#include "core_test_support.h"
#include "event_groups.h"

using namespace core_test;
using testing::ExitedWithCode;

namespace {

enum class Ctx { Thread, Isr, Masked };

const char* ctx_name(Ctx c) {
    return c == Ctx::Thread ? "Thread" : c == Ctx::Isr ? "Isr" : "Masked";
}

// Runs op in the context; the elapsed ticks are returned through `ticks`.
template <typename T>
T run_in(Ctx ctx, const std::function<T()>& op, uint32_t* ticks = nullptr) {
    // The callables given to run_in_isr and run_masked return nothing, so the result travels
    // through this variable, captured by reference.
    T result{};
    const TickType_t start = xTaskGetTickCount();
    switch (ctx) {
        case Ctx::Thread:
            result = op();
            break;
        case Ctx::Isr:
            run_in_isr([&] { result = op(); });
            break;
        case Ctx::Masked:
            run_masked([&] { result = op(); });
            break;
    }
    // Unsigned subtraction, so the count stays right even across a tick wrap. Callers that do not
    // care about the time pass no pointer.
    if (ticks) *ticks = xTaskGetTickCount() - start;
    return result;
}

// A task above the test body that holds `mutex` for `ticks`.
void hold_elsewhere(ToviMutex* mutex, uint32_t ticks) {
    // Priority 20 preempts the body, so the mutex is already taken when this function returns. The
    // holder touches it again after the delay, so the mutex must not be freed before then.
    spawn("Holder", 20, [mutex, ticks] {
        EXPECT_EQ(tovi_mutex_acquire(mutex, 0), ToviStatusOk);
        vTaskDelay(ticks);
        // Released by the task that took it, as it must be: the table below shows that a release
        // by another thread fails with a resource error.
        EXPECT_EQ(tovi_mutex_release(mutex), ToviStatusOk);
    });
}

// ---- Semaphore and mutex status table ----

enum class Obj {
    SemEmpty,
    SemEmptyGivenIn2,  // a higher-priority task releases it 2 ticks later
    SemFull,           // binary, given
    SemTwoOfThree,     // counting
    MutexFree,
    // Held for 100 ticks, longer than the 3-tick timeouts in the table, so the wait has to run
    // out.
    MutexHeldElsewhere,
    MutexReleasedIn2,
    MutexHeldBySelf,
    RecursiveFree,
    RecursiveHeldBySelf,
    RecursiveHeldElsewhere,
};

enum class Op { Acquire, Release };

struct StatusCase {
    const char* name;
    Obj obj;
    Op op;
    Ctx ctx;
    // Used by acquires alone. The release rows carry 0 as a filler.
    ToviWait timeout;
    ToviStatus status;
    uint32_t ticks;  // blocked ticks, for thread calls
};

class PrimitiveStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(PrimitiveStatus, IsWhatTheContextAndTimeoutGive) {
    const StatusCase c = GetParam();
    sim_run_in_task([c] {
        // Exactly one of the two is set by the switch, and the call below picks the semaphore or
        // the mutex functions by which one it is.
        ToviSemaphore* sem = nullptr;
        ToviMutex* mutex = nullptr;
        switch (c.obj) {
            case Obj::SemEmpty:
                sem = tovi_semaphore_alloc(1, 0);
                break;
            case Obj::SemEmptyGivenIn2:
                sem = tovi_semaphore_alloc(1, 0);
                // The giver outranks the body, so its 2 ticks start at the spawn, in the same tick
                // in which the body begins to wait. That makes the expected 2 blocked ticks exact.
                spawn("Giver", 20, [sem] {
                    vTaskDelay(2);
                    EXPECT_EQ(tovi_semaphore_release(sem), ToviStatusOk);
                });
                break;
            case Obj::SemFull:
                // The arguments are the maximum and then the initial count, so 1, 1 is a binary
                // semaphore that is already given, and 3, 2 has room for one more release.
                sem = tovi_semaphore_alloc(1, 1);
                break;
            case Obj::SemTwoOfThree:
                sem = tovi_semaphore_alloc(3, 2);
                break;
            case Obj::MutexFree:
                mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
                break;
            case Obj::MutexHeldElsewhere:
                mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
                hold_elsewhere(mutex, 100);
                break;
            case Obj::MutexReleasedIn2:
                mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
                hold_elsewhere(mutex, 2);
                break;
            case Obj::MutexHeldBySelf:
                mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
                // Taken by the body itself, the same thread that makes the tested call when the
                // context is Thread. In an interrupt the body is the interrupted task, so that row
                // shows that the context is refused, not the owner.
                EXPECT_EQ(tovi_mutex_acquire(mutex, 0), ToviStatusOk);
                break;
            case Obj::RecursiveFree:
                mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
                break;
            case Obj::RecursiveHeldBySelf:
                mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
                EXPECT_EQ(tovi_mutex_acquire(mutex, 0), ToviStatusOk);
                break;
            case Obj::RecursiveHeldElsewhere:
                mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
                hold_elsewhere(mutex, 100);
                break;
        }
        uint32_t ticks = 0;
        const ToviStatus status = run_in<ToviStatus>(
            c.ctx,
            [&] {
                if (sem)
                    return c.op == Op::Acquire ? tovi_semaphore_acquire(sem, c.timeout)
                                               : tovi_semaphore_release(sem);
                return c.op == Op::Acquire ? tovi_mutex_acquire(mutex, c.timeout) : tovi_mutex_release(mutex);
            },
            &ticks);
        EXPECT_EQ(status, c.status);
        // Time is compared for thread calls alone, since the column describes how long a thread is
        // blocked.
        if (c.ctx == Ctx::Thread) EXPECT_EQ(ticks, c.ticks);
    });
}

constexpr ToviWait kForever = ToviWaitForever;
constexpr ToviStatus kOk = ToviStatusOk;
// Timeout means that a wait was allowed and ran out, and Resource that the object could not be
// had, or given back, at once. Parameter marks a semaphore timeout other than 0 in an interrupt,
// and ISR marks a mutex operation there.
constexpr ToviStatus kTimeout = ToviStatusErrorTimeout;
constexpr ToviStatus kResource = ToviStatusErrorResource;
constexpr ToviStatus kParameter = ToviStatusErrorParameter;
constexpr ToviStatus kIsr = ToviStatusErrorISR;

// GivenLaterThread5 may wait 5 ticks but gets the token after 2, so it ends with Ok and 2.
// FullIsr3 fails although a token is there, so the timeout is judged before the count. A release
// with no room left gives Resource in each of the three contexts.
INSTANTIATE_TEST_SUITE_P(
    Semaphore, PrimitiveStatus,
    testing::Values(
        StatusCase{"EmptyThread0", Obj::SemEmpty, Op::Acquire, Ctx::Thread, 0, kResource, 0},
        StatusCase{"EmptyThread3", Obj::SemEmpty, Op::Acquire, Ctx::Thread, 3, kTimeout, 3},
        StatusCase{"GivenLaterThread5", Obj::SemEmptyGivenIn2, Op::Acquire, Ctx::Thread, 5, kOk, 2},
        StatusCase{"GivenLaterThreadForever", Obj::SemEmptyGivenIn2, Op::Acquire, Ctx::Thread, kForever, kOk,
                   2},
        StatusCase{"FullThread0", Obj::SemFull, Op::Acquire, Ctx::Thread, 0, kOk, 0},
        StatusCase{"FullThreadForever", Obj::SemFull, Op::Acquire, Ctx::Thread, kForever, kOk, 0},
        StatusCase{"EmptyMasked0", Obj::SemEmpty, Op::Acquire, Ctx::Masked, 0, kResource, 0},
        StatusCase{"FullMasked0", Obj::SemFull, Op::Acquire, Ctx::Masked, 0, kOk, 0},
        StatusCase{"EmptyIsr0", Obj::SemEmpty, Op::Acquire, Ctx::Isr, 0, kResource, 0},
        StatusCase{"FullIsr0", Obj::SemFull, Op::Acquire, Ctx::Isr, 0, kOk, 0},
        StatusCase{"FullIsr3", Obj::SemFull, Op::Acquire, Ctx::Isr, 3, kParameter, 0},
        StatusCase{"EmptyIsrForever", Obj::SemEmpty, Op::Acquire, Ctx::Isr, kForever, kParameter, 0},
        StatusCase{"CountingIsr0", Obj::SemTwoOfThree, Op::Acquire, Ctx::Isr, 0, kOk, 0},
        StatusCase{"ReleaseEmptyThread", Obj::SemEmpty, Op::Release, Ctx::Thread, 0, kOk, 0},
        StatusCase{"ReleaseEmptyIsr", Obj::SemEmpty, Op::Release, Ctx::Isr, 0, kOk, 0},
        StatusCase{"ReleaseEmptyMasked", Obj::SemEmpty, Op::Release, Ctx::Masked, 0, kOk, 0},
        StatusCase{"ReleaseFullThread", Obj::SemFull, Op::Release, Ctx::Thread, 0, kResource, 0},
        StatusCase{"ReleaseFullIsr", Obj::SemFull, Op::Release, Ctx::Isr, 0, kResource, 0},
        StatusCase{"ReleaseFullMasked", Obj::SemFull, Op::Release, Ctx::Masked, 0, kResource, 0},
        StatusCase{"ReleaseCountingThread", Obj::SemTwoOfThree, Op::Release, Ctx::Thread, 0, kOk, 0}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// A normal mutex is not re-entrant: its own holder gets Resource with timeout 0 and runs into the
// timeout with 3, where a recursive one answers Ok. Interrupts get the ISR status even for a free
// mutex. Releasing a recursive mutex that the caller does not hold gives Resource, whether it is
// free or held elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Mutex, PrimitiveStatus,
    testing::Values(
        StatusCase{"FreeThread0", Obj::MutexFree, Op::Acquire, Ctx::Thread, 0, kOk, 0},
        StatusCase{"FreeThreadForever", Obj::MutexFree, Op::Acquire, Ctx::Thread, kForever, kOk, 0},
        StatusCase{"FreeIsr0", Obj::MutexFree, Op::Acquire, Ctx::Isr, 0, kIsr, 0},
        StatusCase{"FreeIsrForever", Obj::MutexFree, Op::Acquire, Ctx::Isr, kForever, kIsr, 0},
        StatusCase{"HeldElsewhereThread0", Obj::MutexHeldElsewhere, Op::Acquire, Ctx::Thread, 0, kResource,
                   0},
        StatusCase{"HeldElsewhereThread3", Obj::MutexHeldElsewhere, Op::Acquire, Ctx::Thread, 3, kTimeout, 3},
        StatusCase{"ReleasedLaterThreadForever", Obj::MutexReleasedIn2, Op::Acquire, Ctx::Thread, kForever,
                   kOk, 2},
        StatusCase{"HeldBySelfThread0", Obj::MutexHeldBySelf, Op::Acquire, Ctx::Thread, 0, kResource, 0},
        StatusCase{"HeldBySelfThread3", Obj::MutexHeldBySelf, Op::Acquire, Ctx::Thread, 3, kTimeout, 3},
        StatusCase{"ReleaseHeldBySelfThread", Obj::MutexHeldBySelf, Op::Release, Ctx::Thread, 0, kOk, 0},
        StatusCase{"ReleaseHeldBySelfIsr", Obj::MutexHeldBySelf, Op::Release, Ctx::Isr, 0, kIsr, 0},
        StatusCase{"RecursiveHeldBySelfThread0", Obj::RecursiveHeldBySelf, Op::Acquire, Ctx::Thread, 0, kOk,
                   0},
        StatusCase{"RecursiveHeldElsewhereThread3", Obj::RecursiveHeldElsewhere, Op::Acquire, Ctx::Thread, 3,
                   kTimeout, 3},
        StatusCase{"ReleaseRecursiveFreeThread", Obj::RecursiveFree, Op::Release, Ctx::Thread, 0, kResource,
                   0},
        StatusCase{"ReleaseRecursiveHeldElsewhere", Obj::RecursiveHeldElsewhere, Op::Release, Ctx::Thread, 0,
                   kResource, 0}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// ---- Event flag tables ----

uint32_t bits_of(ToviEventFlag* flag) {
    // The cast relies on the flag pointer being the FreeRTOS event group handle itself. Reading
    // this way neither waits nor clears, so the check cannot disturb what it looks at.
    return xEventGroupGetBits((EventGroupHandle_t)flag);
}

struct WaitCase {
    const char* name;
    uint32_t initial;
    uint32_t flags;
    uint32_t options;
    ToviWait timeout;
    uint32_t set_in_2;  // set by a higher-priority task 2 ticks into the wait (0: none)
    // Either the flag bits or one of the ToviFlagError values, since the wait returns both through
    // one number.
    uint32_t result;
    // The bits left in the object after the call, which shows whether the wait cleared what it
    // asked for.
    uint32_t after;
    uint32_t ticks;
};

class EventFlagWait : public testing::TestWithParam<WaitCase> {};

TEST_P(EventFlagWait, ReturnsTheBitsWhenTheConditionIsMet) {
    const WaitCase c = GetParam();
    sim_run_in_task([c] {
        ToviEventFlag* flag = tovi_event_flag_alloc();
        tovi_event_flag_set(flag, c.initial);
        if (c.set_in_2) {
            // Preempts the body at the spawn and starts its delay at once, so the bits arrive 2
            // ticks after the start read below.
            spawn("Setter", 20, [flag, c] {
                vTaskDelay(2);
                tovi_event_flag_set(flag, c.set_in_2);
            });
        }
        const TickType_t start = xTaskGetTickCount();
        // The result, the time and the remaining bits are checked separately, because a failed
        // wait must also leave the bits as they were.
        EXPECT_EQ(tovi_event_flag_wait(flag, c.flags, c.options, c.timeout), c.result);
        EXPECT_EQ(xTaskGetTickCount() - start, c.ticks);
        EXPECT_EQ(bits_of(flag), c.after);
    });
}

// With bits 0x5 and the request 0x6, Any is met by 0x4. The result is the full 0x5, and all
// requested bits are cleared, leaving 0x1. In AllCompletedLaterForever, 0x1 waits until 0x2 joins
// it, returns 0x3 and leaves 0. Bit 23 is the highest one usable, and the crash table below covers
// those above it.
INSTANTIATE_TEST_SUITE_P(
    EventFlag, EventFlagWait,
    testing::Values(
        WaitCase{"AllWithOneOfTwo0", 0x1, 0x3, ToviFlagWaitAll, 0, 0, ToviFlagErrorResource, 0x1, 0},
        WaitCase{"AllWithOneOfTwo3", 0x1, 0x3, ToviFlagWaitAll, 3, 0, ToviFlagErrorTimeout, 0x1, 3},
        WaitCase{"AllWithBoth", 0x3, 0x3, ToviFlagWaitAll, 0, 0, 0x3, 0x0, 0},
        WaitCase{"AllNoClear", 0x3, 0x3, ToviFlagWaitAll | ToviFlagNoClear, 0, 0, 0x3, 0x3, 0},
        WaitCase{"AnyReturnsEveryBitAndClearsTheWanted", 0x5, 0x6, ToviFlagWaitAny, 0, 0, 0x5, 0x1, 0},
        WaitCase{"AnyWithNone0", 0x1, 0x6, ToviFlagWaitAny, 0, 0, ToviFlagErrorResource, 0x1, 0},
        WaitCase{"AllCompletedLaterForever", 0x1, 0x3, ToviFlagWaitAll, ToviWaitForever, 0x2, 0x3, 0x0, 2},
        WaitCase{"Bit23", 0x800000, 0x800000, ToviFlagWaitAny, 0, 0, 0x800000, 0x0, 0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

struct ChangeCase {
    const char* name;
    bool set;  // else clear
    Ctx ctx;
    // Fills the timer queue first, so that a change made from an interrupt finds no room for its
    // request.
    bool timer_queue_full;
    uint32_t initial;
    uint32_t flags;
    // What the call itself returns. From an interrupt this can differ from the bits that are there
    // later, which the next field holds.
    uint32_t result;
    uint32_t after;  // once the timer task has run
};

class EventFlagChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(EventFlagChange, ReturnsAndChangesTheBits) {
    const ChangeCase c = GetParam();
    sim_run_in_task([c] {
        ToviEventFlag* flag = tovi_event_flag_alloc();
        tovi_event_flag_set(flag, c.initial);
        const uint32_t result = run_in<uint32_t>(c.ctx, [&] {
            // Filled inside the tested context, directly before the change. Filled earlier, the
            // queue could be emptied again by the timer task before the interrupt came.
            if (c.timer_queue_full) sim_timer_queue_fill();
            return c.set ? tovi_event_flag_set(flag, c.flags) : tovi_event_flag_clear(flag, c.flags);
        });
        EXPECT_EQ(result, c.result);
        vTaskDelay(1);  // the timer task serves its queue
        EXPECT_EQ(bits_of(flag), c.after);
    });
}

// A thread, masked or not, changes 0x1 to 0x5 at once and gets 0x5. An interrupt merely queues the
// change, so a set returns the request, 0x4, and the bits become 0x5 when the timer task runs. A
// clear returns the bits from before, 0x7. With a full queue both return the resource error and
// the bits stay unchanged.
INSTANTIATE_TEST_SUITE_P(
    EventFlag, EventFlagChange,
    testing::Values(ChangeCase{"SetThread", true, Ctx::Thread, false, 0x1, 0x4, 0x5, 0x5},
                    ChangeCase{"SetMasked", true, Ctx::Masked, false, 0x1, 0x4, 0x5, 0x5},
                    ChangeCase{"SetIsrReturnsTheRequest", true, Ctx::Isr, false, 0x1, 0x4, 0x4, 0x5},
                    ChangeCase{"SetIsrQueueFull", true, Ctx::Isr, true, 0x1, 0x4, ToviFlagErrorResource, 0x1},
                    ChangeCase{"ClearThreadReturnsBitsBefore", false, Ctx::Thread, false, 0x7, 0x2, 0x7, 0x5},
                    ChangeCase{"ClearIsrReturnsBitsBefore", false, Ctx::Isr, false, 0x7, 0x2, 0x7, 0x5},
                    ChangeCase{"ClearIsrQueueFull", false, Ctx::Isr, true, 0x7, 0x2, ToviFlagErrorResource,
                               0x7}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(EventFlag, SetFromThreadReturnsBitsAfterTheWokenWaiterClearedItsOwn) {
    sim_run_in_task([] {
        ToviEventFlag* flag = tovi_event_flag_alloc();
        uint32_t got = 0;
        // The waiter outranks the body and blocks before the set. Capturing locals by reference is
        // possible because the body outlives the wait.
        spawn("Waiter", 20, [&] { got = tovi_event_flag_wait(flag, 0x2, ToviFlagWaitAny, ToviWaitForever); });
        // Setting 0x3 wakes the waiter, which sees 0x3 and has its own 0x2 cleared. The set then
        // returns what is left, 0x1, so a caller must not expect to find the bits it just set.
        EXPECT_EQ(tovi_event_flag_set(flag, 0x3), 0x1u);
        EXPECT_EQ(got, 0x3u);
    });
}

TEST(EventFlag, SetFromAnInterruptWakesTheWaiterThroughTheTimerTask) {
    sim_run_in_task([] {
        ToviEventFlag* flag = tovi_event_flag_alloc();
        uint32_t got = 0;
        spawn("Waiter", 20, [&] { got = tovi_event_flag_wait(flag, 0x8, ToviFlagWaitAny, ToviWaitForever); });
        // Starts at 1 so that the 0 checked later must have been written inside the interrupt.
        uint32_t woken_in_isr = 1;
        run_in_isr([&] {
            EXPECT_EQ(tovi_event_flag_set(flag, 0x8), 0x8u);
            // Copied while still in the interrupt. Reading the result after the return would come
            // too late, as the waiter has run by then.
            woken_in_isr = got;
        });
        EXPECT_EQ(woken_in_isr, 0u) << "the set is deferred";
        EXPECT_EQ(got, 0x8u) << "the timer task and then the waiter ran at the interrupt's exit";
    });
}

// ---- Semaphore and mutex details ----

TEST(Semaphore, CountAndSpaceInEveryContext) {
    sim_run_in_task([] {
        struct {
            // Empty and full binary shapes, a partly filled one and an empty counting one. Reading
            // does not change the count, so one object serves all three contexts: 3 with 2 given
            // reads count 2 and space 1 each time.
            uint32_t max, initial;
        } shapes[] = {{1, 0}, {1, 1}, {3, 2}, {5, 0}};
        for (auto s : shapes) {
            ToviSemaphore* sem = tovi_semaphore_alloc(s.max, s.initial);
            for (Ctx ctx : {Ctx::Thread, Ctx::Isr, Ctx::Masked}) {
                EXPECT_EQ(run_in<uint32_t>(ctx, [&] { return tovi_semaphore_get_count(sem); }), s.initial)
                    << ctx_name(ctx) << " " << s.max << "/" << s.initial;
                EXPECT_EQ(run_in<uint32_t>(ctx, [&] { return tovi_semaphore_get_space(sem); }),
                          s.max - s.initial)
                    << ctx_name(ctx) << " " << s.max << "/" << s.initial;
            }
            tovi_semaphore_free(sem);
        }
    });
}

TEST(Semaphore, BinaryTakesOneReleaseOnly) {
    sim_run_in_task([] {
        ToviSemaphore* sem = tovi_semaphore_alloc(1, 0);
        EXPECT_EQ(tovi_semaphore_acquire(sem, 0), ToviStatusErrorResource);
        EXPECT_EQ(tovi_semaphore_release(sem), ToviStatusOk);
        // The token is already there and the maximum is 1, so the second release is refused. The
        // two acquires below confirm that just one token was stored.
        EXPECT_EQ(tovi_semaphore_release(sem), ToviStatusErrorResource);
        EXPECT_EQ(tovi_semaphore_acquire(sem, 0), ToviStatusOk);
        EXPECT_EQ(tovi_semaphore_acquire(sem, 0), ToviStatusErrorResource);
        tovi_semaphore_free(sem);
    });
}

TEST(Semaphore, ContractAnswersTheLevelsAnEventLoopAsks) {
    sim_run_in_task([] {
        const ToviEventLoopContract& contract = tovi_semaphore_event_loop_contract;
        ToviSemaphore* sem = tovi_semaphore_alloc(2, 1);
        EXPECT_NE(contract.get_link(sem), nullptr);
        // An event loop keeps its state in the link, so asking twice must give the same address.
        EXPECT_EQ(contract.get_link(sem), contract.get_link(sem));
        // In is true while there is a token to take, and Out while there is room to release one.
        // With 1 of 2 both hold, full turns Out off, and empty turns In off.
        EXPECT_TRUE(contract.get_level(sem, ToviEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(sem, ToviEventLoopEventOut));
        tovi_semaphore_release(sem);
        EXPECT_FALSE(contract.get_level(sem, ToviEventLoopEventOut));
        // The release above filled the semaphore, so it takes two acquires to empty it.
        tovi_semaphore_acquire(sem, 0);
        tovi_semaphore_acquire(sem, 0);
        EXPECT_FALSE(contract.get_level(sem, ToviEventLoopEventIn));
        tovi_semaphore_free(sem);
    });
}

TEST(Mutex, RecursiveNeedsAsManyReleasesAsAcquires) {
    sim_run_in_task([] {
        ToviMutex* mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
        // The owner is reported as the FreeRTOS task handle, cast to the thread id type.
        const ToviThreadId self = (ToviThreadId)xTaskGetCurrentTaskHandle();
        EXPECT_EQ(tovi_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(tovi_mutex_acquire(mutex, 0), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_acquire(mutex, 0), ToviStatusOk);
        // One of two acquires is undone. The owner must stay, and the mutex must still refuse
        // others, which the next steps check.
        EXPECT_EQ(tovi_mutex_release(mutex), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_get_owner(mutex), self);
        ToviStatus other = ToviStatusOk;
        // The other task preempts at the spawn and does not wait, so its answer is ready on the
        // next line. It starts as Ok, so a task that did not run would fail the check.
        spawn("Other", 20, [&] { other = tovi_mutex_acquire(mutex, 0); });
        EXPECT_EQ(other, ToviStatusErrorResource);
        ToviThreadId owner_in_isr = nullptr;
        // In an interrupt there is still an owner to report: the thread that holds the mutex, not
        // the interrupt.
        run_in_isr([&] { owner_in_isr = tovi_mutex_get_owner(mutex); });
        EXPECT_EQ(owner_in_isr, self);
        EXPECT_EQ(tovi_mutex_release(mutex), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_get_owner(mutex), nullptr);
        // One release too many is an error status and not a crash, and it comes after the owner
        // has already been cleared.
        EXPECT_EQ(tovi_mutex_release(mutex), ToviStatusErrorResource);
        tovi_mutex_free(mutex);
    });
}

// ---- A woken waiter frees the object at once ----
//
// The releasing side must not touch the object after the waiter can run: the waiter runs first (it
// has the higher priority) and frees the block, as a byte pipe's second side does. AddressSanitizer
// reports any access after the free.

enum class Freed { Mutex, Semaphore, EventFlag };

class WokenWaiterFrees : public testing::TestWithParam<Freed> {};

TEST_P(WokenWaiterFrees, TheReleasingSideLeavesTheFreedBlockAlone) {
    const Freed kind = GetParam();
    sim_run_in_task(
        [kind] {
            // The waiter writes to these locals by reference. It has finished before the body
            // ends, because it outranks the body and ends inside the release call.
            std::vector<std::string> order;
            ToviMutex* mutex = nullptr;
            ToviSemaphore* sem = nullptr;
            ToviEventFlag* flag = nullptr;
            switch (kind) {
                case Freed::Mutex:
                    mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
                    // The body must hold the mutex before the waiter is spawned. Otherwise the
                    // waiter would take it without blocking and free it before the body's release.
                    EXPECT_EQ(tovi_mutex_acquire(mutex, 0), ToviStatusOk);
                    break;
                case Freed::Semaphore:
                    sem = tovi_semaphore_alloc(1, 0);
                    break;
                case Freed::EventFlag:
                    flag = tovi_event_flag_alloc();
                    break;
            }
            spawn("Waiter", 20, [&] {
                switch (kind) {
                    case Freed::Mutex:
                        EXPECT_EQ(tovi_mutex_acquire(mutex, ToviWaitForever), ToviStatusOk);
                        // The waiter now owns the mutex and gives it back before freeing it, so
                        // the block is not freed while held.
                        EXPECT_EQ(tovi_mutex_release(mutex), ToviStatusOk);
                        tovi_mutex_free(mutex);
                        break;
                    case Freed::Semaphore:
                        EXPECT_EQ(tovi_semaphore_acquire(sem, ToviWaitForever), ToviStatusOk);
                        tovi_semaphore_free(sem);
                        break;
                    case Freed::EventFlag:  // the ToviApiLock pattern
                        EXPECT_EQ(tovi_event_flag_wait(flag, 1, ToviFlagWaitAny, ToviWaitForever), 1u);
                        tovi_event_flag_free(flag);
                        break;
                }
                order.push_back("freed");
            });
            switch (kind) {
                case Freed::Mutex:
                    // The object is gone when this call returns, so its status has to come from
                    // values that the release no longer needs to read from the block. The same
                    // holds for the two cases below.
                    EXPECT_EQ(tovi_mutex_release(mutex), ToviStatusOk);
                    break;
                case Freed::Semaphore:
                    EXPECT_EQ(tovi_semaphore_release(sem), ToviStatusOk);
                    break;
                case Freed::EventFlag:
                    // The waiter asked for bit 1 without the no-clear option, so none is left to
                    // report. The returned 0 must not be read from the freed group.
                    EXPECT_EQ(tovi_event_flag_set(flag, 1), 0u) << "the waiter took its bit";
                    break;
            }
            order.push_back("released");
            // "freed" first proves that the waiter really ran inside the release. In the other
            // order the test would pass without covering the access after the free.
            EXPECT_EQ(order, (std::vector<std::string>{"freed", "released"}));
        },
        SimTaskOptions{"Releaser", 10});
}

INSTANTIATE_TEST_SUITE_P(Primitives, WokenWaiterFrees,
                         testing::Values(Freed::Mutex, Freed::Semaphore, Freed::EventFlag),
                         [](const testing::TestParamInfo<Freed>& info) {
                             return info.param == Freed::Mutex       ? "Mutex"
                                    : info.param == Freed::Semaphore ? "Semaphore"
                                                                     : "EventFlag";
                         });

// ---- Crashes ----

struct CrashCase {
    const char* name;
    bool in_isr;
    void (*call)();
    // A pattern searched for in the child's stderr. It tells apart a failed check, a failed assert
    // and a fatal error, which all end with the same exit status.
    const char* message;
};

class PrimitiveCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(PrimitiveCrash, EndsInTheCrashPath) {
    // Static for the same reason as in the other death tests: the statement is a lambda that
    // captures nothing.
    static CrashCase c;
    c = GetParam();
    EXPECT_EXIT(sim_run_in_task([] {
                    log_init_to_stderr();
                    if (c.in_isr) {
                        run_in_isr(c.call);
                    } else {
                        c.call();
                    }
                }),
                ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), c.message);
}

constexpr const char* kCheck = "tovi_check failed";

// Type 2 is neither normal nor recursive. A semaphore needs a maximum of at least 1 and not below
// its initial count, so 1, 2 and 0, 0 both fail. Event groups reserve the top 8 of their 32 bits,
// so flags from bit 24 up are refused, and 0x1000001 shows that one such bit spoils a request that
// also holds a valid one.
INSTANTIATE_TEST_SUITE_P(
    Primitives, PrimitiveCrash,
    testing::Values(
        CrashCase{"MutexBadType", false, [] { tovi_mutex_alloc((ToviMutexType)2); }, "Fatal Error"},
        CrashCase{"MutexAllocInIsr", true, [] { tovi_mutex_alloc(ToviMutexTypeNormal); }, kCheck},
        CrashCase{"MutexAcquireNull", false, [] { tovi_mutex_acquire(nullptr, 0); }, kCheck},
        CrashCase{"MutexFreeNull", false, [] { tovi_mutex_free(nullptr); }, kCheck},
        CrashCase{"SemaphoreMaxBelowInitial", false, [] { tovi_semaphore_alloc(1, 2); }, kCheck},
        CrashCase{"SemaphoreMaxZero", false, [] { tovi_semaphore_alloc(0, 0); }, kCheck},
        CrashCase{"SemaphoreAllocInIsr", true, [] { tovi_semaphore_alloc(1, 0); }, kCheck},
        CrashCase{"SemaphoreSpaceNull", false, [] { tovi_semaphore_get_space(nullptr); },
                  "tovi_assert failed"},
        CrashCase{"SemaphoreContractBadEvent", false,
                  [] {
                      tovi_semaphore_event_loop_contract.get_level(tovi_semaphore_alloc(1, 0),
                                                                   ToviEventLoopEventMask);
                  },
                  "Fatal Error"},
        CrashCase{"FlagSetBit24", false, [] { tovi_event_flag_set(tovi_event_flag_alloc(), 0x1000000); },
                  kCheck},
        CrashCase{"FlagClearBit31", false,
                  [] { tovi_event_flag_clear(tovi_event_flag_alloc(), 0x80000000u); }, kCheck},
        CrashCase{"FlagWaitBit24", false,
                  [] { tovi_event_flag_wait(tovi_event_flag_alloc(), 0x1000001, ToviFlagWaitAny, 0); },
                  kCheck},
        CrashCase{"FlagAllocInIsr", true, [] { tovi_event_flag_alloc(); }, kCheck}),
    [](const testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

TEST(EventFlag, WaitInAnInterruptCrashes) {
    EXPECT_EXIT(sim_run_in_task([] {
                    log_init_to_stderr();
                    ToviEventFlag* flag = tovi_event_flag_alloc();
                    // The bit is already there and the timeout is 0, so the wait would succeed
                    // without blocking. It still crashes, which shows that the context alone
                    // decides.
                    tovi_event_flag_set(flag, 1);
                    run_in_isr([flag] { tovi_event_flag_wait(flag, 1, ToviFlagWaitAny, 0); });
                }),
                ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), kCheck);
}

}  // namespace
