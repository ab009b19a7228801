// Connectivity bases shared by platforms: the UDP endpoint manager, and the answers of a platform
// whose Matter stack manages no Wi-Fi, Thread or BLE link.
#pragma once

#include <inet/UDPEndPoint.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

// The one UDP endpoint manager, out of line: a static member of the template below would be
// instantiated by every caller, and host tests would reach a copy of their own.
Inet::UDPEndPointManager& UDPEndPointManagerInstance();

template <class ImplClass>
class GenericConnectivityManagerImpl_UDP {
  protected:
    Inet::UDPEndPointManager& _UDPEndPointManager() { return UDPEndPointManagerInstance(); }
};

template <class ImplClass>
class GenericConnectivityManagerImpl_NoWiFi {
  protected:
    bool _IsWiFiStationEnabled() { return false; }
};

template <class ImplClass>
class GenericConnectivityManagerImpl_NoThread {
  protected:
    bool _IsThreadEnabled() { return false; }
};

template <class ImplClass>
class GenericConnectivityManagerImpl_NoBLE {
  protected:
    bool _IsBLEAdvertisingEnabled() { return false; }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
