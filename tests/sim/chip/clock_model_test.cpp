// The clock-gate, clock-selection and opaque registers of the simulated chip, through the register
// access layer as firmware code reaches them.
#include <gtest/gtest.h>

#include <chip_regs.h>

#include "sim_chip.h"

namespace {

// Firmware-style register accesses go in through reg_read32 and reg_write32, and the results are
// checked both by reading back and through the model's own queries, such as sim_chip_gate_bits and
// sim_chip_store_writes. The fixture attaches the clock model and then resets it, so each test
// starts with the gates off and the stores at zero. The tests tell apart set/clear pairs,
// registers that simply keep the last value, and a status register that refuses writes.
class ClockModel : public testing::Test {
  protected:
    void SetUp() override {
        sim_chip_clock_attach();
        sim_chip_clock_reset();
    }
};

// Two addresses that act on one gate word: ones written to the first turn bits on, ones written to
// the second turn them off.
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
    for (const GatePair& p : kGatePairs) {
        EXPECT_EQ(reg_read32(p.set), 0u) << std::hex << p.set;
        EXPECT_EQ(sim_chip_gate_bits(p.set), 0u) << std::hex << p.set;
    }
    EXPECT_EQ(reg_read32(SIM_CHIP_ULP_MISC_SOFT_SET_REG), 0u);
}

TEST_F(ClockModel, SetRegisterSetsAndClearRegisterClearsOnlyTheWrittenBits) {
    for (const GatePair& p : kGatePairs) {
        SCOPED_TRACE(testing::Message() << std::hex << p.set);
        reg_write32(p.set, 1u << 31);
        // Bit 31 must survive this second write: 0x80000000 with 0x5 added gives 0x80000005.
        // Either address of the pair reads back that word, and clearing 0x1 leaves 0x80000004.
        reg_write32(p.set, 0x5u);
        EXPECT_EQ(reg_read32(p.set), 0x80000005u);
        EXPECT_EQ(reg_read32(p.clear), 0x80000005u);
        reg_write32(p.clear, 0x1u);
        EXPECT_EQ(reg_read32(p.set), 0x80000004u);
        EXPECT_TRUE(sim_chip_gate_on(p.set, 31));
        EXPECT_FALSE(sim_chip_gate_on(p.set, 0));
    }
    // The three pairs are independent.
    reg_write32(SIM_CHIP_CLK_ENABLE_CLR_REG2, 0xFFFFFFFFu);
    // Pairs 1 and 3 still hold what the loop left in them, so a clear that reached beyond pair 2
    // would show here.
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG1), 0x80000004u);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG2), 0u);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG3), 0x80000004u);
}

TEST_F(ClockModel, UltraLowPowerGateRegisterIsPlainReadWrite) {
    reg_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0x00004001u);
    // The second value replaces the first. With set-only behaviour the result would be 0x4601, and
    // bit 14 would still be on.
    reg_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0x00000600u);
    EXPECT_EQ(reg_read32(SIM_CHIP_ULP_MISC_SOFT_SET_REG), 0x00000600u);
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 9));
    EXPECT_FALSE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 14));
}

TEST_F(ClockModel, PllStatusReadsLockedWhateverWasSelected) {
    // Only these two bits are compared; the rest of the status word is left open.
    const uint32_t locked = (1u << 10) | (1u << 11);
    EXPECT_EQ(reg_read32(SIM_CHIP_PLL_STAT_REG) & locked, locked);
    reg_write32(SIM_CHIP_CLK_CONFIG_REG2, 0x81u);
    EXPECT_EQ(reg_read32(SIM_CHIP_PLL_STAT_REG) & locked, locked);
}

TEST_F(ClockModel, StoresKeepTheValueAndCountWritesUntilReset) {
    const uint32_t stores[] = {0x20280024u,
                               0x46008018u,
                               0x46008044u,
                               0x24048120u,
                               0x41300610u,
                               0x41300618u,
                               SIM_CHIP_CLK_CONFIG_REG2,
                               SIM_CHIP_CLK_CONFIG_REG4,
                               SIM_CHIP_ULP_UART_CLK_GEN_REG};
    for (uint32_t a : stores) {
        SCOPED_TRACE(testing::Message() << std::hex << a);
        // Reading zero first also shows that the writes to the earlier addresses of the list did
        // not land here.
        EXPECT_EQ(reg_read32(a), 0u);
        reg_write32(a, a ^ 0x5A5A5A5Au);
        // The two patterns are complements, so the second write flips all 32 bits of the first,
        // and a bit that stuck would be noticed.
        reg_write32(a, a ^ 0xA5A5A5A5u);
        EXPECT_EQ(reg_read32(a), a ^ 0xA5A5A5A5u);
        uint32_t v = 0;
        ASSERT_TRUE(sim_chip_store_get(a, &v));
        EXPECT_EQ(v, a ^ 0xA5A5A5A5u);
        // The count is of writes only: the reads in between do not add to it.
        EXPECT_EQ(sim_chip_store_writes(a), 2u);
    }
    sim_chip_clock_reset();
    for (uint32_t a : stores) {
        EXPECT_EQ(reg_read32(a), 0u);
        EXPECT_EQ(sim_chip_store_writes(a), 0u);
    }
}

using ClockModelDeathTest = ClockModel;

TEST_F(ClockModelDeathTest, NeighboursOfModelledRegistersAreNotTheChips) {
    // The expected text is the address itself, so the message has to name the register that was
    // touched.
    EXPECT_DEATH(reg_read32(0x46000018u), "46000018");
    EXPECT_DEATH(reg_write32(0x46008048u, 1), "46008048");
    EXPECT_DEATH(reg_write32(0x24041404u, 1), "24041404");
}

TEST_F(ClockModelDeathTest, RegistersTakeWordAccessesOnlyAndStatusIsReadOnly) {
    // The address is a modelled one that accepts word writes, so the refusal can only come from
    // the access width.
    EXPECT_DEATH(reg_write8(SIM_CHIP_CLK_ENABLE_SET_REG1, 1), "32-bit accesses only");
    EXPECT_DEATH(reg_write32(SIM_CHIP_PLL_STAT_REG, 0), "read-only");
}

}  // namespace
