// The system layer's timers: a node per armed timer (or scheduled work), a list of them sorted by
// deadline, and a fixed pool of nodes.
#pragma once

#include <stddef.h>

#include <lib/support/Pool.h>
#include <system/SystemClock.h>
#include <system/SystemLayer.h>
#include <system/SystemStats.h>

namespace chip {
namespace System {

// What a timer calls: the callback with its layer and context.
class TimerData {
  public:
    class Callback {
      public:
        Callback(Layer& systemLayer, TimerCompleteCallback onComplete, void* appState)
            : mSystemLayer(&systemLayer), mOnComplete(onComplete), mAppState(appState) {}
        void Invoke() const { mOnComplete(mSystemLayer, mAppState); }
        TimerCompleteCallback GetOnComplete() const { return mOnComplete; }
        void* GetAppState() const { return mAppState; }
        Layer* GetSystemLayer() const { return mSystemLayer; }

      private:
        Layer* mSystemLayer;
        TimerCompleteCallback mOnComplete;
        void* mAppState;
    };

    TimerData(Layer& systemLayer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete,
              void* appState)
        : mAwakenTime(awakenTime), mCallback(systemLayer, onComplete, appState) {}

    const Callback& GetCallback() const { return mCallback; }
    Clock::Timestamp AwakenTime() const { return mAwakenTime; }

  private:
    Clock::Timestamp mAwakenTime;
    Callback mCallback;
};

class TimerList {
  public:
    class Node : public TimerData {
      public:
        Node(Layer& systemLayer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete,
             void* appState)
            : TimerData(systemLayer, awakenTime, onComplete, appState), mNextTimer(nullptr) {}
        Node* mNextTimer;
    };

    TimerList() = default;

    // Inserts in deadline order, behind nodes of the same deadline; returns the earliest node.
    Node* Add(Node* add);
    // Takes the node out if it is in the list; returns the earliest node.
    Node* Remove(Node* remove);
    // Takes out the node of the pair; null when the pair is not armed.
    Node* Remove(TimerCompleteCallback aOnComplete, void* aAppState);
    Node* PopEarliest();
    // The earliest node if its deadline is before `t`.
    Node* PopIfEarlier(Clock::Timestamp t);
    Node* Earliest() const { return mEarliestTimer; }
    bool Empty() const { return mEarliestTimer == nullptr; }
    // Time until the pair's deadline; 0 when it is not armed or already due.
    Clock::Timeout GetRemainingTime(TimerCompleteCallback aOnComplete, void* aAppState) const;

  private:
    Node* mEarliestTimer = nullptr;
};

template <class T = TimerList::Node, size_t N = 32>
class TimerPool {
  public:
    T* Create(Layer& systemLayer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete,
              void* appState) {
        T* node = mTimerPool.CreateObject(systemLayer, awakenTime, onComplete, appState);
        if (node != nullptr) SYSTEM_STATS_INCREMENT(Stats::kSystemLayer_NumTimers);
        return node;
    }
    void Release(T* node) {
        SYSTEM_STATS_DECREMENT(Stats::kSystemLayer_NumTimers);
        mTimerPool.ReleaseObject(node);
    }
    // Returns the node to the pool first, then calls its callback (which may take a node again).
    void Invoke(T* node) {
        typename T::Callback callback = node->GetCallback();
        Release(node);
        callback.Invoke();
    }
    void ReleaseAll() {
        for (size_t n = mTimerPool.Allocated(); n > 0; n--)
            SYSTEM_STATS_DECREMENT(Stats::kSystemLayer_NumTimers);
        mTimerPool.ReleaseAll();
    }
    size_t Allocated() const { return mTimerPool.Allocated(); }

  private:
    BitMapObjectPool<T, N> mTimerPool;
};

}  // namespace System
}  // namespace chip
