// Interrupt side of the application core: names of the exceptions and interrupt lines, as the crash
// report prints them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The name of an exception (by its number, the IPSR value; interrupt line n is exception 16 + n), or
// NULL for numbers without a name (0, 1, reserved slots, unused lines and anything above 90).
const char* tovi_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
