// The encoder driver on the QEI model: its set-up, the interrupt's state machine driven by scripted
// status bits and counter values, and whole turns of the knob through the two phase pads.
#include <gtest/gtest.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <sim_control.h>
#include <sim_core.h>

#include <vector>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_interrupt.h>
#include <tovi_hal/tovi_hal_qei.h>

namespace {

// Checks how the encoder driver turns counter values and status bits into signed movement reports.
// Most tests script the interrupt by setting the counter, raising bits and letting the handler
// run; one instead toggles the phase pads and lets simulated time pass, so the decoder model does
// the counting. Reports reach a callback that stores each delta and whether it arrived in
// interrupt context. A burst goes from idle through start to rotation and back to idle, where the
// driver's position and the counter return to 0. The driver state and the report store are
// globals, so the fixture clears both before the set-up.
constexpr uint32_t kQeiBase = 0x47060000u;
constexpr unsigned kPhaseA = 9, kPhaseB = 10;  // Ulp pads

// Filled by the callback and read by the tests. The flag starts true and stays false after one
// call outside an interrupt, so a single check at the end covers a whole test.
struct Reports {
    std::vector<int> deltas;
    bool all_in_interrupt = true;
};
Reports reports;

void record(int16_t delta, void* context) {
    Reports* r = static_cast<Reports*>(context);
    r->deltas.push_back(delta);
    // IPSR is 0 in thread mode and holds the exception number inside a handler.
    r->all_in_interrupt = r->all_in_interrupt && __get_IPSR() != 0;
}

int sum(const std::vector<int>& deltas) {
    int total = 0;
    for (int d : deltas) total += d;
    return total;
}

class Qei : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
        sim_chip_gpio_reset();
        sim_chip_qei_reset();
        tovi_hal_cortex_init_early();
        tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
        tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
        // The driver's state outlives a test in the same process. Clearing it also removes an
        // earlier test's callback, so tests that want reports must call with_callback.
        tovi_hal_qei = ToviHalQei{};
        reports = Reports{};
        tovi_hal_qei_init();
    }

    static void with_callback() { tovi_hal_qei_set_delta_pos_callback(record, &reports); }

    // Scripted stimulus: the counter as the decoder left it, then the status bits it raised.
    static void interrupt(uint32_t position, uint32_t bits) {
        // The counter is set before the bits are raised because the handler computes its delta
        // from the counter. The preempt point then lets the pending interrupt run before this
        // returns.
        sim_chip_qei_set_position(position);
        sim_chip_qei_raise(bits);
        sim_cpu_preempt_point();
    }

    // One detent is half a quadrature cycle: one edge of each phase, 2 ms apart.
    void turn(int detents) {
        for (int i = 0; i < (detents < 0 ? -detents : detents); i++) {
            for (int edge = 0; edge < 2; edge++) {
                // Picks the phase that moves next. From equal levels a forward turn toggles A and
                // then B (11, 01, 00), while a backward turn toggles B first (11, 10, 00). Both
                // levels are equal again after each detent, so the next turn can go either way.
                const bool toggle_a = (a_ == b_) == (detents > 0);
                (toggle_a ? a_ : b_) = !(toggle_a ? a_ : b_);
                sim_chip_gpio_drive(SimChipGpioUlp, toggle_a ? kPhaseA : kPhaseB,
                                    (toggle_a ? a_ : b_) ? SimChipGpioDriveHigh : SimChipGpioDriveLow);
                sim_advance_time_ns(2000000);
            }
        }
    }

    // Both phases start high, as the pads' pull-ups hold them. The levels carry over between
    // turns, so a new burst continues from where the knob stopped.
    bool a_ = true, b_ = true;
};

