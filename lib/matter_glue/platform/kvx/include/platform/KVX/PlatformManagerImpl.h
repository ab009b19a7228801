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
    // Random bytes for an elliptic-curve library with one global random function, under
    // rngMutexHandle: `size` on success, 0 on failure. The curve code on Mbed TLS takes its random
    // function with each call (P256Curve::Random), so nothing installs this one.
    static int uECC_RNG_Function(uint8_t* dest, unsigned size);
    // The hourly timer callback: one more operational hour, then the timer again, whatever happened.
    static void UpdateOperationalHours(System::Layer* systemLayer, void* appState);

    static PlatformManagerImpl sInstance;

  private:
    // The device's order: the key-value store (which creates the stack lock first, for its cleanup
    // thread), the real-time clock, the random-number lock, the generic initialisation, then the
    // hourly timer under the stack lock.
    CHIP_ERROR _InitChipStack();
};

}  // namespace DeviceLayer
}  // namespace chip

#include <platform/internal/PlatformManagerInline.h>
