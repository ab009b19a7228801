// The device layer's connectivity manager: the platform's ConnectivityManagerImpl implements the
// underscore operations, which the calls below reach at compile time.
#pragma once

#include <lib/core/CHIPError.h>
#include <platform/CHIPDeviceEvent.h>

namespace chip {
namespace Inet {
class UDPEndPointManager;
}
namespace DeviceLayer {

class ConnectivityManagerImpl;

class ConnectivityManager {
    using ImplClass = ConnectivityManagerImpl;

  public:
    CHIP_ERROR Init();
    void OnPlatformEvent(const ChipDeviceEvent* event);
    Inet::UDPEndPointManager& UDPEndPointManager();
    bool IsWiFiStationEnabled();
    bool IsThreadEnabled();
    bool IsBLEAdvertisingEnabled();

  protected:
    ConnectivityManager() = default;
    ~ConnectivityManager() = default;
    ConnectivityManager(const ConnectivityManager&) = delete;
    ConnectivityManager& operator=(const ConnectivityManager&) = delete;
};

ConnectivityManager& ConnectivityMgr();
ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip

// The platform's implementation, which ends by including platform/internal/ConnectivityManagerInline.h.
#include <platform/KVX/ConnectivityManagerImpl.h>