TEST_F(Qei, InitRoutesThePhasesAndArmsTheMovementInterrupts) {
    for (unsigned pad : {kPhaseA, kPhaseB}) {
        EXPECT_EQ(sim_chip_gpio_function(SimChipGpioUlp, pad), 6u);
        EXPECT_EQ(sim_chip_gpio_pad_pull(SimChipGpioUlp, pad), SimChipGpioPullUp);
    }
    for (unsigned pin : {73u, 74u}) {
        EXPECT_EQ(sim_chip_gpio_function(SimChipGpioHp, pin), 3u);
        EXPECT_EQ(sim_chip_gpio_pad_pull(SimChipGpioHp, pin), SimChipGpioPullNone);
    }
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG2, 17));
    EXPECT_EQ(reg_read32(kQeiBase + 0x0C) & 3u, 1u);
    EXPECT_EQ(reg_read32(kQeiBase + 0x38), 0x1FFu);
    EXPECT_EQ(reg_read32(kQeiBase + 0x3C), 10000u);
    EXPECT_EQ(reg_read32(kQeiBase + 0x4C), 1u);
    EXPECT_EQ(reg_read32(kQeiBase + 0x44), 1u);
    EXPECT_EQ(sim_chip_qei_mask(), 0x28u);  // position reset and match unmasked, velocity masked
    EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)SIM_CHIP_QEI_LINE), 1u);
    // The priority byte holds the level shifted left by two: 10 * 4 = 40.
    EXPECT_EQ(reg_read8(0xE000E400u + SIM_CHIP_QEI_LINE), 40u);  // level 10
}

// Each delta is the counter minus the last position, taken as a signed 16-bit number. From 0x0002
// to 0xFFFE the difference is 0xFFFC, which is -4. From 0x0001 to 0x9001 it is 0x9000, more than
// half the range, so it reads as -0x7000.
TEST_F(Qei, ScriptedInterruptsGiveTheSignedShortDeltas) {
    struct Step {
        uint32_t position;
        uint32_t bits;
        std::vector<int> deltas;  // reported by this step
        ToviHalQeiState state;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const uint32_t kBegin = SIM_CHIP_QEI_POSITION_MATCH;
    const uint32_t kUnder = SIM_CHIP_QEI_POSITION_RESET;
    const uint32_t kOver = SIM_CHIP_QEI_VELOCITY_OVER;
    const uint32_t kLess = SIM_CHIP_QEI_VELOCITY_LESS;
    const Case cases[] = {
        {"forward burst",
         {{1, kBegin, {1}, HalQeiStateStart},
          {4, kOver, {3}, HalQeiStateRotation},
          {4, kOver | kLess, {}, HalQeiStateIDLE}}},
        {"0x0002 to 0xFFFE is -4",
         {{2, kBegin, {2}, HalQeiStateStart}, {0xFFFE, kOver, {-4}, HalQeiStateRotation}}},
        {"backward start through 0",
         {{0xFFFF, kUnder, {-1}, HalQeiStateStart}, {0xFFFD, kOver, {-2}, HalQeiStateRotation}}},
        {"no change, no call",
         {{1, kBegin, {1}, HalQeiStateStart},
          {1, kOver, {}, HalQeiStateRotation},
          {1, kOver, {}, HalQeiStateRotation}}},
        {"across the signed 16-bit boundary",
         {{0x7FF0, kBegin, {0x7FF0}, HalQeiStateStart}, {0x8010, kOver, {0x20}, HalQeiStateRotation}}},
        {"more than half the counter is the other way",
         {{1, kBegin, {1}, HalQeiStateStart}, {0x9001, kOver, {-0x7000}, HalQeiStateRotation}}},
        {"slow start falls back to idle",
         {{1, kBegin, {1}, HalQeiStateStart}, {1, kLess, {}, HalQeiStateIDLE}}},
        {"a begin seen while turning is only acknowledged",
         {{1, kBegin, {1}, HalQeiStateStart}, {3, kOver | kBegin, {2}, HalQeiStateRotation}}},
    };
    with_callback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from the state the set-up leaves.
        sim_chip_qei_reset();
        // The model reset wipes what the set-up wrote, so these writes and the two fields below
        // put it back without a second init. The callback registered above the loop stays in
        // place.
        reg_write32(kQeiBase + 0x34, 0x11);
        reg_write32(kQeiBase + 0x30, 0x20);
        tovi_hal_qei.state = HalQeiStateIDLE;
        tovi_hal_qei.pos = 0;
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            reports.deltas.clear();
            interrupt(s.position, s.bits);
            EXPECT_EQ(reports.deltas, s.deltas);
            EXPECT_EQ(tovi_hal_qei.state, s.state);
            EXPECT_EQ(sim_chip_qei_status(), 0u);  // everything seen is acknowledged
        }
    }
    EXPECT_TRUE(reports.all_in_interrupt);
}

