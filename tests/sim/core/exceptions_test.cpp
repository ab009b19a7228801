// The exception engine as firmware sees it: IPSR, PRIMASK and BASEPRI masking by level, nesting,
// critical sections that defer interrupts and switches, the syscall level, level-held lines,
// fault escalation, unexpected interrupts, WFI and the halt.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "../kernel/kernel_test_util.h"
#include "chip_regs.h"
#include "cmsis_core.h"
#include "event_groups.h"
#include "semphr.h"
#include "sim_control.h"

using Strings = std::vector<std::string>;

// Runs inside a task, so IPSR reads 0 until a handler is entered. The checks build on each other:
// BASEPRI must hold 0x14 before the BASEPRI_MAX writes, and must be back at 0 before the injected
// line, which has priority byte 10 << 2 = 0x28 and would otherwise be held off.
TEST(CoreRegisters, IpsrPrimaskAndBasepriAsOnTheCore) {
    sim_run_in_task([] {
        EXPECT_EQ(__get_IPSR(), 0u);
        EXPECT_EQ(__get_PRIMASK(), 0u);
        __disable_irq();
        EXPECT_EQ(__get_PRIMASK(), 1u);
        __enable_irq();
        __set_BASEPRI(0x15);
        // The two low bits are dropped on the write: 0x15 & 0xFC = 0x14.
        EXPECT_EQ(__get_BASEPRI(), 0x14u) << "6 implemented bits";
        // A larger number is a weaker mask, so 0x40 is ignored while 0x14 is in force; 0x08 masks
        // more levels and is accepted.
        __set_BASEPRI_MAX(0x40);
        EXPECT_EQ(__get_BASEPRI(), 0x14u) << "BASEPRI_MAX only raises";
        __set_BASEPRI_MAX(0x08);
        EXPECT_EQ(__get_BASEPRI(), 0x08u);
        __set_BASEPRI(0);
        __DSB();
        __ISB();
        __DMB();
        // Static because the handler lambda captures nothing and can reach only variables with
        // static storage. The same holds for the shared variables in the tests below.
        static uint32_t seen = 0;
        sim_irq_inject(49, 10, [] { seen = __get_IPSR(); });
        // IPSR holds the exception number, which is the line number plus the 16 system exceptions:
        // 49 + 16 = 65.
        EXPECT_EQ(seen, 16u + 49u);
        EXPECT_EQ(__get_IPSR(), 0u);
    });
}

// One masking situation: the masks to set, the level of the line that is raised under them, and
// whether its handler runs before they are lifted. basepri is a raw priority byte, while level is
// the byte shifted right by two, so 0x14 corresponds to level 5.
struct MaskCase {
    const char* name;
    bool primask;
    uint32_t basepri;
    unsigned level;
    bool taken_while_masked;
};

class Masking : public testing::TestWithParam<MaskCase> {};

TEST_P(Masking, HoldsOffLevelsAsTheCoreDoes) {
    static MaskCase c;
    // Assigned separately from the declaration because a static initialiser would run for the
    // first parameter alone.
    c = GetParam();
    sim_run_in_task([] {
        // Initialised once per process, so each case counts on a process in which this lambda has
        // not run before.
        static bool taken = false;
        if (c.primask) __disable_irq();
        __set_BASEPRI(c.basepri);
        // The line is pended with the masks already set. If it is held off, the pending bit must
        // stay set, and lifting both masks below must then deliver it without a second request.
        sim_irq_inject(20, c.level, [] { taken = true; });
        EXPECT_EQ(taken, c.taken_while_masked);
        EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)20), c.taken_while_masked ? 0u : 1u);
        __set_BASEPRI(0);
        __enable_irq();
        EXPECT_TRUE(taken) << "taken once unmasked";
    });
}

