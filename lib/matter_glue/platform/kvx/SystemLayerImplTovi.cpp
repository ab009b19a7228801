// The device's system layer.
#include <platform/KVX/SystemLayerImplTovi.h>

#include <stdlib.h>

#include <platform/LockTracker.h>
#include <system/SystemError.h>

namespace chip {
namespace System {

namespace {
// At most this many due timers run per pass, so that queued events are not starved.
constexpr unsigned kMaxTimersPerPass = 32;
}  // namespace

// Each node in the pool was created with a reference to this layer, so one that outlives the layer
// would point at freed memory. The destructor therefore stops the program when a node is still
// allocated or the state cannot move to destroyed.
LayerImplTovi::~LayerImplTovi() {
    if (mTimerPool.Allocated() != 0 || !mLayerState.Destroy()) abort();
}

CHIP_ERROR LayerImplTovi::Init() {
    if (!mLayerState.SetInitializing()) return CHIP_ERROR_INCORRECT_STATE;
    RegisterLwIPErrorFormatter();
    mLayerState.SetInitialized();
    return CHIP_NO_ERROR;
}

// CancelTimer returns early once the state is reset, so timers must be cancelled before this call;
// nodes left in the pool would make the destructor abort.
void LayerImplTovi::Shutdown() {
    mLayerState.ResetFromInitialized();
}

CHIP_ERROR LayerImplTovi::StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                     void* aAppState) {
    assertChipStackLockedByCurrentThread();
    if (!mLayerState.IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;

    // Drops an earlier timer with the same callback and state, so that a pair has at most one
    // entry in the list and a restart replaces the old deadline.
    CancelTimer(aComplete, aAppState);
    const Clock::Timestamp awaken = SystemClock().GetMonotonicTimestamp() + aDelay;
    // Add returns the earliest timer of the list. The platform timer is armed again only if that
    // is the new node, since a later one is already covered by the arming for the head.
    TimerList::Node* node = mTimerPool.Create(*this, awaken, aComplete, aAppState);
    if (node == nullptr) return CHIP_ERROR_NO_MEMORY;

    // While a callback runs, HandlePlatformTimer arms the platform timer once the pass ends.
    if (mTimerList.Add(node) == node && !mHandlingTimerComplete) (void)StartPlatformTimer(aDelay);
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplTovi::ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                        void* aAppState) {
    if (aDelay == Clock::kZero) return CHIP_ERROR_INVALID_ARGUMENT;
    assertChipStackLockedByCurrentThread();
    // Only ever lengthens: with 500 ms left, a request for 200 ms changes nothing and one for 800
    // ms restarts the timer. A pair without a timer has zero remaining, so it is started.
    if (mTimerList.GetRemainingTime(aComplete, aAppState) < aDelay)
        return StartTimer(aDelay, aComplete, aAppState);
    return CHIP_NO_ERROR;
}

// A timer that has come due but whose callback has not run yet has no time remaining and counts as
// inactive.
bool LayerImplTovi::IsTimerActive(TimerCompleteCallback onComplete, void* appState) {
    return GetRemainingTime(onComplete, appState) > Clock::kZero;
}

Clock::Timeout LayerImplTovi::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) {
    return mTimerList.GetRemainingTime(onComplete, appState);
}

// Searches the timer list only. Work queued by ScheduleWork never enters that list and cannot be
// cancelled here.
void LayerImplTovi::CancelTimer(TimerCompleteCallback aOnComplete, void* aAppState) {
    assertChipStackLockedByCurrentThread();
    if (!mLayerState.IsInitialized()) return;
    TimerList::Node* node = mTimerList.Remove(aOnComplete, aAppState);
    if (node != nullptr) mTimerPool.Release(node);
}

CHIP_ERROR LayerImplTovi::ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) {
    assertChipStackLockedByCurrentThread();
    if (!mLayerState.IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;

    TimerList::Node* node =
        mTimerPool.Create(*this, SystemClock().GetMonotonicTimestamp(), aComplete, aAppState);
    if (node == nullptr) return CHIP_ERROR_NO_MEMORY;
    // The queued lambda owns the node from here, and Invoke gives it back to the pool. If queueing
    // fails the lambda will never run, so the node is released below.
    CHIP_ERROR err = ScheduleLambda([this, node] { mTimerPool.Invoke(node); });
    if (err != CHIP_NO_ERROR) mTimerPool.Release(node);
    return err;
}

CHIP_ERROR LayerImplTovi::HandlePlatformTimer() {
    if (!mLayerState.IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;

    // PopIfEarlier takes timers strictly before the cutoff, so the extra millisecond includes
    // those due right now: at 1000 the cutoff is 1001, and a timer for 1000 runs while one for
    // 1001 waits. The cutoff stays fixed for the pass, so a timer that a callback starts for later
    // than that waits too.
    const Clock::Timestamp cutoff = SystemClock().GetMonotonicTimestamp() + Clock::Milliseconds64(1);
    for (unsigned i = 0; i < kMaxTimersPerPass; i++) {
        TimerList::Node* node = mTimerList.PopIfEarlier(cutoff);
        if (node == nullptr) break;
        // Keeps StartTimer, when called from the callback, from arming the platform timer for a
        // list that may still change during this pass.
        mHandlingTimerComplete = true;
        mTimerPool.Invoke(node);
        mHandlingTimerComplete = false;
    }

    if (!mTimerList.Empty()) {
        const Clock::Timestamp now = SystemClock().GetMonotonicTimestamp();
        const Clock::Timestamp earliest = mTimerList.Earliest()->AwakenTime();
        // The comparison comes first because the subtraction is unsigned and would wrap for an
        // overdue timer. At 5000, a head at 5250 gives 250 ms; a head at 4990, left over by the
        // limit per pass, gives zero and so another pass at once.
        const Clock::Timeout delay =
            now < earliest ? Clock::Timeout(static_cast<uint32_t>((earliest - now).count())) : Clock::kZero;
        (void)StartPlatformTimer(delay);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplTovi::StartPlatformTimer(Clock::Timeout aDelay) {
    if (!mLayerState.IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;
    return PlatformEventing::StartTimer(*this, aDelay);
}

}  // namespace System
}  // namespace chip