TEST_F(Qei, StopReportsWhatMovedSinceTheLastReportThenCountsFromZero) {
    with_callback();
    interrupt(1, SIM_CHIP_QEI_POSITION_MATCH);
    interrupt(5, SIM_CHIP_QEI_VELOCITY_OVER);
    // The reports of 1 and 4 are dropped here, so the next check sees just the movement from 5 to
    // 8.
    reports.deltas.clear();
    // Three more counts came in after the last window's report, and the window that ends now is slow.
    interrupt(8, SIM_CHIP_QEI_VELOCITY_LESS);
    EXPECT_EQ(reports.deltas, std::vector<int>{3});
    EXPECT_EQ(tovi_hal_qei.state, HalQeiStateIDLE);
    EXPECT_EQ(tovi_hal_qei.pos, 0);
    EXPECT_EQ(sim_chip_qei_position(), 0u);
    EXPECT_GE(sim_chip_qei_position_writes(), 2u);
    EXPECT_FALSE(sim_chip_qei_velocity_running());
    EXPECT_EQ(sim_chip_qei_mask(), 0x28u);

    // The next burst counts from 0 whatever the counter showed before.
    reports.deltas.clear();
    interrupt(0xFFFF, SIM_CHIP_QEI_POSITION_RESET);
    // Had the driver kept its old position of 8, the step to 0xFFFF would have been reported as -9
    // instead of -1.
    EXPECT_EQ(reports.deltas, std::vector<int>{-1});
}

TEST_F(Qei, MovementBeforeTheCallbackIsTrackedButNotReported) {
    interrupt(1, SIM_CHIP_QEI_POSITION_MATCH);
    interrupt(6, SIM_CHIP_QEI_VELOCITY_OVER);
    EXPECT_EQ(tovi_hal_qei.pos, 6);
    with_callback();
    interrupt(9, SIM_CHIP_QEI_VELOCITY_OVER);
    // The position had already been followed to 6, so the first report is 9 - 6 = 3 and not the
    // whole 9.
    EXPECT_EQ(reports.deltas, std::vector<int>{3});
}

TEST_F(Qei, TurnsOfTheKnobAddUpAndEachBurstEndsIdle) {
    struct Case {
        int detents;
    };
    const Case cases[] = {{5}, {-3}, {1}, {-1}, {40}};
    with_callback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detents);
        reports.deltas.clear();
        turn(c.detents);
        sim_advance_time_ns(50000000);  // the knob rests: a slow window ends the burst
        // The number of reports depends on how the edges fall into the velocity windows, so the
        // sum is compared. Two edges make one count, so 5 detents add up to 5.
        EXPECT_EQ(sum(reports.deltas), c.detents);
        // No report in a burst may point against the direction of the turn, even when the sum
        // comes out right.
        for (int d : reports.deltas) EXPECT_EQ(d > 0, c.detents > 0);
        EXPECT_EQ(tovi_hal_qei.state, HalQeiStateIDLE);
        EXPECT_EQ(sim_chip_qei_position(), 0u);
        EXPECT_FALSE(sim_chip_qei_velocity_running());
    }
    EXPECT_TRUE(reports.all_in_interrupt);
}

using QeiDeathTest = Qei;

TEST_F(QeiDeathTest, NullCallbackCrashes) {
    EXPECT_EXIT(tovi_hal_qei_set_delta_pos_callback(nullptr, nullptr),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "ToviHalQei callback pointer NULL");
}

}  // namespace
