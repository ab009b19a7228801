// The core's registers through the register layer: NVIC, priority bytes and grouping, AIRCR,
// SysTick, the DWT cycle counter and the fault status registers.
#include <gtest/gtest.h>

#include "chip_regs.h"
#include "cmsis_core.h"
#include "sim_control.h"
#include "sim_core.h"

TEST(Nvic, EnablePendingAndPriorityRegisters) {
    NVIC_EnableIRQ((IRQn_Type)33);
    NVIC_EnableIRQ((IRQn_Type)2);
    EXPECT_EQ(NVIC->ISER[1], 1u << 1);
    EXPECT_EQ(NVIC->ISER[0], 1u << 2);
    EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)33), 1u);
    // Writing a one to ICER disables that line; zeros leave the others as they are, so no
    // read-modify-write is needed.
    NVIC->ICER[1] = 1u << 1;
    EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)33), 0u);
    NVIC->ISPR[2] = 1u << 10;  // line 74, disabled: stays pending
    EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)74), 1u);
    NVIC_ClearPendingIRQ((IRQn_Type)74);
    EXPECT_EQ(NVIC->ISPR[2], 0u);
    NVIC->IP[49] = 0x2B;
    EXPECT_EQ(NVIC->IP[49], 0x28u) << "the two low bits are not implemented";
    NVIC_SetPriority((IRQn_Type)49, 10);
    // NVIC_SetPriority takes a level and stores it in the upper six bits: 10 << 2 = 40.
    EXPECT_EQ(reg_read8(0xE000E400 + 49), 40u);
    EXPECT_EQ(NVIC_GetPriority((IRQn_Type)49), 10u);
    reg_write32(0xE000E400 + 48, 0x14283C50u);  // four lines at once
    EXPECT_EQ(reg_read8(0xE000E400 + 50), 0x28u);
    EXPECT_EQ(reg_read32(0xE000E400 + 48), 0x14283C50u);
}

// The priority byte of system exception n is SHP[n - 4], so SVCall (11), PendSV (14) and SysTick
// (15) are at 7, 10 and 11. These bytes also drop their two low bits, turning 0xFF into 0xFC.
TEST(Nvic, SystemExceptionPriorityBytes) {
    reg_write8(0xE000ED1F, 0);     // SVCall
    reg_write8(0xE000ED22, 0x3C);  // PendSV level 15
    reg_write8(0xE000ED23, 0xFF);  // SysTick
    EXPECT_EQ(SCB->SHP[7], 0u);
    EXPECT_EQ(SCB->SHP[10], 0x3Cu);
    EXPECT_EQ(SCB->SHP[11], 0xFCu);
    NVIC_SetPriority(SysTick_IRQn, 15);
    EXPECT_EQ(reg_read8(0xE000ED23), 0x3Cu);
    EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
}

struct EncodeCase {
    // encoded is the level before the shift into the register byte, so it ranges from 0 to 63.
    uint32_t group, preempt, sub, encoded;
};
class EncodePriority : public testing::TestWithParam<EncodeCase> {};

// ARM's definition with 6 priority bits: PRIGROUP g leaves min(6, 7 - g) preemption bits.
TEST_P(EncodePriority, FollowsTheGroupingWith6Bits) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(NVIC_EncodePriority(c.group, c.preempt, c.sub), c.encoded);
    uint32_t p, s;
    NVIC_DecodePriority(c.encoded, c.group, &p, &s);
    // Compares by encoding again, since decoding returns the fields already cut to their widths:
    // for group 5, 19 decodes to 1 and 3, not to the original 5 and 3.
    EXPECT_EQ(NVIC_EncodePriority(c.group, p, s), c.encoded);
}
// Group 4 leaves 3 preemption and 3 sub bits: 5 << 3 | 3 = 43. Group 5 leaves 2 and 4, so 5 is cut
// to 1: 1 << 4 | 3 = 19. Group 7 has no preemption bits, and 64 does not fit in six bits and
// becomes 0.
INSTANTIATE_TEST_SUITE_P(Nvic, EncodePriority,
                         testing::Values(EncodeCase{0, 10, 0, 10}, EncodeCase{0, 5, 3, 5},
                                         EncodeCase{1, 5, 3, 5}, EncodeCase{2, 5, 3, 11},
                                         EncodeCase{3, 5, 3, 23}, EncodeCase{4, 5, 3, 43},
                                         EncodeCase{5, 5, 3, 19}, EncodeCase{6, 5, 3, 35},
                                         EncodeCase{7, 5, 3, 3}, EncodeCase{0, 63, 0, 63},
                                         EncodeCase{0, 64, 0, 0}));

