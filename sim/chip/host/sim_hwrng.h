// Host side of the application core's random-number block (HWRNG) at 0x45090000, for tests.
// Host only.
//
// Control register +0 (bit 0 enables the generator), data register +4 (one 32-bit word per read).
// A data read gives the generator's next word while bit 0 is set and 0 otherwise; the block refuses
// access (the run stops) while its clock gate (bit 22 of the first M4 gate register) is off.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_HWRNG_BASE 0x45090000u
#define SIM_HWRNG_CONTROL 0x45090000u
#define SIM_HWRNG_DATA 0x45090004u
#define SIM_HWRNG_GATE_BIT 22u

// Control 0, counts 0, the generator back to its start (seed 1).
void sim_hwrng_reset(void);
// The generator restarts from `seed`; sim_hwrng_word(n) is the n-th word (0 = first) it gives then.
void sim_hwrng_seed(uint32_t seed);
uint32_t sim_hwrng_word(uint32_t seed, uint32_t n);
// A failed source: while stuck, every data read of an enabled block gives `word` (the generator
// does not advance); sim_hwrng_unstick() lets it go on where it stood. The reset unsticks it.
void sim_hwrng_stick(uint32_t word);
void sim_hwrng_unstick(void);
// Data reads since the reset (also those that read 0), and the control register's writes in order.
uint32_t sim_hwrng_data_reads(void);
uint32_t sim_hwrng_control_write_count(void);
uint32_t sim_hwrng_control_write_at(uint32_t index);

#ifdef __cplusplus
}
#endif
