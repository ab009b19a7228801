// The system layer: the stack's timers and its service for running work soon on the Matter thread.
// The platform layer implements it (LayerImpl); callbacks run on the Matter thread with the stack lock
// held.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <type_traits>
#include <utility>

#include <lib/core/CHIPError.h>
#include <system/SystemClock.h>

namespace chip {
namespace System {

class Layer;
using TimerCompleteCallback = void (*)(Layer* aLayer, void* appState);

// A small callable copied by value into a platform event and run once on the Matter thread.
class LambdaBridge {
  public:
    static constexpr size_t kLambdaSize = 24;

    template <typename Lambda>
    void Initialize(const Lambda& lambda) {
        static_assert(sizeof(Lambda) <= kLambdaSize, "lambda too large for a platform event");
        static_assert(alignof(Lambda) <= alignof(void*), "lambda needs a larger alignment");
        static_assert(std::is_trivially_copyable<Lambda>::value, "the lambda is copied as bytes");
        static_assert(std::is_trivially_destructible<Lambda>::value, "the lambda is never destroyed");
        memcpy(mLambdaBody, &lambda, sizeof(Lambda));
        mLambdaProxy = [](const void* body) { (*static_cast<const Lambda*>(body))(); };
    }

    void operator()() const { mLambdaProxy(mLambdaBody); }

  private:
    void (*mLambdaProxy)(const void* body);
    alignas(void*) uint8_t mLambdaBody[kLambdaSize];
};

static_assert(std::is_trivially_copyable<LambdaBridge>::value, "a LambdaBridge travels in a copied event");

class Layer {
  public:
    Layer() = default;
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;
    virtual CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                  void* aAppState) = 0;
    virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                     void* aAppState) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback onComplete, void* appState) = 0;
    virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) = 0;
    virtual void CancelTimer(TimerCompleteCallback aOnComplete, void* aAppState) = 0;
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) = 0;

    // Runs `lambda` on the Matter thread soon (a kChipLambdaEvent on the platform's queue).
    template <typename Lambda>
    CHIP_ERROR ScheduleLambda(const Lambda& lambda) {
        LambdaBridge bridge;
        bridge.Initialize(lambda);
        return ScheduleLambdaBridge(std::move(bridge));
    }

  protected:
    CHIP_ERROR ScheduleLambdaBridge(LambdaBridge&& bridge);
};

// What the system layer needs of the platform manager (the platform layer implements it).
class PlatformEventing {
  public:
    static CHIP_ERROR ScheduleLambdaBridge(Layer& aLayer, LambdaBridge&& bridge);
    static CHIP_ERROR StartTimer(Layer& aLayer, Clock::Timeout aTimeout);
};

}  // namespace System
}  // namespace chip
