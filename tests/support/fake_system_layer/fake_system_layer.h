// A Matter system layer of the test's own, for code that only arms and cancels timers on it (the PASE
// responder): timers are kept in a list and run when the test says, on a clock the test chooses. A
// manual clock moves only by Advance; a clock function (the wall clock, say) moves by itself, and
// RunDue runs what it has made due. Scheduled work is not offered.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include <system/SystemLayer.h>

namespace matter_test {

class FakeSystemLayer : public chip::System::Layer {
  public:
    // The time in milliseconds; without one the clock is manual and starts at 0.
    using Clock = std::function<uint64_t()>;
    FakeSystemLayer() = default;
    explicit FakeSystemLayer(Clock clock) : mClock(std::move(clock)) {}
    // The wall clock (steady, in milliseconds).
    static Clock WallClock();

    CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
    void Shutdown() override {}
    bool IsInitialized() const override { return true; }
    CHIP_ERROR StartTimer(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback cb,
                          void* ctx) override;
    CHIP_ERROR ExtendTimerTo(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback cb,
                             void* ctx) override {
        return StartTimer(delay, cb, ctx);
    }
    bool IsTimerActive(chip::System::TimerCompleteCallback cb, void* ctx) override;
    chip::System::Clock::Timeout GetRemainingTime(chip::System::TimerCompleteCallback cb, void* ctx) override;
    void CancelTimer(chip::System::TimerCompleteCallback cb, void* ctx) override;
    CHIP_ERROR ScheduleWork(chip::System::TimerCompleteCallback, void*) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }

    uint64_t Now() const { return mClock ? mClock() : mNow; }
    // Runs the timers due now, earliest deadline first (also those a callback arms that are due).
    void RunDue();
    // Manual clock only: moves it by ms, running the timers due on the way in deadline order, each at
    // its own deadline.
    void Advance(uint64_t ms);

  private:
    struct Timer {
        chip::System::TimerCompleteCallback cb;
        void* ctx;
        uint64_t at;
    };
    std::vector<Timer>::iterator Find(chip::System::TimerCompleteCallback cb, void* ctx);
    // Runs the earliest timer due by `until`, if any; returns whether one ran.
    bool RunFirstDueBy(uint64_t until);

    Clock mClock;
    uint64_t mNow = 0;
    std::vector<Timer> mTimers;
};

}  // namespace matter_test
