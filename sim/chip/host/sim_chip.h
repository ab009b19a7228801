// Host side of the simulated chip's clock and power blocks, for the register-access layer and tests.
// Host only: firmware code reaches these registers through the register-access layer, never here.
//
// Modelled: the three clock-gate set/clear register pairs of the M4 clock block and the ultra-low-power
// gate register (reset value 0: every gate off), the clock-selection registers and the PLL status
// register (its clock-switch bits always read as done), and opaque stores for the clock-tree and pad
// registers the bring-up writes (they keep the value and count the writes). Any other address in
// these blocks is not the chip's: the bus stops the run naming the address. The registers take 32-bit
// accesses only.
//
// Everything here runs on the thread that holds the simulated CPU (see sim_core.h).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kit_clock.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers of the M4 clock block and the ultra-low-power clock block.
#define SIM_CHIP_M4CLK_BASE 0x46000000u
#define SIM_CHIP_CLK_ENABLE_SET_REG1 0x46000000u
#define SIM_CHIP_CLK_ENABLE_CLR_REG1 0x46000004u
#define SIM_CHIP_CLK_ENABLE_SET_REG2 0x46000008u
#define SIM_CHIP_CLK_ENABLE_CLR_REG2 0x4600000Cu
#define SIM_CHIP_CLK_ENABLE_SET_REG3 0x46000010u
#define SIM_CHIP_CLK_ENABLE_CLR_REG3 0x46000014u
#define SIM_CHIP_CLK_CONFIG_REG2 0x4600001Cu
#define SIM_CHIP_CLK_CONFIG_REG4 0x46000024u
#define SIM_CHIP_PLL_STAT_REG 0x46000058u
#define SIM_CHIP_ULP_MISC_SOFT_SET_REG 0x24041400u
#define SIM_CHIP_ULP_UART_CLK_GEN_REG 0x24041420u

// PLL_STAT_REG: the USART0 and UART1 clock switches (bits 10 and 11) are always done.
#define SIM_CHIP_PLL_STAT_VALUE ((1u << 10) | (1u << 11))

// Maps every modelled register on the simulated bus (each one on its own, 4 bytes wide); later calls
// do nothing.
void sim_chip_clock_attach(void);

// Back to reset values: every gate off, every store 0, write counts 0.
void sim_chip_clock_reset(void);

// Current bits of a gate register: one of the three set registers or ULP_MISC_SOFT_SET_REG.
uint32_t sim_chip_gate_bits(uint32_t set_register);

// Whether gate bit `bit` of a gate register is on; other peripheral models use it to refuse access
// while their clock is off.
bool sim_chip_gate_on(uint32_t set_register, unsigned bit);

// Value last written to a modelled register (0 after reset); false for an address not modelled.
bool sim_chip_store_get(uint32_t address, uint32_t* value);

// Writes to a modelled register since the last reset.
uint32_t sim_chip_store_writes(uint32_t address);

// The kit's clock stand-ins (sim/chip/kit). Each call can be made to fail once, to test the callers'
// crash paths.
typedef enum {
    SimKitClockCallSocClkConfig = 0,   // clk_m4_soc_clk_config
    SimKitClockCallSetSocPllFreq = 1,  // RSI_CLK_SetSocPllFreq
    SimKitClockCallCount = 2,
} SimKitClockCall;

// Frequencies of the clock tree's sources in the model.
#define SIM_KIT_ULPREF_HZ 40000000u

// The `nth` next call of `call` (1 = the very next one) returns `status` (non-zero) and changes nothing.
void sim_kit_clock_fail(SimKitClockCall call, uint32_t nth, int32_t status);

// Calls of `call` since the last reset, failed ones included.
uint32_t sim_kit_clock_calls(SimKitClockCall call);

// The model's clock state: the source the core runs from and the programmed PLL frequency (0 while
// the PLL is not programmed).
uint32_t sim_kit_clock_source(void);
uint32_t sim_kit_clock_pll_hz(void);

// Back to the boot state: the core on the ultra-low-power reference clock, PLL off, no failures
// armed, counts 0. SystemCoreClock is left alone until the next SystemCoreClockUpdate.
void sim_kit_clock_reset(void);

#ifdef __cplusplus
}
#endif
