// The Bluetooth Low Energy service "BleSrv": the main controller runs this chip's BLE peripheral
// over intercom channel 5 (advertising on and off, the service state, GATT services with their
// values, notifications; the values a central writes go back to it). What the rest of the firmware
// needs of it is its service entry, a row of the services table.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Service entry of "BleSrv" (application id "ble"): creates the service and runs its event loop for
// good. The service object is the record "ble".
int32_t ble_srv(void* arg);

#ifdef __cplusplus
}
#endif
