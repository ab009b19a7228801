// Inside the Matter service: the service object. Included by the service's source and its tests only.
#pragma once

#include <app/server/Server.h>
#include <lib/core/CHIPError.h>

#include <matter/matter.h>

// How long the commissioning window stays open, and how long the service lets the network settle
// after Wi-Fi comes up.
#define MATTER_COMMISSIONING_WINDOW_SECONDS 900u
#define MATTER_NETWORK_SETTLE_MS 3000u

class MatterSrv {
  public:
    // Waits for Wi-Fi, then starts the stack and the server; the first error ends it and is returned.
    CHIP_ERROR init();

    chip::CommonCaseDeviceServerInitParams m_server_init_params;
};
