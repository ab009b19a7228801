// The device's connectivity manager: the device's IP link is the Wi-Fi service's, not Matter's, so
// only the UDP endpoint manager serves; Wi-Fi, Thread and BLE are not managed here.
#pragma once

#include <platform/ConnectivityManager.h>
#include <platform/internal/GenericConnectivityManagerImpl_UDP.h>

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final
    : public ConnectivityManager,
      public Internal::GenericConnectivityManagerImpl_UDP<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoWiFi<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoThread<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoBLE<ConnectivityManagerImpl> {
    friend ConnectivityManager;

  public:
    static ConnectivityManagerImpl sInstance;

  private:
    CHIP_ERROR _Init();
    void _OnPlatformEvent(const ChipDeviceEvent* event);
};

}  // namespace DeviceLayer
}  // namespace chip

#include <platform/internal/ConnectivityManagerInline.h>
