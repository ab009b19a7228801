// The device layer's entry points.
#pragma once

#include <inet/UDPEndPoint.h>
#include <platform/ConfigurationManager.h>
#include <platform/ConnectivityManager.h>
#include <platform/PlatformManager.h>
#include <system/SystemLayer.h>

namespace chip {
namespace DeviceLayer {

// The system layer (a function-local static of the platform's System::LayerImpl).
System::Layer& SystemLayer();
inline Inet::UDPEndPointManager* UDPEndPointManager() {
    return &ConnectivityMgr().UDPEndPointManager();
}

}  // namespace DeviceLayer
}  // namespace chip
