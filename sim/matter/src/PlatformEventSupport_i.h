// What the system layer asks of the platform manager goes through these two functions; tests of the
// system layer put recording ones in their place.
#pragma once

#include <system/SystemLayer.h>

namespace chip {
namespace System {
namespace Internal {

struct PlatformEventingOps {
    CHIP_ERROR (*ScheduleLambdaBridge)(Layer& layer, LambdaBridge&& bridge);
    CHIP_ERROR (*StartTimer)(Layer& layer, Clock::Timeout timeout);
};

// The platform manager's (null restores them).
void SetPlatformEventingOps(const PlatformEventingOps* ops);

}  // namespace Internal
}  // namespace System
}  // namespace chip
