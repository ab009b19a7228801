// The device's connectivity manager.
#include <platform/KVX/ConnectivityManagerImpl.h>

#include <lib/support/logging/CHIPLogging.h>

namespace chip {
namespace DeviceLayer {

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

CHIP_ERROR ConnectivityManagerImpl::_Init() {
    return CHIP_NO_ERROR;
}

// Events are only logged by their type number; none changes any state here, so code that must
// react to an event has to do so elsewhere.
void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

}  // namespace DeviceLayer
}  // namespace chip