// The cases sit on both sides of the boundary. BASEPRI holds off priority bytes equal to or above
// its value: with 0x14, level 5 (0x14) waits and level 4 (0x10) runs; with 0x40, level 16 (0x40)
// waits and level 15 (0x3C) runs. BASEPRI 0 masks nothing, and PRIMASK holds off even level 0.
INSTANTIATE_TEST_SUITE_P(Core, Masking,
                         testing::Values(MaskCase{"Unmasked", false, 0, 15, true},
                                         MaskCase{"PrimaskHoldsOffLevel0", true, 0, 0, false},
                                         MaskCase{"Basepri14HoldsOffLevel5", false, 0x14, 5, false},
                                         MaskCase{"Basepri14HoldsOffLevel15", false, 0x14, 15, false},
                                         MaskCase{"Basepri14LetsLevel4Through", false, 0x14, 4, true},
                                         MaskCase{"Basepri40LetsLevel15Through", false, 0x40, 15, true},
                                         MaskCase{"Basepri40HoldsOffLevel16", false, 0x40, 16, false}),
                         [](const testing::TestParamInfo<MaskCase>& i) { return i.param.name; });

TEST(Nesting, AMoreUrgentLinePreemptsAHandlerAndALessUrgentOneWaits) {
    sim_run_in_task([] {
        NVIC_SetPriority((IRQn_Type)31, 3);
        NVIC_EnableIRQ((IRQn_Type)31);
        NVIC_SetPriority((IRQn_Type)32, 12);
        NVIC_EnableIRQ((IRQn_Type)32);
        NVIC_SetPriority((IRQn_Type)33, 10);
        NVIC_EnableIRQ((IRQn_Type)33);
        sim_irq_set_handler(31, [] { note("urgent in " + std::to_string(__get_IPSR())); });
        sim_irq_set_handler(32, [] { note("lazy"); });
        sim_irq_set_handler(33, [] { note("equal"); });
        sim_irq_inject(30, 10, [] {
            note("start");
            NVIC_SetPendingIRQ((IRQn_Type)32);  // less urgent: after this handler
            NVIC_SetPendingIRQ((IRQn_Type)33);  // same level: after this handler
            NVIC_SetPendingIRQ((IRQn_Type)31);  // more urgent: at once
            // Reads 46 (30 + 16) again, which shows that IPSR was restored after the nested
            // handler, which saw 47.
            note("end in " + std::to_string(__get_IPSR()));
        });
    });
    EXPECT_EQ(events(), (Strings{"start", "urgent in 47", "end in 46", "equal", "lazy"}));
}

// Inside two nested critical sections an interrupt and a kernel call both make the high task
// ready. Neither the interrupt nor the task may run until the nesting count returns to zero, and
// then the interrupt goes first because the context switch is the less urgent of the two.
TEST(CriticalSection, DefersInterruptsAndTheSwitchToTheOutermostExit) {
    sim_run_in_task([] {
        static StaticSemaphore_t sb;
        static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sb);
        static TaskHandle_t high;
        // The handle is kept in a static so that the interrupt handler can notify the task.
        high = spawn("high", 20, [] {
            for (;;) {
                uint32_t v = 0;
                xTaskNotifyWaitIndexed(2, 0, ~0u, &v, portMAX_DELAY);
                note("high notified");
                // A timeout of 0 makes the order visible: had the task run before the interrupt
                // gave the semaphore, this take would fail and the note would be absent.
                if (xSemaphoreTake(s, 0) == pdPASS) note("high got semaphore");
            }
        });
        taskENTER_CRITICAL();
        taskENTER_CRITICAL();
        EXPECT_EQ(__get_BASEPRI(), (uint32_t)configMAX_SYSCALL_INTERRUPT_PRIORITY);
        // Level 6 is covered by the critical section's mask, so the line stays pending until the
        // outer exit. Its notification sets a bit that the call further down has already set, so
        // the two merge and the task reports being notified once.
        sim_irq_inject(40, 6, [] {
            note("isr");
            BaseType_t w = pdFALSE;
            xSemaphoreGiveFromISR(s, &w);
            xTaskNotifyIndexedFromISR(high, 2, 1, eSetBits, &w);
            portYIELD_FROM_ISR(w);
        });
        // Level 4 is more urgent than the mask and runs at once, even inside the critical section.
        // Such a handler must stay away from kernel calls.
        sim_irq_inject(41, 4, [] { note("above the mask"); });
        xTaskNotifyIndexed(high, 2, 1, eSetBits);  // kernel calls work inside
        static StaticEventGroup_t gb;
        EventGroupHandle_t g = xEventGroupCreateStatic(&gb);
        // Setting bits returns the value after the change, clearing returns the value before it,
        // hence 0x3 from both calls.
        EXPECT_EQ(xEventGroupSetBits(g, 0x3), 0x3u);
        EXPECT_EQ(xEventGroupClearBits(g, 0x1), 0x3u);
        note("inner exit");
        taskEXIT_CRITICAL();
        note("outer exit");
        taskEXIT_CRITICAL();
        note("done");
    });
    EXPECT_EQ(events(), (Strings{"above the mask", "inner exit", "outer exit", "isr", "high notified",
                                 "high got semaphore", "done"}));
}

