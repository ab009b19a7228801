// Compiler and platform glue of lwIP for the firmware: lwIP's assertions end in the firmware's crash
// path with the assertion's text as the crash message; its diagnostics go to the firmware's printf.
#pragma once

#include <stdio.h>

#include <tovi/core/check.h>

// lwIP would include <unistd.h> for ssize_t, which only its socket interface uses.
#define LWIP_NO_UNISTD_H 1

#define LWIP_PLATFORM_ASSERT(message) tovi_crash(message)
#define LWIP_PLATFORM_DIAG(message) \
    do {                            \
        printf message;             \
    } while (0)

// lwIP's random numbers (MLD report delays, local ports) come from the random-number hardware.
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
uint32_t sys_arch_rand(void);
#ifdef __cplusplus
}
#endif
#define LWIP_RAND() sys_arch_rand()
