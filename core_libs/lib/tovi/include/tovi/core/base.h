// Shared result and timeout conventions of the core runtime.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviStatusOk = 0,
    ToviStatusError = -1,
    ToviStatusErrorTimeout = -2,
    ToviStatusErrorResource = -3,
    ToviStatusErrorParameter = -4,
    ToviStatusErrorNoMemory = -5,
    ToviStatusErrorISR = -6,
    ToviStatusReserved = 0x7FFFFFFF,  // widens the type to 32 bits
} ToviStatus;

// A timeout in ticks (1 tick = 1 ms); 0 does not wait.
typedef uint32_t ToviWait;
#define ToviWaitForever ((ToviWait)0xFFFFFFFFu)

#ifdef __cplusplus
}
#endif
