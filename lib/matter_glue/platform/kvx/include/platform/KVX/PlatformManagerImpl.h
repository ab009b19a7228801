// The device's platform manager: the generic implementation on the core runtime, the device's
// initialisation order, the random-number lock of the elliptic-curve code and the hourly count of
// operational hours.
#pragma once

#include <stdint.h>

#include <platform/PlatformManager.h>
#include <platform/KVX/GenericPlatformManagerImpl_Tovi.h>
#include <tovi/core/mutex.h>

namespace chip {
namespace System {
class Layer;
}
namespace DeviceLayer {

class PlatformManagerImpl : public PlatformManager,
                            public Internal::GenericPlatformManagerImpl_Tovi<PlatformManagerImpl> {
    friend PlatformManager;
    friend Internal::GenericPlatformManagerImpl<PlatformManagerImpl>;
    friend Internal::GenericPlatformManagerImpl_Tovi<PlatformManagerImpl>;
    friend PlatformManager& PlatformMgr();
    friend PlatformManagerImpl& PlatformMgrImpl();

  public:
    static constexpr uint32_t kOperationalHoursSeconds = 3600;

    static ToviMutex* rngMutexHandle;
    // The hourly timer callback: one more operational hour, then the timer again, whatever happened.
    static void UpdateOperationalHours(System::Layer* systemLayer, void* appState);

    static PlatformManagerImpl sInstance;
};

}  // namespace DeviceLayer
}  // namespace chip

#include <platform/internal/PlatformManagerInline.h>
