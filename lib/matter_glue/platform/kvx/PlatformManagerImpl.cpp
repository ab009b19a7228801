// The device's platform manager.
#include <platform/KVX/PlatformManagerImpl.h>

#include <lib/support/logging/CHIPLogging.h>
#include <platform/CHIPDeviceLayer.h>

#include "GenericPlatformManagerImpl_Tovi.ipp"

namespace chip {
namespace DeviceLayer {

namespace Internal {
template class GenericPlatformManagerImpl<PlatformManagerImpl>;
template class GenericPlatformManagerImpl_Tovi<PlatformManagerImpl>;
}  // namespace Internal

PlatformManagerImpl PlatformManagerImpl::sInstance;
ToviMutex* PlatformManagerImpl::rngMutexHandle;

void PlatformManagerImpl::UpdateOperationalHours(System::Layer* systemLayer, void* appState) {
    uint32_t totalOperationalHours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours) == CHIP_NO_ERROR) {
        ConfigurationMgr().StoreTotalOperationalHours(totalOperationalHours + 1);
    } else {
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    SystemLayer().StartTimer(System::Clock::Seconds32(kOperationalHoursSeconds), UpdateOperationalHours,
                             nullptr);
}

}  // namespace DeviceLayer
}  // namespace chip