TEST(CriticalSection, FromIsrFormNestsBySavingTheMask) {
    sim_run_in_task([] {
        sim_irq_inject(42, 8, [] {
            UBaseType_t a = taskENTER_CRITICAL_FROM_ISR();
            UBaseType_t b = taskENTER_CRITICAL_FROM_ISR();
            static bool ran = false;
            sim_irq_inject(43, 6, [] { ran = true; });
            EXPECT_FALSE(ran);
            taskEXIT_CRITICAL_FROM_ISR(b);
            EXPECT_FALSE(ran);
            taskEXIT_CRITICAL_FROM_ISR(a);
            EXPECT_TRUE(ran) << "more urgent than the running handler";
            EXPECT_EQ(a, 0u);
            EXPECT_EQ(b, (UBaseType_t)configMAX_SYSCALL_INTERRUPT_PRIORITY);
        });
    });
}

// Level 4 lies above the syscall mask, so the kernel's priority check must assert in the FromISR
// call. EXPECT_EXIT runs the statement in a child process, so the halt ends that child and not the
// test run.
TEST(SyscallLevel, AnInterruptAboveTheMaskMustNotCallTheKernel) {
    EXPECT_EXIT(sim_run_in_task([] {
                    static StaticSemaphore_t sb;
                    static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sb);
                    sim_irq_inject(44, 4, [] {
                        BaseType_t w;
                        xSemaphoreGiveFromISR(s, &w);
                    });
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "FreeRTOS Assert");
}

// The handler leaves the woken flag unused and requests no switch, so the high task becomes ready
// but the interrupted task carries on. The tick is then what brings the switch.
TEST(YieldFromIsr, WithoutItTheWokenTaskWaitsForTheNextTick) {
    sim_run_in_task([] {
        static StaticSemaphore_t sb;
        static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sb);
        static TickType_t woke_at = 0;
        spawn("high", 20, [] {
            xSemaphoreTake(s, portMAX_DELAY);
            woke_at = xTaskGetTickCount();
        });
        TickType_t t0 = xTaskGetTickCount();
        sim_irq_inject(45, 6, [] {
            BaseType_t w = pdFALSE;
            xSemaphoreGiveFromISR(s, &w);
        });
        EXPECT_EQ(woke_at, 0u) << "no switch at the handler's exit";
        // Two milliseconds cover at least one tick boundary. The task must read t0 + 1, not t0 +
        // 2, because it is switched in at the first tick, in the middle of this call.
        sim_advance_time_ns(2000000);
        EXPECT_EQ(woke_at, t0 + 1) << "the next tick switches";
    });
}

// The handler runs again after each return while the line is high, and lowers the line itself on
// its third run; without that it would be re-entered without end.
TEST(Lines, AHeldLinePendsAgainUntilReleased) {
    sim_run_in_task([] {
        static int runs = 0;
        sim_irq_set_handler(50, [] {
            if (++runs == 3) sim_nvic_set_level(50, 0);
        });
        NVIC_SetPriority((IRQn_Type)50, 8);
        NVIC_EnableIRQ((IRQn_Type)50);
        sim_nvic_set_level(50, 1);
        sim_cpu_preempt_point();
        EXPECT_EQ(runs, 3);
        // clearing the pending bit of a held line pends it again
        NVIC_DisableIRQ((IRQn_Type)50);
        // The line is disabled here, so raising its level sets the pending bit without running the
        // handler, and the bit can be examined. A clear has a lasting effect only after the level
        // has dropped.
        sim_nvic_set_level(50, 1);
        NVIC_ClearPendingIRQ((IRQn_Type)50);
        EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)50), 1u);
        sim_nvic_set_level(50, 0);
        NVIC_ClearPendingIRQ((IRQn_Type)50);
        EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)50), 0u);
    });
}

