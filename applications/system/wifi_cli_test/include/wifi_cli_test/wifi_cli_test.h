// "wifi_cli_test": the Wi-Fi side of the network processor by hand, one sub-command per call:
// "wifi_init [MODE]" boots it in one of five operating modes, "wifi_scan" lists the 2.4 GHz networks,
// "wifi_deinit" gives the processor back. The processor is held through the bring-up's hold count
// from "wifi_init" to "wifi_deinit", so "wifi_deinit" never shuts down a processor that another user
// (the Wi-Fi service, the BLE worker, a shell application) holds.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void wifi_cli_test_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
