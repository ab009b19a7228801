// The exception and interrupt-line names the crash report prints.
#include <gtest/gtest.h>

#include <tovi_hal/tovi_hal_interrupt.h>

namespace {

// Checks the text that tovi_hal_interrupt_get_name gives for an exception number, where the core's
// own exceptions come first and interrupt line n sits at 16 + n, so line(2) is number 18. Two
// value tables drive one parameterized test that compares exact strings. A separate sweep over
// every number from 16 to 255 checks only whether a name exists, so a wrong string on a line
// outside the tables does not fail it.
constexpr uint32_t line(uint32_t n) {
    return 16 + n;
}

struct NameCase {
    uint32_t exception_number;
    const char* name;  // NULL: no name
};

class InterruptName : public testing::TestWithParam<NameCase> {};

TEST_P(InterruptName, MatchesTheVectorTable) {
    const NameCase& c = GetParam();
    const char* name = tovi_hal_interrupt_get_name(c.exception_number);
    if (c.name == nullptr) {
        EXPECT_EQ(name, nullptr) << name;
    } else {
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Exceptions, InterruptName,
                         testing::Values(NameCase{0, nullptr}, NameCase{1, nullptr}, NameCase{2, "NMI"},
                                         NameCase{3, "HardFault"}, NameCase{4, "MemMgmt"},
                                         NameCase{5, "BusFault"}, NameCase{6, "UsageFault"},
                                         NameCase{7, nullptr}, NameCase{10, nullptr}, NameCase{11, "SVC"},
                                         NameCase{12, "DebugMon"}, NameCase{13, nullptr},
                                         NameCase{14, "PendSV"}, NameCase{15, "SysTick"}));

INSTANTIATE_TEST_SUITE_P(Lines, InterruptName,
                         testing::Values(NameCase{line(0), nullptr}, NameCase{line(1), nullptr},
                                         NameCase{line(2), "TIMER0"}, NameCase{line(9), nullptr},
                                         NameCase{line(22), "NPSS_TO_MCU_SYSRTC_INTR"},
                                         NameCase{line(30), nullptr}, NameCase{line(38), "USART0"},
                                         NameCase{line(39), "UART1"}, NameCase{line(49), "QEI"},
                                         NameCase{line(52), "EGPIO_PIN_0"}, NameCase{line(59), "EGPIO_PIN_7"},
                                         NameCase{line(65), nullptr}, NameCase{line(69), "PLL_CLOCK"},
                                         NameCase{line(73), nullptr}, NameCase{line(74), "TASS_P2P"},
                                         NameCase{91, nullptr}, NameCase{255, nullptr},
                                         NameCase{0x100 + 15, nullptr}));

// Every line the vector table binds to a named handler has a name; only the lines without one are
// unnamed.
TEST(InterruptName, EveryLineOfTheChipIsNamedExceptTheUnusedOnes) {
    // These 16 of the 75 lines must give null, which leaves 59 that must have a name.
    const uint32_t unnamed[] = {0, 1, 9, 30, 32, 40, 43, 45, 65, 66, 67, 68, 70, 71, 72, 73};
    for (uint32_t n = 0; n <= 74; n++) {
        bool expect_name = true;
        // One match with n turns the flag false, and the later entries cannot set it back.
        for (uint32_t u : unnamed) expect_name = expect_name && u != n;
        EXPECT_EQ(tovi_hal_interrupt_get_name(line(n)) != nullptr, expect_name) << "line " << n;
    }
    for (uint32_t e = line(75); e <= 0xFF; e++) EXPECT_EQ(tovi_hal_interrupt_get_name(e), nullptr) << e;
}

}  // namespace
