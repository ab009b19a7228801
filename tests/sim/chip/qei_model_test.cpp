// The QEI model: the decoder on the two phase pads in each encoding mode, the interrupt causes it
// raises, the velocity counter's windows on the time base, and the line against the mask.
#include <gtest/gtest.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <sim_control.h>

#include <string>

#include "sim_chip.h"

namespace {

constexpr uint32_t kBase = SIM_CHIP_QEI_BASE;
constexpr uint32_t kCtrlSet = kBase + 0x04, kCtrlReset = kBase + 0x08, kInit = kBase + 0x0C;
constexpr uint32_t kPosition = kBase + 0x18, kStatus = kBase + 0x28, kAck = kBase + 0x2C;
constexpr uint32_t kMask = kBase + 0x30, kUnmask = kBase + 0x34, kDelta = kBase + 0x3C;
constexpr uint32_t kVelocity = kBase + 0x44, kMatch = kBase + 0x4C;

bool asserted(unsigned line) {
    NVIC_ClearPendingIRQ((IRQn_Type)line);
    return NVIC_GetPendingIRQ((IRQn_Type)line) != 0;
}

class QeiModel : public testing::Test {
  protected:
    void SetUp() override {
        sim_chip_clock_reset();
        sim_chip_gpio_reset();
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG3, 1u << 16);    // EGPIO_CLK
        reg_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 1u << 14);  // UlpEGPIO_CLK_EN
        // Phase pads with pull-ups in function 6, the SoC side in function 3.
        reg_write32(0x2404A000u + 4, 0x40u);  // Ulp pads 8-11: pull-up
        for (unsigned pad : {9u, 10u}) reg_write32(0x2404C000u + 16 * pad, (6u << 2) | 1u);
        for (unsigned pin : {73u, 74u}) reg_write32(0x46130000u + 16 * pin, (3u << 2) | 1u);
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG2, 1u << 17);  // QEI_PCLK
        sim_chip_qei_reset();
    }

    // Walks the phases one edge at a time: "a" / "b" toggles that phase.
    void edges(const std::string& script) {
        for (char c : script) {
            bool& phase = c == 'a' ? a_ : b_;
            phase = !phase;
            sim_chip_gpio_drive(SimChipGpioUlp, c == 'a' ? 9 : 10,
                                phase ? SimChipGpioDriveHigh : SimChipGpioDriveLow);
        }
    }

    bool a_ = true, b_ = true;
};

TEST_F(QeiModel, DecoderCountsEdgesByModeAndDirection) {
    struct Case {
        uint32_t mode;
        const char* script;  // from both phases high
        uint32_t position;
    };
    // Forward (A leading B) is "abab", backward "baba".
    const Case cases[] = {
        {0, "abab", 4}, {0, "baba", 0xFFFC}, {1, "abab", 2}, {1, "baba", 0xFFFE},
        {2, "abab", 1}, {2, "baba", 0xFFFF}, {1, "abba", 0},  // forward then back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SCOPED_TRACE(c.mode);
        sim_chip_qei_reset();
        reg_write32(kInit, c.mode);
        a_ = b_ = true;
        sim_chip_gpio_drive(SimChipGpioUlp, 9, SimChipGpioDriveNone);
        sim_chip_gpio_drive(SimChipGpioUlp, 10, SimChipGpioDriveNone);
        edges(c.script);
        EXPECT_EQ(reg_read32(kPosition), c.position);
    }
}

TEST_F(QeiModel, UnroutedPhasesAreNotCounted) {
    reg_write32(kInit, 1);
    reg_write32(0x46130000u + 16 * 73, 1u);  // Hp 73 back to a plain input
    edges("abab");
    EXPECT_EQ(sim_chip_qei_counts(), 0u);
    reg_write32(0x46130000u + 16 * 73, (3u << 2) | 1u);
    edges("abab");
    EXPECT_EQ(reg_read32(kPosition), 2u);
}

TEST_F(QeiModel, WrapThroughZeroRaisesResetAndReachingTheMatchValueRaisesMatch) {
    reg_write32(kInit, 1);
    reg_write32(kMatch, 1);
    edges("a");
    EXPECT_EQ(reg_read32(kStatus), SIM_CHIP_QEI_POSITION_MATCH);
    reg_write32(kAck, 0x39);
    edges("a");  // back: 1 -> 0 raises neither
    EXPECT_EQ(reg_read32(kPosition), 0u);
    EXPECT_EQ(reg_read32(kStatus), 0u);
    edges("ba");  // B is not counted in mode 1; then A: 0 -> 0xFFFF
    EXPECT_EQ(reg_read32(kPosition), 0xFFFFu);
    EXPECT_EQ(reg_read32(kStatus), SIM_CHIP_QEI_POSITION_RESET);
    // Writes set the counter (16 bits) and raise nothing.
    reg_write32(kAck, 0x39);
    reg_write32(kPosition, 0x12345u);
    EXPECT_EQ(reg_read32(kPosition), 0x2345u);
    reg_write32(kPosition, 0);
    EXPECT_EQ(reg_read32(kStatus), 0u);
}

TEST_F(QeiModel, LineFollowsUnmaskedStatusAndAckClears) {
    EXPECT_EQ(sim_chip_qei_mask(), 0x39u);  // everything masked at reset
    sim_chip_qei_raise(SIM_CHIP_QEI_POSITION_MATCH);
    EXPECT_FALSE(asserted(SIM_CHIP_QEI_LINE));  // latched, held back by the mask
    reg_write32(kUnmask, 0x11);
    EXPECT_TRUE(asserted(SIM_CHIP_QEI_LINE));
    reg_write32(kMask, 0x10);
    EXPECT_FALSE(asserted(SIM_CHIP_QEI_LINE));
    reg_write32(kUnmask, 0x10);
    reg_write32(kAck, 0x10);
    EXPECT_FALSE(asserted(SIM_CHIP_QEI_LINE));
    EXPECT_EQ(reg_read32(kStatus), 0u);
}

TEST_F(QeiModel, VelocityWindowsEndEveryDeltaTimeAndFlagSlowOnes) {
    reg_write32(kInit, 1);
    reg_write32(kDelta, 10000);  // 10 ms
    reg_write32(kVelocity, 1);
    sim_run_in_task([this] {
        reg_write32(kCtrlSet, 1u << 11);
        EXPECT_TRUE(sim_chip_qei_velocity_running());
        sim_advance_time_ns(4000000);
        edges("a");
        sim_advance_time_ns(7000000);  // the first window (with a count) has ended
        EXPECT_EQ(reg_read32(kStatus), SIM_CHIP_QEI_VELOCITY_OVER);
        reg_write32(kAck, 0x28);
        sim_advance_time_ns(10000000);  // the second, empty
        EXPECT_EQ(reg_read32(kStatus), SIM_CHIP_QEI_VELOCITY_OVER | SIM_CHIP_QEI_VELOCITY_LESS);
        reg_write32(kAck, 0x28);
        reg_write32(kCtrlReset, 1u << 11);
        sim_advance_time_ns(30000000);  // stopped: no more windows
        EXPECT_EQ(reg_read32(kStatus), 0u);
    });
}

TEST_F(QeiModel, AccessWhileTheClockIsOffStopsTheRun) {
    reg_write32(SIM_CHIP_CLK_ENABLE_CLR_REG2, 1u << 17);
    EXPECT_DEATH(reg_read32(kPosition), "QEI clock is off");
}

}  // namespace
