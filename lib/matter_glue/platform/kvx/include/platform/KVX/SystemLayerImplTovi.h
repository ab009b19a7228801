// The system layer of the device: every timer of the stack in one deadline-sorted list over a pool of
// 32 nodes shared with scheduled work; only the earliest deadline is handed to the platform manager as
// its one platform timer, whose expiry the event loop reports through HandlePlatformTimer.
#pragma once

#include <lib/support/ObjectLifeCycle.h>
#include <system/SystemLayer.h>
#include <system/SystemTimer.h>

namespace chip {
namespace System {

inline constexpr size_t kTimerNodeCount = 32;

class LayerImplTovi : public Layer {
  public:
    LayerImplTovi() = default;
    ~LayerImplTovi() override;

    CHIP_ERROR Init() override;
    void Shutdown() override;
    bool IsInitialized() const override { return mLayerState.IsInitialized(); }
    CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) override;
    CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                             void* aAppState) override;
    bool IsTimerActive(TimerCompleteCallback onComplete, void* appState) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) override;
    void CancelTimer(TimerCompleteCallback aOnComplete, void* aAppState) override;
    CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) override;

    // On the Matter thread with the stack lock held, once the platform timer has expired.
    CHIP_ERROR HandlePlatformTimer();

  private:
    CHIP_ERROR StartPlatformTimer(Clock::Timeout aDelay);

    TimerPool<TimerList::Node, kTimerNodeCount> mTimerPool;
    TimerList mTimerList;
    bool mHandlingTimerComplete = false;
    ObjectLifeCycle mLayerState;
};

using LayerImpl = LayerImplTovi;

}  // namespace System
}  // namespace chip
