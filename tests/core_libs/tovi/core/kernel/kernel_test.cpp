// Kernel services: context queries, the scheduler lock, delays and critical sections, from threads,
// interrupts, masked code and before the scheduler starts, in virtual time.
#include <tovi/core/kernel.h>
#include <tovi/core/semaphore.h>
#include <tovi_hal/tovi_hal_cortex.h>

#include "core_test_support.h"

using namespace core_test;
using testing::ExitedWithCode;

namespace {

// ---- Context queries ----

TEST(KernelContext, BeforeTheSchedulerStartsTheMaskIsIgnored) {
    EXPECT_FALSE(tovi_kernel_is_running());
    EXPECT_FALSE(tovi_kernel_is_irq_or_masked());
    // The mask is really set here, yet the answer stays false: before the start the scheduler
    // state outweighs PRIMASK. The next test shows the same mask counting once the scheduler has
    // started.
    run_masked([] { EXPECT_FALSE(tovi_kernel_is_irq_or_masked()); });
}

TEST(KernelContext, InterruptMaskAndLockAfterTheStart) {
    sim_run_in_task([] {
        EXPECT_TRUE(tovi_kernel_is_running());
        EXPECT_FALSE(tovi_kernel_is_irq_or_masked());
        EXPECT_FALSE(tovi_kernel_is_irq());
        // Masked thread code and an interrupt both answer true to the combined query. Only
        // tovi_kernel_is_irq tells them apart, so each case checks both functions.
        run_masked([] {
            EXPECT_TRUE(tovi_kernel_is_irq_or_masked());
            EXPECT_FALSE(tovi_kernel_is_irq());
        });
        run_in_isr([] {
            EXPECT_TRUE(tovi_kernel_is_irq_or_masked());
            EXPECT_TRUE(tovi_kernel_is_irq());
        });
        EXPECT_EQ(tovi_kernel_lock(), 0);
        // Running means able to switch tasks, not merely started: a locked scheduler answers false
        // here. The mask still counts in that state, unlike before the start.
        EXPECT_FALSE(tovi_kernel_is_running());
        run_masked([] { EXPECT_TRUE(tovi_kernel_is_irq_or_masked()) << "a locked scheduler has started"; });
        EXPECT_EQ(tovi_kernel_restore_lock(0), 0);
    });
}

// ---- Scheduler lock ----

TEST(KernelLock, NestedPairRestoresTheStateTheCallerSaw) {
    // Static, so that the lambdas of both tasks reach it without a capture. It is reset by hand
    // because a static keeps its value when the test is repeated in one process.
    static bool woke;
    woke = false;
    sim_run_in_task([] {
        // Priority 20 is above the test body, so the waker runs at the spawn and is already inside
        // its one-tick delay when the lock is taken.
        spawn("Waker", 20, [] {
            vTaskDelay(1);
            woke = true;
        });
        EXPECT_EQ(tovi_kernel_lock(), 0);
        // The lock returns the state before the call, 0 for unlocked and 1 for locked. Each caller
        // hands its own value back to the restore, so the inner pair passes 1 and the outer pair
        // 0.
        EXPECT_EQ(tovi_kernel_lock(), 1);
        tovi_delay_us(3000);  // the waker's tick passes while locked
        EXPECT_EQ(tovi_kernel_restore_lock(1), 1);
        EXPECT_FALSE(tovi_kernel_is_running()) << "the inner restore keeps the outer lock";
        // The waker has been due since the first of the three milliseconds. If the inner restore
        // had unlocked, it would have preempted the body and set the flag by now.
        EXPECT_FALSE(woke);
        EXPECT_EQ(tovi_kernel_restore_lock(0), 0);
        EXPECT_TRUE(tovi_kernel_is_running()) << "the outer restore unlocks for good";
        EXPECT_TRUE(woke) << "the task readied while locked ran at the unlock";
    });
}

TEST(KernelLock, RestoreOfALockedStateLocksARunningScheduler) {
    sim_run_in_task([] {
        // The restore sets the state it is given and needs no earlier lock call. It returns the
        // state now in force, hence 1.
        EXPECT_EQ(tovi_kernel_restore_lock(1), 1);
        EXPECT_FALSE(tovi_kernel_is_running());
        EXPECT_EQ(tovi_kernel_lock(), 1);
        // One restore to 0 is enough although the scheduler was locked by two calls: the interface
        // carries a state, not a depth that callers must count down.
        EXPECT_EQ(tovi_kernel_restore_lock(0), 0);
        EXPECT_TRUE(tovi_kernel_is_running());
    });
}

TEST(KernelLock, BadStateReportsAnErrorAndChangesNothing) {
    sim_run_in_task([] {
        // States other than 0 and 1 are refused with -1. The running check afterwards shows that
        // neither call locked the scheduler on its way to the error.
        EXPECT_EQ(tovi_kernel_restore_lock(2), -1);
        EXPECT_EQ(tovi_kernel_restore_lock(-1), -1);
        EXPECT_TRUE(tovi_kernel_is_running());
    });
}

TEST(KernelLock, BeforeTheSchedulerStartsReportsAnError) {
    EXPECT_EQ(tovi_kernel_lock(), -1);
    // Even 0, which asks for no lock at all, is an error before the start, so startup code cannot
    // use the pair as a harmless no-op.
    EXPECT_EQ(tovi_kernel_restore_lock(0), -1);
    EXPECT_EQ(tovi_kernel_restore_lock(1), -1);
}

// ---- Misuse from interrupts and masked code ----

struct MisuseCase {
    const char* name;
    bool in_isr;  // else masked thread code
    // A plain function pointer, so the calls in the table must be lambdas without captures.
    void (*call)();
};

class KernelMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(KernelMisuse, CrashesWithTovCheckFailed) {
    static MisuseCase c;
    c = GetParam();
    EXPECT_EXIT(sim_run_in_task([] {
                    // EXPECT_EXIT matches its pattern against the stderr of the child process, so
                    // the log has to go there before the misuse. Otherwise the exit status would
                    // fit but the message would be missing.
                    log_init_to_stderr();
                    if (c.in_isr) {
                        run_in_isr(c.call);
                    } else {
                        run_masked(c.call);
                    }
                }),
                ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
}

// The delay of 0 ticks crashes as well, so the context is checked whatever the amount.
// tovi_delay_ms is absent on purpose of contract: in these contexts it spins, which
// KernelDelaySpin covers.
INSTANTIATE_TEST_SUITE_P(
    Kernel, KernelMisuse,
    testing::Values(MisuseCase{"LockInIsr", true, [] { tovi_kernel_lock(); }},
                    MisuseCase{"LockMasked", false, [] { tovi_kernel_lock(); }},
                    MisuseCase{"RestoreInIsr", true, [] { tovi_kernel_restore_lock(0); }},
                    MisuseCase{"RestoreMasked", false, [] { tovi_kernel_restore_lock(1); }},
                    MisuseCase{"DelayTickInIsr", true, [] { tovi_delay_tick(0); }},
                    MisuseCase{"DelayTickMasked", false, [] { tovi_delay_tick(1); }}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

// ---- Delays ----

struct BlockCase {
    const char* name;
    bool milliseconds;  // tovi_delay_ms, else tovi_delay_tick
    uint32_t amount;
    uint32_t ticks;  // ticks the caller is blocked
};

class KernelDelay : public testing::TestWithParam<BlockCase> {};

TEST_P(KernelDelay, BlocksTheThread) {
    static BlockCase c;
    c = GetParam();
    sim_run_in_task([] {
        vTaskDelay(1);  // start right after a tick
        // Counting starts just after a tick edge, so the expected numbers are exact and do not
        // depend on how much of the current tick was already used.
        const TickType_t start = xTaskGetTickCount();
        if (c.milliseconds) {
            tovi_delay_ms(c.amount);
        } else {
            tovi_delay_tick(c.amount);
        }
        EXPECT_EQ(xTaskGetTickCount() - start, c.ticks);
    });
}

// A tick is one millisecond, yet the millisecond delay blocks one tick more than asked: 1 ms gives
// 2 ticks and 5 ms gives 6. The current, partly used tick therefore cannot shorten it. The tick
// delay adds nothing, so 5 stays 5.
INSTANTIATE_TEST_SUITE_P(Kernel, KernelDelay,
                         testing::Values(BlockCase{"Ms1", true, 1, 2}, BlockCase{"Ms5", true, 5, 6},
                                         BlockCase{"Tick1", false, 1, 1}, BlockCase{"Tick5", false, 5, 5}),
                         [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(KernelDelay, ZeroYieldsToAnEqualPriorityTask) {
    static bool other_ran;
    other_ran = false;
    sim_run_in_task(
        [] {
            // The peer has the same priority as the body, so the spawn does not preempt. It gets
            // the processor when the body gives it up in the delay.
            spawn("Peer", 16, [] { other_ran = true; });
            const TickType_t start = xTaskGetTickCount();
            tovi_delay_ms(0);
            EXPECT_TRUE(other_ran);
            // An unchanged tick shows that the delay of 0 yielded and did not block until the next
            // tick, which would also have let the peer run.
            EXPECT_EQ(xTaskGetTickCount(), start);
        },
        SimTaskOptions{"Yielder", 16});
}

TEST(KernelDelay, SpinsBeforeTheSchedulerStarts) {
    // There is no sim_run_in_task here, so the test selects virtual time and runs the early cortex
    // setup itself before it may delay.
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    tovi_hal_cortex_init_early();
    const uint64_t start = sim_time_now_ns();
    tovi_delay_ms(2);
    const uint64_t elapsed = sim_time_now_ns() - start;
    EXPECT_GE(elapsed, 2000000u);
    // 2 ms is 2 000 000 ns. The upper bound allows 5 percent for overhead and would catch a delay
    // rounded up by a whole millisecond.
    EXPECT_LT(elapsed, 2100000u);
}

// Where a thread cannot block, the delay spins: time passes, no tick reaches the kernel meanwhile
// in an interrupt, and no other task runs.
enum class SpinContext { Isr, Masked, Locked };

class KernelDelaySpin : public testing::TestWithParam<SpinContext> {};

TEST_P(KernelDelaySpin, SpinsForTheWholeTime) {
    static SpinContext context;
    static bool other_ran;
    context = GetParam();
    other_ran = false;
    sim_run_in_task([] {
        // This task becomes due after 1 ms, well inside the 3 ms delay, so a delay that blocked
        // instead of spinning would let it run.
        spawn("Other", 20, [] {
            vTaskDelay(1);
            other_ran = true;
        });
        const uint64_t start = sim_time_now_ns();
        auto delay = [] { tovi_delay_ms(3); };
        switch (context) {
            case SpinContext::Isr:
                run_in_isr(delay);
                break;
            case SpinContext::Masked:
                run_masked(delay);
                break;
            case SpinContext::Locked:
                EXPECT_EQ(tovi_kernel_lock(), 0);
                delay();
                // Checked before the restore, because the unlock lets the waiting task run at
                // once. The interrupt and masked cases check the elapsed time alone.
                EXPECT_FALSE(other_ran);
                tovi_kernel_restore_lock(0);
                break;
        }
        EXPECT_GE(sim_time_now_ns() - start, 3000000u);
    });
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelDelaySpin,
                         testing::Values(SpinContext::Isr, SpinContext::Masked, SpinContext::Locked));

// No scheduler runs in the child process, so the delay takes the spinning path. The setup is part
// of the death statement, and the log is sent to stderr before the delay so that the message can
// be matched.
TEST(KernelDelay, ASpinBeyondTheCycleRangeCrashesInsteadOfWrapping) {
    // 4 294 968 ms is 4 294 968 000 us: as a 32-bit product it would wrap to 704 us.
    EXPECT_EXIT(
        {
            sim_set_time_mode(SIM_TIME_VIRTUAL);
            tovi_hal_cortex_init_early();
            log_init_to_stderr();
            tovi_delay_ms(4294968u);
        },
        ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
}

// ---- Tick ----

TEST(KernelTick, WrapsAt32BitsAndReadsTheSameInAnInterrupt) {
    // Two ticks before the wrap. With a start of 0xFFFFFFFE, four ticks later the counter reads 2,
    // and the unsigned sum start + 4 wraps to the same value.
    sim_set_initial_tick(0xFFFFFFFEu);
    sim_run_in_task([] {
        const uint32_t start = tovi_get_tick();
        EXPECT_GE(start, 0xFFFFFFFEu);
        vTaskDelay(4);
        EXPECT_EQ(tovi_get_tick(), start + 4) << "wrapped";
        uint32_t in_isr = 0;
        run_in_isr([&] { in_isr = tovi_get_tick(); });
        EXPECT_EQ(in_isr, xTaskGetTickCount());
        EXPECT_EQ(tovi_kernel_get_tick_frequency(), 1000u);
        EXPECT_EQ(tovi_ms_to_ticks(250), 250u);
    });
}

// ---- Critical sections ----

TEST(KernelCritical, FromAnInterruptRaisesBasepriAndRestoresTheValueItFound) {
    sim_run_in_task([] {
        run_in_isr([] {
            // The found masks are none, a weaker one and the section's own value. A larger BASEPRI
            // masks fewer interrupts, so 0x20 has to be raised to 0x14, and the exit has to put
            // back 0x20 rather than 0.
            for (uint32_t found : {0x00u, 0x20u, 0x14u}) {
                __set_BASEPRI(found);
                __ToviCriticalInfo info = __tovi_critical_enter();
                EXPECT_TRUE(info.from_isr);
                EXPECT_EQ(__get_BASEPRI(), 0x14u);
                EXPECT_EQ(__get_PRIMASK(), 0u);
                // The nested section finds 0x14 and so restores 0x14. Its exit must not open the
                // outer section.
                __ToviCriticalInfo inner = __tovi_critical_enter();
                __tovi_critical_exit(inner);
                EXPECT_EQ(__get_BASEPRI(), 0x14u);
                __tovi_critical_exit(info);
                EXPECT_EQ(__get_BASEPRI(), found);
                EXPECT_EQ(__get_PRIMASK(), 0u);
            }
            // The last round leaves BASEPRI at 0x14, so it is cleared before the handler ends.
            __set_BASEPRI(0);
        });
    });
}

TEST(KernelCritical, InAThreadDefersInterruptsAndSwitchesToTheOutermostExit) {
    static std::vector<std::string> order;
    order.clear();
    sim_run_in_task([] {
        ToviSemaphore* go = tovi_semaphore_alloc(1, 0);
        spawn("Waiter", 20, [go] {
            EXPECT_EQ(tovi_semaphore_acquire(go, ToviWaitForever), ToviStatusOk);
            order.push_back("waiter");
        });
        __ToviCriticalInfo outer = __tovi_critical_enter();
        EXPECT_FALSE(outer.from_isr);
        EXPECT_TRUE(outer.kernel_running);
        sim_irq_inject(kTestLine, kTestLevel, [] { order.push_back("level 6"); });
        // Level 3 is more urgent than the section masks, so it runs at the injection, while level
        // 6 stays pending.
        sim_irq_inject(kTestLine + 1, 3, [] { order.push_back("level 3"); });
        __ToviCriticalInfo inner = __tovi_critical_enter();
        // This readies the waiter, which outranks the body. The switch has to wait for the
        // outermost exit, although the release itself succeeds inside the section.
        EXPECT_EQ(tovi_semaphore_release(go), ToviStatusOk);
        __tovi_critical_exit(inner);
        order.push_back("inner exit");
        __tovi_critical_exit(outer);
        order.push_back("outer exit");
        tovi_semaphore_free(go);
    });
    // Nothing stands between the inner and the outer exit except the test's own entry. At the
    // outer exit the pending interrupt goes first, then the waiter, and the body continues last.
    EXPECT_EQ(order, (std::vector<std::string>{"level 3", "inner exit", "level 6", "waiter", "outer exit"}));
}

TEST(KernelCritical, MasksInterruptsWhenTheSchedulerDoesNotRun) {
    __ToviCriticalInfo info = __tovi_critical_enter();
    EXPECT_FALSE(info.from_isr);
    EXPECT_FALSE(info.kernel_running);
    // With no running scheduler the section masks through PRIMASK, not BASEPRI. A locked scheduler
    // counts as not running, so the second half expects the same.
    EXPECT_EQ(__get_PRIMASK(), 1u);
    __tovi_critical_exit(info);
    EXPECT_EQ(__get_PRIMASK(), 0u);

    sim_run_in_task([] {
        EXPECT_EQ(tovi_kernel_lock(), 0);
        __ToviCriticalInfo locked = __tovi_critical_enter();
        EXPECT_FALSE(locked.kernel_running);
        EXPECT_EQ(__get_PRIMASK(), 1u);
        __tovi_critical_exit(locked);
        EXPECT_EQ(__get_PRIMASK(), 0u);
        tovi_kernel_restore_lock(0);
    });
}

}  // namespace
