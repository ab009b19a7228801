// Board resources: GPIO clocks and pads early, the GPIO interrupt lines late.
#include <gtest/gtest.h>

#include <chip_regs.h>
#include <cmsis_core.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_resources.h>

namespace {

// Checks the board's two bring-up stages by reading back clock gates, pad registers and the
// interrupt controller. The early stage must work from a freshly reset clock model, while the
// later one sets line priorities, enables the lines and logs its success.
class Resources : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
    }
};

TEST_F(Resources, EarlyInitTurnsOnTheGpioClocksAndSelectsThePads) {
    tovi_hal_resources_init_early();
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG3, 16));    // EGPIO_CLK
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 14));  // UlpEGPIO_CLK_EN
    // Comparing the whole register shows that no other gate in it was switched on.
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG3), tovi_hal_bus[ToviHalBusEGPIO_CLK]);
    EXPECT_EQ(reg_read32(0x41300610), 0x003FFDFEu);
    EXPECT_EQ(reg_read32(0x41300618), 0x00000FCEu);
}

TEST_F(Resources, InitEnablesThePinLinesAtLevelFiveAndLeavesTheGroupLinesOff) {
    tovi_hal_resources_init();
    const uint32_t enabled[] = {52, 53, 54, 55, 56, 57, 58, 59, 18, 21};
    for (uint32_t line : enabled) {
        // The priority byte holds the level shifted left by two: 5 * 4 = 0x14.
        EXPECT_EQ(reg_read8(0xE000E400u + line), 0x14u) << line;
        EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)line), 1u) << line;
    }
    for (uint32_t line : {50u, 51u, 19u}) EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)line), 0u) << line;
    EXPECT_NE(hal_test_log().find(hal_test_init_ok_line("ToviHalResources")), std::string::npos);
}

}  // namespace
