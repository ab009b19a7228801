// The Matter service "MatterSrv": once Wi-Fi is up it starts the Matter stack and server, opens the
// commissioning window while the device belongs to no fabric, and then runs the Matter event loop on
// its own thread for the rest of the run. A failed start leaves the thread suspended.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Service entry (its row in the services table): does not return once the stack runs.
int32_t matter_srv(void* arg);

#ifdef __cplusplus
}
#endif
