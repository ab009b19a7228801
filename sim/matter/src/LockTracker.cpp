// The stack-lock check: a caller without the Matter stack lock is a programming error.
#include <platform/LockTracker.h>

#include <stdlib.h>

#include <lib/support/logging/CHIPLogging.h>
#include <platform/PlatformManager.h>

namespace chip {
namespace Platform {
namespace Internal {

void AssertChipStackLockedByCurrentThread(const char* file, int line) {
    if (DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread()) return;
    ChipLogError(DeviceLayer, "Matter stack used without its lock at %s:%d", file, line);
    abort();
}

}  // namespace Internal
}  // namespace Platform
}  // namespace chip
