/*
 * Keeps armed timers in an unsorted list and runs them inside the caller's RunDue or Advance. Both
 * loop over RunFirstDueBy, which takes out the earliest due timer and calls it. Callback and
 * context together identify a timer.
 */
#include "fake_system_layer.h"

#include <algorithm>
#include <chrono>

namespace matter_test {

using chip::System::TimerCompleteCallback;
using chip::System::Clock::Timeout;

FakeSystemLayer::Clock FakeSystemLayer::WallClock() {
    return [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
}

CHIP_ERROR FakeSystemLayer::StartTimer(Timeout delay, TimerCompleteCallback cb, void* ctx) {
    // Arming the same pair again moves its deadline, so Find has at most one match.
    CancelTimer(cb, ctx);
    mTimers.push_back({cb, ctx, Now() + delay.count()});
    return CHIP_NO_ERROR;
}

bool FakeSystemLayer::IsTimerActive(TimerCompleteCallback cb, void* ctx) {
    return Find(cb, ctx) != mTimers.end();
}

Timeout FakeSystemLayer::GetRemainingTime(TimerCompleteCallback cb, void* ctx) {
    auto it = Find(cb, ctx);
    uint64_t now = Now();
    // The times are unsigned, so an overdue timer must give 0 and not a wrapped difference.
    return Timeout(it == mTimers.end() || it->at < now ? 0 : static_cast<uint32_t>(it->at - now));
}

void FakeSystemLayer::CancelTimer(TimerCompleteCallback cb, void* ctx) {
    auto it = Find(cb, ctx);
    if (it != mTimers.end()) mTimers.erase(it);
}

void FakeSystemLayer::RunDue() {
    while (RunFirstDueBy(Now())) {
    }
}

void FakeSystemLayer::Advance(uint64_t ms) {
    uint64_t end = mNow + ms;
    while (RunFirstDueBy(end)) {
    }
    mNow = end;
}

bool FakeSystemLayer::RunFirstDueBy(uint64_t until) {
    auto next = std::min_element(mTimers.begin(), mTimers.end(),
                                 [](const Timer& a, const Timer& b) { return a.at < b.at; });
    if (next == mTimers.end() || next->at > until) return false;
    Timer t = *next;
    // Removed before the call, since the callback may arm or cancel timers, which changes the list
    // and invalidates `next`.
    mTimers.erase(next);
    // From 0, Advance(100) runs a timer due at 30 with Now() at 30; if it arms another for 50 ms,
    // that one runs at 80 in the same call.
    if (!mClock) mNow = t.at;
    t.cb(this, t.ctx);
    return true;
}

std::vector<FakeSystemLayer::Timer>::iterator FakeSystemLayer::Find(TimerCompleteCallback cb, void* ctx) {
    return std::find_if(mTimers.begin(), mTimers.end(),
                        [&](const Timer& t) { return t.cb == cb && t.ctx == ctx; });
}

}  // namespace matter_test
