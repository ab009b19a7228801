// Peripheral clock gates: the gate table as the simulated clock block sees it switch (and a few chosen
// gates with the chip's register and bit), and the enable/disable rules.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include <cmsis_core.h>
#include <sim_control.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>

namespace {

// Resets the clock model before each test. Enabling a gate that is already on crashes, so a gate
// left on by an earlier test would break the next one.
class Bus : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
    }
};

// The order matters only as an index: gates_on returns its values in this order, and the block
// number in the gate test refers to it.
constexpr uint32_t kBlocks[4] = {SIM_CHIP_CLK_ENABLE_SET_REG1, SIM_CHIP_CLK_ENABLE_SET_REG2,
                                 SIM_CHIP_CLK_ENABLE_SET_REG3, SIM_CHIP_ULP_MISC_SOFT_SET_REG};

// The gates that are on, per register, as the clock model sees them.
std::vector<uint32_t> gates_on() {
    std::vector<uint32_t> bits;
    for (uint32_t block : kBlocks) bits.push_back(sim_chip_gate_bits(block));
    return bits;
}

TEST_F(Bus, EveryGateSwitchesOneBitOfItsOwnAndLeavesTheOthers) {
    std::set<std::pair<size_t, uint32_t>> used;
    // Walks through every id below ToviHalBusMAX with one neighbouring gate already on, and
    // compares snapshots of all four registers around each switch.
    for (uint32_t id = 0; id < ToviHalBusMAX; id++) {
        SCOPED_TRACE(id);
        // A gate that is on must stay on, also across the read-modify-write of the ULP register.
        const uint32_t other = id == 0 ? 1 : id - 1;
        tovi_hal_bus_enable((ToviHalBus)other);
        const std::vector<uint32_t> before = gates_on();

        tovi_hal_bus_enable((ToviHalBus)id);
        const std::vector<uint32_t> after = gates_on();
        size_t changed = 0, block = 0;
        for (size_t b = 0; b < 4; b++) {
            // Counts the registers that differ and remembers the last one. The index is meaningful
            // because the count is then required to be 1.
            if (after[b] != before[b]) changed++, block = b;
        }
        ASSERT_EQ(changed, 1u) << "one register changes";
        // Holds the bits that are newly on. If before is 0b0100 and after is 0b0110, the result is
        // 0b0010, and OR-ing it into before gives after again. Had the switch also cleared a bit,
        // the next check would fail.
        const uint32_t bit = after[block] & ~before[block];
        EXPECT_EQ(after[block], before[block] | bit);
        EXPECT_EQ(bit, tovi_hal_bus[id]);
        // Clearing the lowest set bit leaves 0 only if there was no second one: 0b0010 & 0b0001 is
        // 0, but 0b0110 & 0b0101 is 0b0100.
        ASSERT_EQ(bit & (bit - 1), 0u) << std::hex << bit;
        // The key includes the register, since the same bit may stand for different gates in
        // different registers.
        EXPECT_TRUE(used.insert({block, bit}).second) << "another gate has this bit";
        tovi_hal_bus_disable((ToviHalBus)id);
        EXPECT_EQ(gates_on(), before);
        tovi_hal_bus_enable((ToviHalBus)id);
        EXPECT_EQ(gates_on(), after);

        // Both gates must be off again, because this id is the neighbour that the next round
        // enables, and a second enable would crash.
        tovi_hal_bus_disable((ToviHalBus)id);
        tovi_hal_bus_disable((ToviHalBus)other);
        EXPECT_EQ(gates_on(), std::vector<uint32_t>(4, 0u));
    }
}

TEST_F(Bus, ChosenGatesHaveTheChipsRegisterAndBit) {
    struct Case {
        ToviHalBus id;
        // Pins the numeric value of the enumerator, which is also the index into tovi_hal_bus.
        uint32_t number;
        uint32_t block;
        // A bit position, not a mask.
        uint32_t bit;
    };
    const Case cases[] = {
        {ToviHalBusUSART1_PCLK, 0, SIM_CHIP_CLK_ENABLE_SET_REG1, 0},
        {ToviHalBusHWRNG_PCLK, 19, SIM_CHIP_CLK_ENABLE_SET_REG1, 22},
        {ToviHalBusULPSS_CLK, 28, SIM_CHIP_CLK_ENABLE_SET_REG1, 31},
        {ToviHalBusUDMA_HCLK, 32, SIM_CHIP_CLK_ENABLE_SET_REG2, 6},
        {ToviHalBusQEI_PCLK, 42, SIM_CHIP_CLK_ENABLE_SET_REG2, 17},
        {ToviHalBusEGPIO_CLK, 67, SIM_CHIP_CLK_ENABLE_SET_REG3, 16},
        {ToviHalBusUlpEGPIO_CLK_EN, 94, SIM_CHIP_ULP_MISC_SOFT_SET_REG, 14},
        {ToviHalBusUlpPCLK_UART, 99, SIM_CHIP_ULP_MISC_SOFT_SET_REG, 9},
        {ToviHalBusUlpPCM, 106, SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ((uint32_t)c.id, c.number);
        tovi_hal_bus_enable(c.id);
        EXPECT_TRUE(sim_chip_gate_on(c.block, c.bit));
        tovi_hal_bus_disable(c.id);
    }
}

TEST_F(Bus, M4GatesUseTheSetAndClearRegistersNeverAReadModifyWrite) {
    tovi_hal_bus_enable(ToviHalBusUDMA_HCLK);
    tovi_hal_bus_disable(ToviHalBusUDMA_HCLK);
    // One write to each register is all that is allowed. Switching off by rewriting the set
    // register would show up as a second write there.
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
        // A nonzero mask makes the restore visible: code that simply wrote 0 on the way out would
        // fail the check for 0x40.
        __set_BASEPRI(0x40);
        tovi_hal_bus_enable(ToviHalBusUlpSCLK_UART);
        EXPECT_EQ(__get_BASEPRI(), 0x40u);
        __set_BASEPRI(0);
        ran = true;
    });
    // The injected handler refers to the local flag, so it is replaced before that flag goes out
    // of scope.
    sim_irq_set_handler(10, {});
    // Without this, a handler that never ran would skip its checks unnoticed.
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
    // The pairs cover both kinds of register, the set/clear ones and the ULP one. Id 107 is the
    // first past the last gate, 106.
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
        // Each case runs in a child process, so a gate it switched on is still off here for the
        // next case.
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
    }
}

// The other side of the bound from the id 107 cases: 106 must still work.
TEST_F(Bus, LastIdIsAccepted) {
    tovi_hal_bus_enable(ToviHalBusUlpPCM);
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0));
}

}  // namespace