// Pending and enabling are independent: the request is remembered while the line is disabled, and
// NVIC_EnableIRQ delivers it before the next statement.
TEST(Lines, ADisabledLineStaysPending) {
    sim_run_in_task([] {
        static bool ran = false;
        sim_irq_set_handler(51, [] { ran = true; });
        NVIC_SetPriority((IRQn_Type)51, 8);
        sim_irq_pend(51);
        EXPECT_FALSE(ran);
        EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)51), 1u);
        NVIC_EnableIRQ((IRQn_Type)51);
        EXPECT_TRUE(ran);
    });
}

// The wait is a loop because each tick interrupt also ends a WFI, and several fall within the 5
// ms. The upper bound allows 0.1 ms for the wake-up.
TEST(Wfi, SleepsUntilAnInterruptIsTaken) {
    sim_run_in_task([] {
        static bool ran = false;
        sim_irq_set_handler(52, [] { ran = true; });
        NVIC_SetPriority((IRQn_Type)52, 8);
        NVIC_EnableIRQ((IRQn_Type)52);
        uint64_t t0 = sim_time_now_ns();
        sim_irq_schedule(52, 5000000);
        while (!ran) __WFI();
        EXPECT_GE(sim_time_now_ns() - t0, 5000000u);
        EXPECT_LT(sim_time_now_ns() - t0, 5100000u);
    });
}

TEST(Wfi, WithInterruptsDisabledWakesOnAPendingLineWithoutTakingIt) {
    sim_run_in_task([] {
        static int ran = 0;
        sim_irq_set_handler(52, [] { ran++; });
        NVIC_SetPriority((IRQn_Type)52, 2);
        NVIC_EnableIRQ((IRQn_Type)52);
        uint64_t t0 = sim_time_now_ns();
        sim_irq_schedule(52, 5000000);
        // BASEPRI still counts for the wake-up: the tick (lowest priority) stays asleep.
        __set_BASEPRI(0x14);
        __disable_irq();
        __WFI();
        EXPECT_GE(sim_time_now_ns() - t0, 5000000u);
        EXPECT_LT(sim_time_now_ns() - t0, 5100000u);
        EXPECT_EQ(ran, 0);
        EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)52), 1u);
        // The wake-up left the request pending, so lifting PRIMASK takes it here, exactly once.
        __enable_irq();
        EXPECT_EQ(ran, 1);
        __set_BASEPRI(0);
    });
}

// Covers the request that arrives between disabling interrupts and sleeping: WFI must see the
// pending bit and return within 1 us, or the wake-up would be lost.
TEST(Wfi, WithInterruptsDisabledReturnsAtOnceWhenALineIsAlreadyPending) {
    sim_run_in_task([] {
        static int ran = 0;
        sim_irq_set_handler(52, [] { ran++; });
        NVIC_SetPriority((IRQn_Type)52, 2);
        NVIC_EnableIRQ((IRQn_Type)52);
        __disable_irq();
        NVIC_SetPendingIRQ((IRQn_Type)52);
        uint64_t t0 = sim_time_now_ns();
        __WFI();
        EXPECT_LT(sim_time_now_ns() - t0, 1000u);
        EXPECT_EQ(ran, 0);
        __enable_irq();
        EXPECT_EQ(ran, 1);
    });
}

// stderr is made fully buffered in the child, so the message reaches the parent only if the halt
// flushes stdio before ending the process. The buffer is static because the stream still uses it
// at that point.
TEST(Halt, EndsTheProcessFlushed) {
    EXPECT_EXIT(
        {
            static char buf[256];
            setvbuf(stderr, buf, _IOFBF, sizeof buf);
            sim_run_in_task([] {
                fprintf(stderr, "last words before the halt");
                __disable_irq();
                sim_core_halt();
            });
        },
        testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "last words before the halt");
}

