// "ble_test": the Bluetooth Low Energy direct test mode from a nested shell, with the network
// processor booted for Bluetooth only: RF channel, PHY, payload length and pattern, a receiver or
// transmitter test started and stopped, and the number of packets the receiver counted.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void ble_test_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
