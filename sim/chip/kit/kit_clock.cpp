// Stand-ins for the chip kit's clock calls (kit_clock.h) over a small model of the clock tree: which
// source the M4 core runs from and what the SoC PLL is programmed to. The calls refuse what the chip
// refuses (an unknown block, a PLL change while the core runs from it, a switch to an unprogrammed
// PLL) and can be made to fail on purpose (sim_kit_clock_fail).
#include "cmsis_core.h"
#include "kit_clock.h"
#include "sim_chip.h"

namespace {

constexpr kit_clock_status_t kInvalidParameter = 1;
constexpr kit_clock_status_t kInvalidState = 2;

constexpr uint32_t kPllMaxHz = 180000000u;

struct Failure {
    uint32_t nth;  // 0: nothing armed
    kit_clock_status_t status;
};

uint32_t source = M4_ULPREFCLK;
uint32_t divider = 0;
uint32_t pll_hz = 0;
uint32_t calls[SimKitClockCallCount];
Failure failures[SimKitClockCallCount];

// Counts the call; true (with the status to return) when an armed failure is due.
bool injected(SimKitClockCall call, kit_clock_status_t* status) {
    calls[call]++;
    Failure& f = failures[call];
    if (f.nth == 0) return false;
    if (--f.nth != 0) return false;
    *status = f.status;
    return true;
}

uint32_t source_hz(uint32_t s) {
    switch (s) {
        case M4_ULPREFCLK:
            return SIM_KIT_ULPREF_HZ;
        case M4_SOCPLLCLK:
            return pll_hz;
        default:
            return 0;
    }
}

uint32_t core_hz() {
    uint32_t hz = source_hz(source);
    return divider > 1 ? hz / divider : hz;
}

}  // namespace

extern "C" {

kit_clock_status_t clk_m4_soc_clk_config(M4CLK_Type* clk, KitM4ClockSource new_source, uint32_t new_divider) {
    kit_clock_status_t status;
    if (injected(SimKitClockCallSocClkConfig, &status)) return status;
    if (clk != M4CLK) return kInvalidParameter;
    if (source_hz(new_source) == 0) return new_source == M4_SOCPLLCLK ? kInvalidState : kInvalidParameter;
    source = new_source;
    divider = new_divider;
    SystemCoreClock = core_hz();
    return 0;
}

kit_clock_status_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* clk, uint32_t new_pll_hz, uint32_t reference_hz) {
    kit_clock_status_t status;
    if (injected(SimKitClockCallSetSocPllFreq, &status)) return status;
    if (clk != M4CLK || reference_hz != SIM_KIT_ULPREF_HZ) return kInvalidParameter;
    if (new_pll_hz == 0 || new_pll_hz > kPllMaxHz) return kInvalidParameter;
    // The core must be moved off the PLL before the PLL is reprogrammed.
    if (source == M4_SOCPLLCLK) return kInvalidState;
    pll_hz = new_pll_hz;
    return 0;
}

uint32_t sim_kit_clock_peripheral_hz(void) {
    return core_hz();
}

void SystemCoreClockUpdate(void) {
    SystemCoreClock = core_hz();
}

void sim_kit_clock_fail(SimKitClockCall call, uint32_t nth, int32_t status) {
    failures[call] = Failure{nth, status};
}

uint32_t sim_kit_clock_calls(SimKitClockCall call) {
    return calls[call];
}

uint32_t sim_kit_clock_source(void) {
    return source;
}

uint32_t sim_kit_clock_pll_hz(void) {
    return pll_hz;
}

void sim_kit_clock_reset(void) {
    source = M4_ULPREFCLK;
    divider = 0;
    pll_hz = 0;
    for (int i = 0; i < SimKitClockCallCount; i++) {
        calls[i] = 0;
        failures[i] = Failure{0, 0};
    }
}

int sim_kit_clock_run_pll(uint32_t hz) {
    sim_kit_clock_reset();
    const int status = RSI_CLK_SetSocPllFreq(M4CLK, hz, SIM_KIT_ULPREF_HZ);
    return status != 0 ? status : clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0);
}

}  // extern "C"
