// The chip kit's clock calls that the HAL's clock bring-up makes: switching the M4 core between its
// clock sources, programming the SoC PLL, and refreshing SystemCoreClock from the clock tree.
// Target-neutral declarations only: on the chip the vendor kit supplies the definitions, on the host
// sim/chip/kit does. SystemCoreClock itself is declared by the core header.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The M4 clock block (clock gates, clock selection, PLL status); the kit's calls take its address.
typedef struct M4CLK_Type M4CLK_Type;
#define M4CLK ((M4CLK_Type*)0x46000000u)

// Sources the M4 SoC clock can run from (the two the bring-up uses).
typedef enum {
    M4_ULPREFCLK = 0,  // ultra-low-power reference clock (the 40 MHz crystal)
    M4_SOCPLLCLK = 1,  // SoC PLL
} KitM4ClockSource;

// Kit status: 0 on success, any other value is an error code.
typedef int32_t kit_clock_status_t;

// Runs the M4 SoC clock from `source` divided by `divider` (0 and 1: undivided) and updates
// SystemCoreClock.
kit_clock_status_t clk_m4_soc_clk_config(M4CLK_Type* clk, KitM4ClockSource source, uint32_t divider);

// Programs the SoC PLL to `pll_hz` from a reference clock of `reference_hz`.
kit_clock_status_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* clk, uint32_t pll_hz, uint32_t reference_hz);

// Sets SystemCoreClock to the frequency the core currently runs at.
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif
