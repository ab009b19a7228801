// The life cycle of a stack object with an Init and a Shutdown: each step is taken only from the state
// before it, and says whether it was.
#pragma once

#include <stdint.h>

namespace chip {

class ObjectLifeCycle {
  public:
    enum class State : uint8_t {
        Uninitialized = 0,
        Initializing = 1,
        Initialized = 2,
        ShuttingDown = 3,
        Shutdown = 4,
        Destroyed = 5,
    };

    bool IsInitializing() const { return mState == State::Initializing; }
    bool IsInitialized() const { return mState == State::Initialized; }
    bool IsUninitialized() const { return mState == State::Uninitialized; }

    bool SetInitializing() { return Transition(State::Uninitialized, State::Initializing); }
    bool SetInitialized() { return Transition(State::Initializing, State::Initialized); }
    bool SetShuttingDown() { return Transition(State::Initialized, State::ShuttingDown); }
    bool SetShutdown() { return Transition(State::ShuttingDown, State::Shutdown); }
    bool ResetFromInitialized() { return Transition(State::Initialized, State::Uninitialized); }
    // Uninitialised or shut down to destroyed.
    bool Destroy() {
        if (mState != State::Uninitialized && mState != State::Shutdown) return false;
        mState = State::Destroyed;
        return true;
    }

    State GetState() const { return mState; }

  private:
    bool Transition(State from, State to) {
        if (mState != from) return false;
        mState = to;
        return true;
    }

    State mState = State::Uninitialized;
};

}  // namespace chip
