// The platform manager on the core runtime; included by PlatformManagerImpl.cpp, which instantiates it.
#pragma once

#include <platform/KVX/GenericPlatformManagerImpl_Tovi.h>

#include <tovi/core/check.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
bool GenericPlatformManagerImpl_Tovi<ImplClass>::_IsChipStackLockedByCurrentThread() const {
    // Before the stack is initialised there is no lock to hold: every caller passes.
    if (mEventLoopTask == nullptr || mChipStackLock == nullptr) return true;
    return tovi_mutex_get_owner(mChipStackLock) == tovi_thread_get_current_id();
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
