// The one platform manager, once the platform's class is complete: included at the end of the
// platform's PlatformManagerImpl.h. The calls of PlatformManager are forwarded to it out of line
// (PlatformManager.cpp), so that every caller reaches the firmware's one instantiation.
#pragma once

#include <platform/PlatformManager.h>

namespace chip {
namespace DeviceLayer {

inline PlatformManager& PlatformMgr() {
    return PlatformManagerImpl::sInstance;
}
inline PlatformManagerImpl& PlatformMgrImpl() {
    return PlatformManagerImpl::sInstance;
}

}  // namespace DeviceLayer
}  // namespace chip
