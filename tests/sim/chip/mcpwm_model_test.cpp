// The MCPWM model and the kit's mcpwm_* stand-ins: the registers the driver writes, the channel state
// the kit's calls set, and the refusals.
#include <gtest/gtest.h>

#include <chip_regs.h>

#include <string>

#include "kit_mcpwm.h"
#include "sim_chip.h"

namespace {

// Duty values are written straight to registers, while period, start, stop, hold and polarity go
// through the mcpwm_* calls; both act on one model, whose state is read back through the
// sim_chip_mcpwm_* queries. The fixture resets the clocks and the model and then turns on the
// block's clock gate, without which register accesses and kit calls stop the run. A duty hook and
// a text trace record what happened, in order.
constexpr uint32_t kBase = SIM_CHIP_MCPWM_BASE;

// Returns a copy of the channel's state at the time of the call, so a later change needs a new
// call.
SimChipPwmChannel channel(unsigned ch) {
    SimChipPwmChannel c;
    sim_chip_mcpwm_channel(ch, &c);
    return c;
}

class McpwmModel : public testing::Test {
  protected:
    void SetUp() override {
        sim_chip_clock_reset();
        sim_chip_mcpwm_reset();
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG2, 1u << 18);  // MCPWM_PCLK
    }
};

TEST_F(McpwmModel, DutyRegistersKeepSixteenBitsPerChannel) {
    // Bit 16 lies above the kept width and must be dropped: channel 3 is written 0x10000 + 3000
    // and reads back 3000.
    for (unsigned ch = 0; ch < 4; ch++) reg_write32(kBase + 0x58 + 4 * ch, 0x10000u + 1000 * ch);
    for (unsigned ch = 0; ch < 4; ch++) {
        EXPECT_EQ(reg_read32(kBase + 0x58 + 4 * ch), 1000u * ch);
        EXPECT_EQ(channel(ch).duty, 1000u * ch);
    }
}

// A watcher of the colour steps sees every duty write, as written, and nothing else.
TEST_F(McpwmModel, DutyHookSeesEachDutyWriteInOrderAndNoOtherRegister) {
    std::string seen;
    // The lambda captures nothing and reaches the string through the context pointer. The string
    // is local, so the hook is removed before the test ends.
    sim_chip_mcpwm_on_duty(
        [](unsigned ch, uint16_t duty, void* context) {
            *static_cast<std::string*>(context) += std::to_string(ch) + "=" + std::to_string(duty) + " ";
        },
        &seen);
    reg_write32(kBase + 0x58, 7);
    reg_write32(kBase + 0x124, 0);
    reg_write32(kBase + 0x50, 1);
    // Duty registers are 4 bytes apart from 0x58, so 0x64 is channel 3. The hook gets the kept 16
    // bits: 0x1FFFF arrives as 65535.
    reg_write32(kBase + 0x64, 0x1FFFFu);
    reg_write32(kBase + 0x60, 0);
    sim_chip_mcpwm_on_duty(nullptr, nullptr);
    reg_write32(kBase + 0x58, 9);
    EXPECT_EQ(seen, "0=7 3=65535 2=0 ");
}

TEST_F(McpwmModel, OutputTogglesOnlyWhileStartedAndNotHeld) {
    EXPECT_EQ(mcpwm_set_time_period(MCPWM, 2, 60000, 0), 0);
    EXPECT_FALSE(sim_chip_mcpwm_output_active(2));
    EXPECT_EQ(mcpwm_start(MCPWM, 2), 0);
    EXPECT_TRUE(sim_chip_mcpwm_output_active(2));
    EXPECT_EQ(mcpwm_counter_reset(MCPWM, 2), 0);
    EXPECT_FALSE(sim_chip_mcpwm_output_active(2));
    EXPECT_EQ(reg_read32(kBase + 0x124) & 1u, 1u);  // the kit's reset holds the counter
    // Releasing the counter is enough to resume the output, because the channel is still started.
    reg_write32(kBase + 0x124, 0);
    EXPECT_TRUE(sim_chip_mcpwm_output_active(2));
    EXPECT_EQ(mcpwm_stop(MCPWM, 2), 0);
    EXPECT_FALSE(sim_chip_mcpwm_output_active(2));
    EXPECT_EQ(channel(2).period, 60000u);
    // The trace mixes kit calls and register writes in the order they happened; the register read
    // above leaves no line.
    EXPECT_EQ(std::string(sim_chip_mcpwm_trace()),
              "mcpwm_set_time_period 2 60000 0\nmcpwm_start 2\nmcpwm_counter_reset 2\n"
              "write +0x124 0x0\nmcpwm_stop 2\n");
}

TEST_F(McpwmModel, KitRefusesAnotherBlockOrAChannelAboveThree) {
    MCPWM_Type* other = (MCPWM_Type*)0x47080000u;
    EXPECT_NE(mcpwm_start(MCPWM, 4), 0);
    EXPECT_NE(mcpwm_start(other, 0), 0);
    EXPECT_NE(mcpwm_set_time_period(MCPWM, 7, 1, 0), 0);
    EXPECT_NE(mcpwm_set_output_polarity(other, true, true), 0);
    // Refused calls are not recorded.
    EXPECT_EQ(std::string(sim_chip_mcpwm_trace()), "");
}

TEST_F(McpwmModel, PolarityIsSharedByEveryChannel) {
    EXPECT_EQ(mcpwm_set_output_polarity(MCPWM, false, true), 0);
    // Both start as the opposite of what is expected, so a query that left them untouched would
    // fail.
    bool low = true, high = false;
    sim_chip_mcpwm_polarity(&low, &high);
    EXPECT_FALSE(low);
    EXPECT_TRUE(high);
}

TEST_F(McpwmModel, AccessWhileTheClockIsOffOrOutsideTheModelStopsTheRun) {
    EXPECT_DEATH(reg_read32(kBase + 0x10C), "0x4707010C");
    // The gate is turned off only after the unmodelled offset was tried, so that refusal is about
    // the address and not the clock.
    reg_write32(SIM_CHIP_CLK_ENABLE_CLR_REG2, 1u << 18);
    EXPECT_DEATH(reg_write32(kBase + 0x58, 1), "MCPWM clock is off");
    EXPECT_DEATH(mcpwm_start(MCPWM, 0), "MCPWM clock is off");
}

}  // namespace
