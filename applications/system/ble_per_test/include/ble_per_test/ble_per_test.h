// "ble_per_test": the Bluetooth Low Energy packet-error-rate test from a nested shell, with the
// network processor booted for Wi-Fi and Bluetooth and its WLAN radio switched off: channel, PHY,
// payload, transmit mode, hopping and power, a PER transmission or reception started and stopped, and
// its statistics shown every 500 ms while it runs.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void ble_per_test_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
