// The GPIO model through the register-access layer: pad levels, edge latching, masks and lines.
#include <gtest/gtest.h>

#include <chip_regs.h>
#include <cmsis_core.h>

#include "sim_chip.h"

namespace {

constexpr uint32_t kHpConfig0 = 0x46130000u;
constexpr uint32_t kHpUnit0Ctrl = 0x46131200u;
constexpr uint32_t kHpUnit0Status = 0x46131204u;
constexpr uint32_t kHpPad0 = 0x46004000u;
constexpr uint32_t kUlpUnit3Status = 0x2404D21Cu;
constexpr uint32_t kUlpUnit3Ctrl = 0x2404D218u;
constexpr uint32_t kNpssMaskClear = 0x12080004u;
constexpr uint32_t kNpssClear = 0x12080008u;
constexpr uint32_t kNpssStatus = 0x1208000Cu;
constexpr uint32_t kNpssEdges = 0x12080010u;

// A level line that is still asserted pends again as soon as its pending bit is cleared.
bool asserted(unsigned line) {
    NVIC_ClearPendingIRQ((IRQn_Type)line);
    return NVIC_GetPendingIRQ((IRQn_Type)line) != 0;
}

class GpioModel : public testing::Test {
  protected:
    void SetUp() override {
        sim_chip_clock_attach();
        sim_chip_clock_reset();
        sim_chip_gpio_attach();
        sim_chip_gpio_reset();
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG3, 1u << 16);    // EGPIO_CLK
        reg_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 1u << 14);  // UlpEGPIO_CLK_EN
    }
};

TEST_F(GpioModel, PadLevelComesFromDriversThenPullsThenTheBoard) {
    struct Case {
        uint32_t config;  // GPIO_CONFIG_REG of Hp pin 0
        uint32_t latch;
        uint32_t pad;  // pull in bits 6-7
        SimChipGpioDrive outside;
        SimChipGpioPullKind board;
        bool level;
    };
    const Case cases[] = {
        {1, 0, 0x00, SimChipGpioDriveNone, SimChipGpioPullNone, false},  // floating
        {1, 0, 0x00, SimChipGpioDriveNone, SimChipGpioPullUp, true},     // board pull-up
        {1, 0, 0x80, SimChipGpioDriveNone, SimChipGpioPullUp, false},    // pad pull-down beats the board
        {1, 0, 0x40, SimChipGpioDriveLow, SimChipGpioPullNone, false},   // outside beats the pull
        {0, 1, 0x00, SimChipGpioDriveNone, SimChipGpioPullNone, true},   // chip drives its latch
        {0, 1, 0x00, SimChipGpioDriveLow, SimChipGpioPullNone, false},   // a low driver wins
        {0, 0, 0x40, SimChipGpioDriveHigh, SimChipGpioPullNone, false},  // the chip's low wins
        {0x8, 1, 0x40, SimChipGpioDriveNone, SimChipGpioPullNone,
         true},  // function 2: the chip's GPIO does not drive
        {0x8, 0, 0x00, SimChipGpioDriveNone, SimChipGpioPullNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "config " << c.config << " latch " << c.latch << " pad " << c.pad);
        sim_chip_gpio_set_board_pull(SimChipGpioHp, 0, c.board);
        sim_chip_gpio_drive(SimChipGpioHp, 0, c.outside);
        reg_write32(kHpPad0, c.pad | 0x10u);
        reg_write32(kHpConfig0 + 4, c.latch);
        reg_write32(kHpConfig0, c.config);
        EXPECT_EQ(sim_chip_gpio_level(SimChipGpioHp, 0), c.level);
        EXPECT_EQ(reg_read32(kHpConfig0 + 4), c.level ? 1u : 0u);
    }
    reg_write32(kHpPad0, 0x40u);  // receiver off: the register reads 0 whatever the pad
    EXPECT_EQ(reg_read32(kHpConfig0 + 4), 0u);
}

TEST_F(GpioModel, UnitLatchesOnlyItsPinsEnabledEdgeAndAssertsItsLineOnlyUnmasked) {
    // Hp unit 0 selects pin 18 (port 1, pin 2) on its rising edge.
    reg_write32(kHpUnit0Ctrl, (1u << 12) | (2u << 8) | (1u << 2));
    sim_chip_gpio_drive(SimChipGpioHp, 2, SimChipGpioDriveHigh);  // another pin
    sim_chip_gpio_drive(SimChipGpioHp, 18, SimChipGpioDriveLow);  // falling is not enabled
    EXPECT_EQ(reg_read32(kHpUnit0Status), 0u);
    sim_chip_gpio_drive(SimChipGpioHp, 18, SimChipGpioDriveHigh);
    EXPECT_EQ(reg_read32(kHpUnit0Status), 0x3u);  // interrupt and rise
    EXPECT_FALSE(asserted(52));                   // masked at reset
    reg_write32(kHpUnit0Status, 1u << 4);
    EXPECT_TRUE(asserted(52));
    reg_write32(kHpUnit0Status, 0x7u);
    EXPECT_FALSE(asserted(52));

    // Ulp units share line 18.
    reg_write32(kUlpUnit3Ctrl, (5u << 8) | (1u << 3));
    reg_write32(kUlpUnit3Status, 1u << 4);
    sim_chip_gpio_drive(SimChipGpioUlp, 5, SimChipGpioDriveHigh);
    sim_chip_gpio_drive(SimChipGpioUlp, 5, SimChipGpioDriveLow);
    EXPECT_EQ(reg_read32(kUlpUnit3Status), 0x5u);  // interrupt and fall
    EXPECT_TRUE(asserted(18));
    reg_write32(kUlpUnit3Status, 1u << 3);
    EXPECT_FALSE(asserted(18));
}

TEST_F(GpioModel, PowerManagementBlockLatchesSelectedEdgesAsPinPlusOne) {
    reg_write32(kNpssEdges, (1u << 2) | (1u << (3 + 8)));          // pin 2 rising, pin 3 falling
    sim_chip_gpio_drive(SimChipGpioUulp, 2, SimChipGpioDriveLow);  // board pull-up: a falling edge
    sim_chip_gpio_drive(SimChipGpioUulp, 3, SimChipGpioDriveLow);
    EXPECT_EQ(reg_read32(kNpssStatus), 1u << 4);
    EXPECT_FALSE(asserted(21));  // masked at reset
    reg_write32(kNpssMaskClear, 1u << 4);
    EXPECT_TRUE(asserted(21));
    sim_chip_gpio_drive(SimChipGpioUulp, 2, SimChipGpioDriveNone);
    EXPECT_EQ(reg_read32(kNpssStatus), (1u << 3) | (1u << 4));
    reg_write32(kNpssClear, 1u << 4);
    EXPECT_FALSE(asserted(21));  // pin 2 latched, but is still masked
    EXPECT_EQ(reg_read32(kNpssStatus), 1u << 3);
}

TEST_F(GpioModel, EgpioRefusesAccessWhileItsClockIsOff) {
    EXPECT_DEATH(
        {
            sim_chip_clock_reset();
            reg_read32(kHpConfig0);
        },
        "while the Hp GPIO clock is off");
    EXPECT_DEATH(
        {
            sim_chip_clock_reset();
            reg_write32(kUlpUnit3Status, 0);
        },
        "while the Ulp GPIO clock is off");
}

}  // namespace
