// Host side of the chip's boot record: 496 bytes of flash at 0x081F0000, read by firmware through the
// register-access layer (a raw pointer to that address could fall inside the host program's own
// image). The image starts all zero; the board and tests fill it. Host only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_BOOT_RECORD_BASE 0x081F0000u
#define SIM_BOOT_RECORD_SIZE 496u

// The image itself, for writing.
uint8_t* sim_boot_record_image(void);

#ifdef __cplusplus
}
#endif
