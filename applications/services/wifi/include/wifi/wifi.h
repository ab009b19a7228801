// The Wi-Fi service "WifiSrv": the main controller drives the Wi-Fi client station through it over
// the link's channel 1 (one request, one response), and it publishes the Wi-Fi state on the record
// "wifi": every message is a pointer to the service's one-byte WifiState, read during the call.
#pragma once

#include <stdint.h>

#include "wifi_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Service entry (its row in the services table): creates the service and runs its event loop.
int32_t wifi_srv(void* arg);

// The state last published on "wifi" (WifiStateDeinit before the service exists), for a subscriber
// that joins after the change to it.
WifiState wifi_get_state(void);

#ifdef __cplusplus
}
#endif
