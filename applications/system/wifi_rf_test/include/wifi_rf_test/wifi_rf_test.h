// "wifi_rf_test": radio tests of the Wi-Fi transmitter and receiver from a nested shell, with the
// network processor booted in its transmit-test mode: power, channel, modulation mode and data rate,
// a continuous or burst transmission, and a receive test printing the packet-error statistics of the
// radio's reports.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void wifi_rf_test_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
