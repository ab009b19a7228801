// Interrupt priorities, the run-time slots and their dispatch on the simulated NVIC.
#include <gtest/gtest.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <sim_control.h>
#include <sim_core.h>

#include <tovi/core/check.h>

#include "hal_test_support.h"
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_interrupt.h>
#include <tovi_hal/tovi_hal_interrupt_time.h>

namespace {

// Drives the HAL's run-time interrupt slots on a simulated NVIC. A test installs a handler, pends
// the line with sim_nvic_pend and lets it run at sim_cpu_preempt_point; the handler leaves what it
// saw in a Record that the test then checks. Priorities and enable bits are read back from the
// registers. Installing over an occupied slot crashes, so the fixture empties all slots after each
// test. Crash cases run through EXPECT_EXIT in a child process, which leaves the slots of the test
// process as they were.
constexpr uint32_t kQeiLine = 49;

uint32_t priority_byte(uint32_t line) {
    return reg_read8(0xE000E400u + line);
}

struct Record {
    int calls = 0;
    uint32_t ipsr = 0;
    void* context = nullptr;
    uint32_t cycles_inside = 0;
};

// The context must point to a live Record. Simulated time is moved on inside the handler, so that
// the cycle counter advances between the two reads and the time accounting has something to
// measure.
void recording_isr(void* context) {
    Record* r = static_cast<Record*>(context);
    const uint32_t start = DWT->CYCCNT;
    r->calls++;
    r->ipsr = __get_IPSR();
    r->context = context;
    sim_advance_time_ns(10000);  // 10 us: 1800 cycles at 180 MHz
    r->cycles_inside = DWT->CYCCNT - start;
}

void noop_isr(void*) {}

class Interrupt : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        tovi_hal_cortex_init_early();
    }
    // Runs after the test body has ended, when a Record local to it is gone, so no slot may keep
    // its address. Removing an empty slot is allowed, so the loop need not know which slots the
    // test used.
    void TearDown() override {
        for (int i = 0; i < ToviHalInterruptIdMax; i++) {
            tovi_hal_interrupt_set_isr((ToviHalInterruptId)i, nullptr, nullptr);
        }
    }
};

// The level is 10 - priority and sits in the upper six bits of the byte, which makes the byte four
// times the level. Normal gives level 10 and byte 40, Lowest gives level 13 and byte 52, KamiSama
// gives level 4 and byte 16.
TEST_F(Interrupt, PriorityBecomesTheLineByteOfLevelTenMinusPriority) {
    struct Case {
        ToviHalInterruptPriority priority;
        uint32_t byte;
    };
    const Case cases[] = {
        {ToviHalInterruptPriorityLowest, 52},  {ToviHalInterruptPriorityLower, 48},
        {ToviHalInterruptPriorityLow, 44},     {ToviHalInterruptPriorityNormal, 40},
        {ToviHalInterruptPriorityHigh, 36},    {ToviHalInterruptPriorityHigher, 32},
        {ToviHalInterruptPriorityHighest, 28}, {ToviHalInterruptPriorityKamiSama, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.priority);
        tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdQEI, c.priority, noop_isr, nullptr);
        EXPECT_EQ(priority_byte(kQeiLine), c.byte);
        EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)kQeiLine), 1u);
        // The slot must be emptied in each round, or the install of the next round would crash on
        // an occupied slot. Removal also has to disable the line.
        tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdQEI, c.priority, nullptr, nullptr);
        EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)kQeiLine), 0u);
    }
    // The call without a priority argument must give the same byte as Normal, 40.
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, noop_isr, nullptr);
    EXPECT_EQ(priority_byte(kQeiLine), 40u);
}

TEST_F(Interrupt, LevelIsEncodedUnderTheGroupingInForceAtTheCall) {
    // The grouping is a core-wide register, so it is saved here and put back before the second
    // half of the test.
    const uint32_t saved = NVIC_GetPriorityGrouping();
    // Grouping 5 leaves 2 preemption bits above 4 sub-priority bits: level 10 keeps only its low two
    // bits (2), in bits 7..6 of the byte.
    NVIC_SetPriorityGrouping(5);
    tovi_hal_interrupt_set_level((IRQn_Type)kQeiLine, 10);
    // Level 10 is binary 1010; its low two bits are 10, and 2 shifted left by 6 is 0x80.
    EXPECT_EQ(priority_byte(kQeiLine), 0x80u);
    NVIC_SetPriorityGrouping(saved);
    // The same level gives 10 * 4 = 40 under the restored grouping, so the encoding is worked out
    // anew at each call.
    tovi_hal_interrupt_set_level((IRQn_Type)kQeiLine, 10);
    EXPECT_EQ(priority_byte(kQeiLine), 40u);
}

// SVCall's byte is at 0xE000ED1F and PendSV's at 0xE000ED22. 0x3C is 60, or level 15 times 4,
// which is numerically above the 52 of the lowest slot priority and so less urgent than any slot.
TEST_F(Interrupt, InitSetsSvcallMostUrgentAndPendsvLeastUrgent) {
    tovi_hal_interrupt_init();
    EXPECT_EQ(reg_read8(0xE000ED1F), 0x00u);
    EXPECT_EQ(reg_read8(0xE000ED22), 0x3Cu);
    EXPECT_NE(hal_test_log().find(hal_test_init_ok_line("ToviHalInterrupt")), std::string::npos);
}