TEST(Halt, AlsoBeforeTheSchedulerAndInAHandler) {
    EXPECT_EXIT(sim_core_halt(), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "");
    EXPECT_EXIT(sim_run_in_task([] {
                    sim_irq_inject(53, 3, [] {
                        fprintf(stderr, "in handler %u", (unsigned)__get_IPSR());
                        sim_core_halt();
                    });
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "in handler 69");
}

// C_DEBUGEN is bit 0, so the masked value can be compared with 1 directly. The flag is set back to
// 0 before the breakpoint, so SIGTRAP is checked for the detached state.
TEST(Debugger, DhcsrReadsDetachedUnlessSetAndBkptStops) {
    EXPECT_EQ(CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk, 0u);
    sim_core_set_debugger_attached(1);
    EXPECT_EQ(CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk, 1u);
    sim_core_set_debugger_attached(0);
    EXPECT_EXIT(__BKPT(0), testing::KilledBySignal(SIGTRAP), "");
}

// One fault: the exception number to pend, the enable bits to put in SHCSR first, and a regular
// expression for the message, which is why its parentheses are escaped.
struct FaultCase {
    const char* name;
    unsigned exception;
    uint32_t shcsr;
    const char* reported;
};
class Faults : public testing::TestWithParam<FaultCase> {};

// Both the SHCSR write and the fault happen in the death test's child, so neither changes the
// parent's state.
TEST_P(Faults, ADisabledConfigurableFaultEscalatesToHardFault) {
    static FaultCase c;
    c = GetParam();
    EXPECT_DEATH(
        {
            SCB->SHCSR = c.shcsr;
            sim_exception_pend(c.exception);
        },
        c.reported);
}
// MemManage (4) is reported as itself when enabled and as HardFault (3) when not.
// UsageFaultDisabled sets the MemManage enable bit to show that another fault's enable does not
// prevent the escalation.
INSTANTIATE_TEST_SUITE_P(Core, Faults,
                         testing::Values(FaultCase{"MemManageDisabled", 4, 0, "exception 3 \\(HardFault\\)"},
                                         FaultCase{"MemManageEnabled", 4, SCB_SHCSR_MEMFAULTENA_Msk,
                                                   "exception 4 \\(MemManage\\)"},
                                         FaultCase{"BusFaultEnabled", 5, SCB_SHCSR_BUSFAULTENA_Msk,
                                                   "exception 5 \\(BusFault\\)"},
                                         FaultCase{"UsageFaultDisabled", 6, SCB_SHCSR_MEMFAULTENA_Msk,
                                                   "exception 3 \\(HardFault\\)"}),
                         [](const testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

// Firmware code runs on the thread that holds the CPU only: a host thread that reaches a
// preemption point (an intrinsic, a kernel call, a register access) or unmasks interrupts while a
// task holds the CPU is stopped with a message saying so.
struct OffCpuCase {
    const char* name;
    // A plain function pointer, which the lambdas in the list below convert to because they
    // capture nothing.
    void (*enter)();
};
class OffCpu : public testing::TestWithParam<OffCpuCase> {};

TEST_P(OffCpu, AHostThreadWithoutTheCpuIsStopped) {
    // The threadsafe style re-executes the test binary for the child instead of continuing from a
    // bare fork, which matters here because the statement uses several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static void (*enter)();
    enter = GetParam().enter;
    EXPECT_DEATH(sim_run_in_task([] {
                     std::thread outside([] { enter(); });
                     // join() blocks the host thread without going through the kernel, so the task
                     // still holds the simulated CPU while the outside thread tries to enter.
                     outside.join();
                 }),
                 "from a host thread that does not hold the simulated CPU");
}
INSTANTIATE_TEST_SUITE_P(Core, OffCpu,
                         testing::Values(OffCpuCase{"Intrinsic", [] { __NOP(); }},
                                         OffCpuCase{"KernelCall", [] { (void)xTaskGetTickCount(); }},
                                         OffCpuCase{"RegisterRead", [] { (void)reg_read32(0xE000ED00u); }},
                                         OffCpuCase{"EnableIrq", [] { __enable_irq(); }}),
                         [](const testing::TestParamInfo<OffCpuCase>& i) { return i.param.name; });

TEST(VectorTable, AnInterruptWithoutAHandlerIsReportedClearly) {
    EXPECT_DEATH(
        {
            NVIC_EnableIRQ((IRQn_Type)74);
            NVIC_SetPendingIRQ((IRQn_Type)74);
        },
        "unexpected IRQ 74 \\(exception 90\\)");
}
