// The device layer's platform manager: the event queue to the Matter thread, the stack lock, the event
// loop and the platform timer. The platform layer's PlatformManagerImpl implements the underscore
// operations; the calls below reach them at compile time (there are no virtual operations).
#pragma once

#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <platform/CHIPDeviceEvent.h>
#include <system/SystemClock.h>
#include <system/SystemLayer.h>

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl;

namespace Internal {
template <class>
class GenericPlatformManagerImpl;
template <class>
class GenericPlatformManagerImpl_Tovi;
}  // namespace Internal

class PlatformManagerDelegate {
  public:
    virtual ~PlatformManagerDelegate() = default;
};

class PlatformManager {
    using ImplClass = PlatformManagerImpl;

  public:
    CHIP_ERROR InitChipStack();
    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void SetDelegate(PlatformManagerDelegate* delegate) { mDelegate = delegate; }
    PlatformManagerDelegate* GetDelegate() const { return mDelegate; }

    CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    void ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    void RunEventLoop();
    void HandleServerStarted();

    void LockChipStack();
    void UnlockChipStack();
    CHIP_ERROR PostEvent(const ChipDeviceEvent* event);
    CHIP_ERROR PostBackgroundEvent(const ChipDeviceEvent* event);
    void DispatchEvent(const ChipDeviceEvent* event);
    CHIP_ERROR StartChipTimer(System::Clock::Timeout duration);
    bool IsChipStackLockedByCurrentThread() const;

    CHIP_ERROR ScheduleLambdaBridge(System::LambdaBridge&& bridge);

  protected:
    PlatformManager() = default;
    ~PlatformManager() = default;
    PlatformManager(const PlatformManager&) = delete;
    PlatformManager& operator=(const PlatformManager&) = delete;

    bool mInitialized = false;

  private:
    PlatformManagerDelegate* mDelegate = nullptr;
};

// The one platform manager.
PlatformManager& PlatformMgr();
PlatformManagerImpl& PlatformMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip

// The platform's implementation, which ends by including platform/internal/PlatformManagerInline.h
// (the calls above, forwarded to it): either header may be included first.
#include <platform/KVX/PlatformManagerImpl.h>