// The first removal meets an empty slot. The install after the second removal succeeds only if
// that removal really freed the slot, since an occupied one would crash.
TEST_F(Interrupt, RemoveThenInstallWorksAndRemovingAnEmptySlotIsAllowed) {
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdTimer2, nullptr, nullptr);
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdTimer2, noop_isr, nullptr);
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdTimer2, nullptr, nullptr);
    Record r;
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdTimer2, recording_isr, &r);
    sim_nvic_pend(4);
    sim_cpu_preempt_point();
    EXPECT_EQ(r.calls, 1);
}

TEST_F(Interrupt, EachSlotDispatchesItsLineWithItsContextInHandlerMode) {
    const uint32_t lines[ToviHalInterruptIdMax] = {2, 3, 4, 5, 49};
    for (int id = 0; id < ToviHalInterruptIdMax; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ((uint32_t)tovi_hal_interrupt_irqn[id], lines[id]);
        Record r;
        tovi_hal_interrupt_set_isr((ToviHalInterruptId)id, recording_isr, &r);
        sim_nvic_pend(lines[id]);
        sim_cpu_preempt_point();
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.ipsr, 16u + lines[id]);
        EXPECT_EQ(r.context, &r);
        EXPECT_EQ(__get_IPSR(), 0u);
    }
}

TEST_F(Interrupt, InstallDropsAnInterruptThatWasPendingBefore) {
    // Pended while the slot is empty. If the install enabled the line without first clearing this,
    // the handler would run at the preempt point and calls would be 1.
    NVIC_SetPendingIRQ((IRQn_Type)kQeiLine);
    Record r;
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, recording_isr, &r);
    sim_cpu_preempt_point();
    EXPECT_EQ(r.calls, 0);
}

TEST_F(Interrupt, RemovedSlotNoLongerFires) {
    Record r;
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, recording_isr, &r);
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, nullptr, nullptr);
    sim_nvic_pend(kQeiLine);
    sim_cpu_preempt_point();
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)kQeiLine), 1u);  // held pending while disabled
    // Cleared by hand so that the pending bit does not outlive this test.
    NVIC_ClearPendingIRQ((IRQn_Type)kQeiLine);
}

TEST_F(Interrupt, DispatchAddsTheCyclesSpentInTheHandlerToTheTotal) {
    Record r;
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, recording_isr, &r);
    // The total keeps running across tests, so only the difference counts; unsigned subtraction
    // keeps it right even if the counter wraps in between.
    const uint32_t before = tovi_hal_interrupt_get_time_in_isr_total();
    sim_nvic_pend(kQeiLine);
    sim_cpu_preempt_point();
    ASSERT_EQ(r.calls, 1);
    const uint32_t added = tovi_hal_interrupt_get_time_in_isr_total() - before;
    // One 100000th of a second is the 10 us the handler lets pass, expressed in cycles of the
    // current clock.
    EXPECT_GE(r.cycles_inside, SystemCoreClock / 100000u);
    EXPECT_GE(added, r.cycles_inside);
    // Only the handler and the two counter reads around it.
    EXPECT_LT(added, r.cycles_inside + 100u);
}

using InterruptDeathTest = Interrupt;

// The accepted priorities, worked back from their bytes, are -3 to 3 and 6. So 4 and 5 fall in the
// gap, while 7 and -4 lie just outside. Every case must end in a failed check with the halt exit
// status.
TEST_F(InterruptDeathTest, BadArgumentsAndInstallingOverAHandlerCrash) {
    struct Case {
        const char* what;
        void (*run)();
    };
    const Case cases[] = {
        {"priority 4",
         [] {
             tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdQEI, (ToviHalInterruptPriority)4, noop_isr,
                                           nullptr);
         }},
        {"priority 5",
         [] {
             tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdQEI, (ToviHalInterruptPriority)5, noop_isr,
                                           nullptr);
         }},
        {"priority 7",
         [] {
             tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdQEI, (ToviHalInterruptPriority)7, noop_isr,
                                           nullptr);
         }},
        {"priority -4",
         [] {
             tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdQEI, (ToviHalInterruptPriority)-4, noop_isr,
                                           nullptr);
         }},
        {"bad priority when removing",
         [] {
             // The priority is checked even when there is no handler to install, so a removal
             // cannot slip a bad value through.
             tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdQEI, (ToviHalInterruptPriority)4, nullptr,
                                           nullptr);
         }},
        {"index 5", [] { tovi_hal_interrupt_set_isr((ToviHalInterruptId)5, noop_isr, nullptr); }},
        {"install twice",
         [] {
             tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, noop_isr, nullptr);
             tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, noop_isr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs in its own child process, so the handler that "install twice" puts in
        // first is not there for anything that follows.
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
    }
}

// An empty slot's line is normally disabled, so the test enables it by hand to reach the
// dispatcher with no handler. The crash text must carry the line's name, and the brackets are
// escaped because the expected text is a regular expression.
TEST_F(InterruptDeathTest, EmptySlotThatFiresCrashesInItsHandler) {
    EXPECT_EXIT(
        {
            NVIC_EnableIRQ((IRQn_Type)kQeiLine);
            sim_nvic_pend(kQeiLine);
            sim_cpu_preempt_point();
        },
        testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "\\[ISR QEI\\] tovi_check failed");
}

TEST_F(InterruptDeathTest, CrashInASlotHandlerNamesTheLine) {
    EXPECT_EXIT(
        {
            tovi_hal_interrupt_set_isr(
                ToviHalInterruptIdTimer0, [](void*) { tovi_crash("timer fault"); }, nullptr);
            sim_nvic_pend(2);
            sim_cpu_preempt_point();
        },
        testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "\\[ISR TIMER0\\] timer fault");
}

}  // namespace
