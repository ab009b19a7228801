// The clock-gate, clock-selection and opaque registers of the simulated chip, at the model's own
// entry points (the bus dispatches register accesses to them).
#include <gtest/gtest.h>

#include "sim_chip.h"

namespace {

class ClockModel : public testing::Test {
protected:
    void SetUp() override { sim_chip_clock_reset(); }
};

struct GatePair {
    uint32_t set;
    uint32_t clear;
};

constexpr GatePair kGatePairs[] = {
    {SIM_CHIP_CLK_ENABLE_SET_REG1, SIM_CHIP_CLK_ENABLE_CLR_REG1},
    {SIM_CHIP_CLK_ENABLE_SET_REG2, SIM_CHIP_CLK_ENABLE_CLR_REG2},
    {SIM_CHIP_CLK_ENABLE_SET_REG3, SIM_CHIP_CLK_ENABLE_CLR_REG3},
};

TEST_F(ClockModel, EveryGateIsOffAtReset) {
    for (const GatePair& p : kGatePairs) EXPECT_EQ(sim_chip_gate_bits(p.set), 0u) << std::hex << p.set;
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_ULP_MISC_SOFT_SET_REG), 0u);
}

TEST_F(ClockModel, SetRegisterSetsAndClearRegisterClearsOnlyTheWrittenBits) {
    for (const GatePair& p : kGatePairs) {
        SCOPED_TRACE(testing::Message() << std::hex << p.set);
        sim_chip_clock_write32(p.set, 1u << 31);
        sim_chip_clock_write32(p.set, 0x5u);
        EXPECT_EQ(sim_chip_clock_read32(p.set), 0x80000005u);
        EXPECT_EQ(sim_chip_clock_read32(p.clear), 0x80000005u);
        sim_chip_clock_write32(p.clear, 0x1u);
        EXPECT_EQ(sim_chip_clock_read32(p.set), 0x80000004u);
        EXPECT_TRUE(sim_chip_gate_on(p.set, 31));
        EXPECT_FALSE(sim_chip_gate_on(p.set, 0));
    }
    // The three pairs are independent.
    sim_chip_clock_write32(SIM_CHIP_CLK_ENABLE_CLR_REG2, 0xFFFFFFFFu);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG1), 0x80000004u);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG2), 0u);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG3), 0x80000004u);
}

TEST_F(ClockModel, UltraLowPowerGateRegisterIsPlainReadWrite) {
    sim_chip_clock_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0x00004001u);
    sim_chip_clock_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0x00000600u);
    EXPECT_EQ(sim_chip_clock_read32(SIM_CHIP_ULP_MISC_SOFT_SET_REG), 0x00000600u);
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 9));
    EXPECT_FALSE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 14));
}

TEST_F(ClockModel, PllStatusReadsLockedWhateverWasSelected) {
    EXPECT_EQ(sim_chip_clock_read32(SIM_CHIP_PLL_STAT_REG) & ((1u << 10) | (1u << 11)), (1u << 10) | (1u << 11));
    sim_chip_clock_write32(SIM_CHIP_CLK_CONFIG_REG2, 0x81u);
    EXPECT_EQ(sim_chip_clock_read32(SIM_CHIP_PLL_STAT_REG), SIM_CHIP_PLL_STAT_VALUE);
}

TEST_F(ClockModel, StoresKeepTheValueAndCountWritesUntilReset) {
    const uint32_t stores[] = {0x20280024u, 0x46008018u, 0x46008044u, 0x24048120u, 0x41300610u, 0x41300618u,
                               SIM_CHIP_CLK_CONFIG_REG2, SIM_CHIP_CLK_CONFIG_REG4, SIM_CHIP_ULP_UART_CLK_GEN_REG};
    for (uint32_t a : stores) {
        SCOPED_TRACE(testing::Message() << std::hex << a);
        uint32_t v = 1;
        ASSERT_TRUE(sim_chip_store_get(a, &v));
        EXPECT_EQ(v, 0u);
        sim_chip_clock_write32(a, a ^ 0x5A5A5A5Au);
        sim_chip_clock_write32(a, a ^ 0xA5A5A5A5u);
        EXPECT_EQ(sim_chip_clock_read32(a), a ^ 0xA5A5A5A5u);
        EXPECT_EQ(sim_chip_store_writes(a), 2u);
    }
    sim_chip_clock_reset();
    for (uint32_t a : stores) {
        uint32_t v = 1;
        sim_chip_store_get(a, &v);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(sim_chip_store_writes(a), 0u);
    }
}

TEST_F(ClockModel, RegisterListIsSortedAndOwned) {
    uint32_t count = 0;
    const uint32_t* list = sim_chip_clock_registers(&count);
    ASSERT_GT(count, 0u);
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_TRUE(sim_chip_clock_owns(list[i]));
        EXPECT_EQ(list[i] % 4, 0u);
        if (i > 0) EXPECT_LT(list[i - 1], list[i]);
    }
    // Neighbours of modelled registers are not the chip's.
    EXPECT_FALSE(sim_chip_clock_owns(0x46000018u));
    EXPECT_FALSE(sim_chip_clock_owns(0x46000002u));
    EXPECT_FALSE(sim_chip_clock_owns(0x24041404u));
}

using ClockModelDeathTest = ClockModel;

TEST_F(ClockModelDeathTest, AccessOutsideTheModelledRegistersNamesTheAddress) {
    EXPECT_DEATH(sim_chip_clock_read32(0x46000018u), "read of 0x46000018");
    EXPECT_DEATH(sim_chip_clock_write32(0x46008048u, 1), "write of 0x46008048");
    EXPECT_DEATH(sim_chip_clock_write32(SIM_CHIP_PLL_STAT_REG, 0), "read-only");
}

}  // namespace
