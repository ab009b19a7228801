// Peripheral clock gates: the gate table and the enable/disable rules, on the simulated clock block.
#include <gtest/gtest.h>

#include <cmsis_core.h>
#include <sim_control.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include "tovi_hal_bus.h"

namespace {

// The register block of an id, as the chip lays the gates out.
uint32_t block_of(uint32_t id) {
    if (id <= 28) return SIM_CHIP_CLK_ENABLE_SET_REG1;
    if (id <= 55) return SIM_CHIP_CLK_ENABLE_SET_REG2;
    if (id <= 78) return SIM_CHIP_CLK_ENABLE_SET_REG3;
    return SIM_CHIP_ULP_MISC_SOFT_SET_REG;
}

TEST(BusTable, EveryMaskIsOneBitAndNoBitRepeatsWithinARegister) {
    uint32_t used[4] = {};
    const uint32_t blocks[4] = {SIM_CHIP_CLK_ENABLE_SET_REG1, SIM_CHIP_CLK_ENABLE_SET_REG2,
                                SIM_CHIP_CLK_ENABLE_SET_REG3, SIM_CHIP_ULP_MISC_SOFT_SET_REG};
    uint32_t per_block[4] = {};
    for (uint32_t id = 0; id < ToviHalBusMAX; id++) {
        const uint32_t mask = tovi_hal_bus[id];
        ASSERT_NE(mask, 0u) << id;
        ASSERT_EQ(mask & (mask - 1), 0u) << "id " << id << " mask " << std::hex << mask;
        int b = 0;
        while (blocks[b] != block_of(id)) b++;
        EXPECT_EQ(used[b] & mask, 0u) << "id " << id << " reuses a bit";
        used[b] |= mask;
        per_block[b]++;
    }
    EXPECT_EQ(per_block[0], 29u);
    EXPECT_EQ(per_block[1], 27u);
    EXPECT_EQ(per_block[2], 23u);
    EXPECT_EQ(per_block[3], 28u);
}

TEST(BusTable, GatesOfThisSystemHaveTheChipsBits) {
    struct Case {
        ToviHalBus id;
        uint32_t number;
        uint32_t bit;
    };
    const Case cases[] = {
        {ToviHalBusUSART1_PCLK, 0, 0},       {ToviHalBusUSART1_SCLK, 1, 1},
        {ToviHalBusUSART2_PCLK, 2, 2},       {ToviHalBusUSART2_SCLK, 3, 3},
        {ToviHalBusHWRNG_PCLK, 19, 22},      {ToviHalBusULPSS_CLK, 28, 31},
        {ToviHalBusUDMA_HCLK, 32, 6},        {ToviHalBusQEI_PCLK, 42, 17},
        {ToviHalBusMCPWM_PCLK, 43, 18},      {ToviHalBusEGPIO_CLK, 67, 16},
        {ToviHalBusUlpEGPIO_CLK_EN, 94, 14}, {ToviHalBusUlpSCLK_UART, 98, 10},
        {ToviHalBusUlpPCLK_UART, 99, 9},     {ToviHalBusUlpPCM, 106, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((uint32_t)c.id, c.number);
        EXPECT_EQ(tovi_hal_bus[c.id], 1u << c.bit) << c.number;
    }
}

class Bus : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
    }
};

TEST_F(Bus, EnableAndDisableEveryGateTouchOnlyItsBit) {
    for (uint32_t id = 0; id < ToviHalBusMAX; id++) {
        SCOPED_TRACE(id);
        const uint32_t block = block_of(id);
        // A neighbour that is on must stay on, also across the read-modify-write of the ULP register.
        const uint32_t other = id == 0 ? 1 : id - 1;
        const bool neighbour_in_block = block_of(other) == block;
        if (neighbour_in_block) tovi_hal_bus_enable((ToviHalBus)other);
        const uint32_t before = sim_chip_gate_bits(block);

        tovi_hal_bus_enable((ToviHalBus)id);
        EXPECT_EQ(sim_chip_gate_bits(block), before | tovi_hal_bus[id]);
        tovi_hal_bus_disable((ToviHalBus)id);
        EXPECT_EQ(sim_chip_gate_bits(block), before);
        tovi_hal_bus_enable((ToviHalBus)id);
        EXPECT_EQ(sim_chip_gate_bits(block), before | tovi_hal_bus[id]);

        tovi_hal_bus_disable((ToviHalBus)id);
        if (neighbour_in_block) tovi_hal_bus_disable((ToviHalBus)other);
        EXPECT_EQ(sim_chip_gate_bits(block), 0u);
    }
}

TEST_F(Bus, M4GatesUseTheSetAndClearRegistersNeverAReadModifyWrite) {
    tovi_hal_bus_enable(ToviHalBusUDMA_HCLK);
    tovi_hal_bus_disable(ToviHalBusUDMA_HCLK);
    EXPECT_EQ(sim_chip_store_writes(SIM_CHIP_CLK_ENABLE_SET_REG2), 1u);
    EXPECT_EQ(sim_chip_store_writes(SIM_CHIP_CLK_ENABLE_CLR_REG2), 1u);
}

TEST_F(Bus, GatesChangeFromThreadsAndInterruptsAndTheMaskIsRestored) {
    // Before the scheduler the core runtime's critical section masks with PRIMASK.
    ASSERT_EQ(__get_PRIMASK(), 0u);
    tovi_hal_bus_enable(ToviHalBusQEI_PCLK);
    EXPECT_EQ(__get_PRIMASK(), 0u);
    // In a handler it raises BASEPRI and puts back what it found.
    bool ran = false;
    sim_irq_inject(10, 6, [&] {
        __set_BASEPRI(0x40);
        tovi_hal_bus_enable(ToviHalBusUlpSCLK_UART);
        EXPECT_EQ(__get_BASEPRI(), 0x40u);
        __set_BASEPRI(0);
        ran = true;
    });
    sim_irq_set_handler(10, {});
    ASSERT_TRUE(ran);
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG2, 17));
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 10));
}

using BusDeathTest = Bus;

TEST_F(BusDeathTest, DoubleEnableAndDisableOfAnOffGateCrash) {
    struct Case {
        const char* what;
        void (*run)();
    };
    const Case cases[] = {
        {"enable twice",
         [] {
             tovi_hal_bus_enable(ToviHalBusMCPWM_PCLK);
             tovi_hal_bus_enable(ToviHalBusMCPWM_PCLK);
         }},
        {"enable twice (ULP)",
         [] {
             tovi_hal_bus_enable(ToviHalBusUlpPCLK_UART);
             tovi_hal_bus_enable(ToviHalBusUlpPCLK_UART);
         }},
        {"disable an off gate", [] { tovi_hal_bus_disable(ToviHalBusHWRNG_PCLK); }},
        {"disable an off gate (ULP)", [] { tovi_hal_bus_disable(ToviHalBusUlpPCM); }},
        {"enable id 107", [] { tovi_hal_bus_enable((ToviHalBus)107); }},
        {"disable id 107", [] { tovi_hal_bus_disable((ToviHalBus)107); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
    }
}

TEST_F(Bus, LastIdIsAccepted) {
    tovi_hal_bus_enable(ToviHalBusUlpPCM);
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0));
}

}  // namespace
