// The chip kit's clock stand-ins: the clock bring-up's call sequence, the refusals the chip makes and
// failure injection.
#include <gtest/gtest.h>

#include <cmsis_core.h>

#include "kit_clock.h"
#include "sim_chip.h"

namespace {

class KitClock : public testing::Test {
  protected:
    void SetUp() override {
        sim_kit_clock_reset();
        SystemCoreClockUpdate();
    }
};

TEST_F(KitClock, BootsOnTheReferenceClock) {
    EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);
    EXPECT_EQ(sim_kit_clock_source(), (uint32_t)M4_ULPREFCLK);
    EXPECT_EQ(sim_kit_clock_pll_hz(), 0u);
}

TEST_F(KitClock, BringUpSequenceEndsAt180MHz) {
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0), 0);
    EXPECT_EQ(RSI_CLK_SetSocPllFreq(M4CLK, 180000000u, 40000000u), 0);
    EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);  // programming the PLL does not move the core
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0), 0);
    EXPECT_EQ(SystemCoreClock, 180000000u);
    // The variable is spoiled on purpose: the update has to work the frequency out again from the
    // clock state.
    SystemCoreClock = 1;
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(sim_kit_clock_calls(SimKitClockCallSocClkConfig), 2u);
    EXPECT_EQ(sim_kit_clock_calls(SimKitClockCallSetSocPllFreq), 1u);
}

TEST_F(KitClock, DividerDividesTheSource) {
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 4), 0);
    EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ / 4);
    // A divider of 1 leaves the source undivided, as the 0 in the bring-up sequence does.
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 1), 0);
    EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);
}

TEST_F(KitClock, RefusesWhatTheChipRefusesAndKeepsTheClock) {
    struct Case {
        const char* what;
        int32_t (*call)();
    };
    const Case cases[] = {
        {"switch to an unprogrammed PLL", [] { return clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0); }},
        {"another clock block",
         [] { return clk_m4_soc_clk_config((M4CLK_Type*)0x46000100u, M4_ULPREFCLK, 0); }},
        {"wrong PLL reference", [] { return RSI_CLK_SetSocPllFreq(M4CLK, 180000000u, 32000000u); }},
        {"PLL above the core's limit", [] { return RSI_CLK_SetSocPllFreq(M4CLK, 180000001u, 40000000u); }},
        {"PLL of 0 Hz", [] { return RSI_CLK_SetSocPllFreq(M4CLK, 0, 40000000u); }},
    };
    // There is no reset between the cases, since each refused call must leave the boot state as it
    // was. The limit is tested one hertz above the 180 MHz accepted elsewhere.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.call(), 0);
        EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);
        EXPECT_EQ(sim_kit_clock_source(), (uint32_t)M4_ULPREFCLK);
        EXPECT_EQ(sim_kit_clock_pll_hz(), 0u);
    }
}

TEST_F(KitClock, PllCannotBeReprogrammedWhileTheCoreRunsFromIt) {
    ASSERT_EQ(RSI_CLK_SetSocPllFreq(M4CLK, 180000000u, 40000000u), 0);
    ASSERT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0), 0);
    // 120 MHz is below the limit and the reference is right, so the refusal is due to the core
    // running from the PLL.
    EXPECT_NE(RSI_CLK_SetSocPllFreq(M4CLK, 120000000u, 40000000u), 0);
    EXPECT_EQ(sim_kit_clock_pll_hz(), 180000000u);
    EXPECT_EQ(SystemCoreClock, 180000000u);
}

TEST_F(KitClock, InjectedFailureHitsTheNthCallOnlyAndChangesNothing) {
    // Calls are counted per function from here on: the PLL call in between does not count, so the
    // switch to the PLL is the second one and gets 0x23.
    sim_kit_clock_fail(SimKitClockCallSocClkConfig, 2, 0x23);
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0), 0);
    EXPECT_EQ(RSI_CLK_SetSocPllFreq(M4CLK, 180000000u, 40000000u), 0);
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0), 0x23);
    EXPECT_EQ(SystemCoreClock, SIM_KIT_ULPREF_HZ);
    EXPECT_EQ(sim_kit_clock_source(), (uint32_t)M4_ULPREFCLK);
    // The same call succeeds now, which shows that the failure was for one call only and that the
    // PLL stayed programmed.
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0), 0);
    EXPECT_EQ(SystemCoreClock, 180000000u);

    // One PLL call was already made above, so a count of 1 means the next call and not the first
    // since the reset.
    sim_kit_clock_fail(SimKitClockCallSetSocPllFreq, 1, -5);
    // The core leaves the PLL first; otherwise the call below would have a reason of its own to
    // fail.
    EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0), 0);
    EXPECT_EQ(RSI_CLK_SetSocPllFreq(M4CLK, 100000000u, 40000000u), -5);
    EXPECT_EQ(sim_kit_clock_pll_hz(), 180000000u);
    // The failed call is counted as well.
    EXPECT_EQ(sim_kit_clock_calls(SimKitClockCallSetSocPllFreq), 2u);
}

}  // namespace
