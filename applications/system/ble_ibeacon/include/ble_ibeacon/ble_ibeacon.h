// "ble_ibeacon": from a nested shell the device advertises as a beacon named "iBeaconKVX" that a
// central can connect to; connections and disconnections are shown until the user leaves the shell,
// and advertising starts again after each disconnection.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void ble_ibeacon_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