// The upper half reads as 0xFA05, but a write must carry 0x05FA there, so writing back a value
// just read is ignored too.
TEST(Aircr, PriorityGroupingNeedsTheKey) {
    EXPECT_EQ(SCB->AIRCR >> 16, 0xFA05u);
    EXPECT_EQ(NVIC_GetPriorityGrouping(), 0u);
    SCB->AIRCR = 3u << 8;  // no key: ignored
    EXPECT_EQ(NVIC_GetPriorityGrouping(), 0u);
    NVIC_SetPriorityGrouping(3);
    EXPECT_EQ(NVIC_GetPriorityGrouping(), 3u);
}

TEST(Aircr, SystemResetRequestEndsTheProcess) {
    EXPECT_EXIT(NVIC_SystemReset(), testing::ExitedWithCode(TOVI_SIM_RESET_EXIT_STATUS),
                "system reset requested");
}

TEST(SysTickTimer, CountsDownAndSetsCountFlagOnWrap) {
    SysTick->CTRL = 0;
    SysTick->LOAD = 17999;  // 100 us at 180 MHz
    // A write to VAL clears the counter and COUNTFLAG, so counting starts from a full reload once
    // the timer is enabled.
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_CLKSOURCE_Msk;
    sim_advance_time_ns(50000);
    uint32_t v = SysTick->VAL;
    EXPECT_NEAR((double)v, 9000.0, 20.0);
    EXPECT_EQ(SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk, 0u);
    // 50 us used half of the 18000 cycles; another 60 us passes the end of the period and sets the
    // flag.
    sim_advance_time_ns(60000);
    EXPECT_NE(SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk, 0u);
    EXPECT_EQ(SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk, 0u) << "cleared by the read";
    SysTick->CTRL = 0;
    uint32_t frozen = SysTick->VAL;
    sim_advance_time_ns(30000);
    EXPECT_EQ(SysTick->VAL, frozen) << "stopped";
    // SysTick_Config stores ticks - 1: 0x1000001 needs a reload of 0x1000000, one above the 24-bit
    // maximum, and is refused with 1.
    EXPECT_EQ(SysTick_Config(0x1000001), 1u) << "the reload has 24 bits";
}

// The counter follows SystemCoreClock: 1 ms is 180000 cycles at 180 MHz and 40000 at 40 MHz. The
// start value is read again after the clock change, so that each difference covers one rate.
TEST(Dwt, CycleCounterRunsAtTheCoreClockOnceEnabled) {
    DWT->CYCCNT = 0;
    sim_advance_time_ns(1000000);
    EXPECT_EQ(DWT->CYCCNT, 0u) << "off until TRCENA and CYCCNTENA";
    CoreDebug->DEMCR = CoreDebug->DEMCR | CoreDebug_DEMCR_TRCENA_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    uint32_t a = DWT->CYCCNT;
    sim_advance_time_ns(1000000);
    uint32_t b = DWT->CYCCNT;
    EXPECT_NEAR((double)(b - a), 180000.0, 10.0);
    uint32_t saved = SystemCoreClock;
    SystemCoreClock = 40000000;
    a = DWT->CYCCNT;
    sim_advance_time_ns(1000000);
    b = DWT->CYCCNT;
    EXPECT_NEAR((double)(b - a), 40000.0, 10.0);
    // The clock is a global that simulated timing depends on, so it is put back for whatever runs
    // next.
    SystemCoreClock = saved;
}

// 0x92 is MMARVALID (0x80) plus 0x10 and 0x02. Writing 0x80 clears that bit alone and leaves 0x12.
TEST(FaultStatus, TestsSetThemAndFirmwareClearsByWritingOnes) {
    sim_scb_set_fault_status(0x00000092u, 0x40000000u, 0x000FFFFFu, 0x1234u);
    EXPECT_EQ(SCB->CFSR, 0x92u);
    EXPECT_EQ(SCB->MMFAR, 0x000FFFFFu);
    EXPECT_EQ(SCB->BFAR, 0x1234u);
    EXPECT_EQ(SCB->HFSR, 0x40000000u);
    EXPECT_EQ(reg_read8(0xE000ED28), 0x92u) << "MMFSR byte";
    SCB->CFSR = SCB_CFSR_MMARVALID_Msk;
    EXPECT_EQ(SCB->CFSR, 0x12u);
    SCB->HFSR = SCB_HFSR_FORCED_Msk;
    EXPECT_EQ(SCB->HFSR, 0u);
}

TEST(Scs, UnmodelledRegistersStopWithTheAddress) {
    EXPECT_DEATH(reg_read32(0xE000ED80), "0xE000ED80");
    // AIRCR itself is modelled, but for word access; a halfword write to it must stop as well.
    EXPECT_DEATH(reg_write16(0xE000ED0C, 1), "0xE000ED0C");
}
