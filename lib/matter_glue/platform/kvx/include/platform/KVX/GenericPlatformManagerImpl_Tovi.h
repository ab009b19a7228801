// The platform manager on the core runtime: the event queue (25 events copied by value), the Matter
// stack lock (a plain mutex), the event loop that the Matter thread runs, and the one platform timer on
// which the system layer's timers ride.
#pragma once

#include <stdint.h>

#include <atomic>

#include <FreeRTOS.h>
#include <task.h>

#include <lib/core/CHIPError.h>
#include <platform/CHIPDeviceEvent.h>
#include <platform/internal/GenericPlatformManagerImpl.h>
#include <system/SystemClock.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/mutex.h>
#include <tovi/core/thread.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

inline constexpr uint32_t kChipEventQueueLength = 25;

template <class ImplClass>
class GenericPlatformManagerImpl_Tovi : public GenericPlatformManagerImpl<ImplClass> {
  public:
    // Creates the stack lock if it does not exist yet, for threads that start before the stack does;
    // _InitChipStack then finds it.
    CHIP_ERROR InitChipStackLock();

  protected:
    TimeOut_t mNextTimerBaseTime{};
    uint32_t mNextTimerDurationTicks = 0;
    bool mChipTimerActive = false;
    ToviThread* mEventLoopTask = nullptr;
    ToviMutex* mChipStackLock = nullptr;
    ToviMessageQueue* mChipEventQueue = nullptr;
    std::atomic<bool> mShouldRunEventLoop{false};

    CHIP_ERROR _InitChipStack();
    void _LockChipStack();
    void _UnlockChipStack();
    CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
    CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event);
    void _RunEventLoop();
    CHIP_ERROR _StartChipTimer(System::Clock::Timeout duration);
    bool _IsChipStackLockedByCurrentThread() const;

  private:
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
