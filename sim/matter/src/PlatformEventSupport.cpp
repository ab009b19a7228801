// The system layer's way to the platform manager: lambdas become kChipLambdaEvent events, the platform
// timer is the platform manager's.
#include <platform/PlatformManager.h>
#include <system/SystemLayer.h>

#include "PlatformEventSupport_i.h"

namespace chip {
namespace System {

namespace {

CHIP_ERROR PostLambda(Layer& layer, LambdaBridge&& bridge) {
    return DeviceLayer::PlatformMgr().ScheduleLambdaBridge(std::move(bridge));
}

CHIP_ERROR StartPlatformTimer(Layer& layer, Clock::Timeout timeout) {
    return DeviceLayer::PlatformMgr().StartChipTimer(timeout);
}

const Internal::PlatformEventingOps kPlatformManagerOps = {PostLambda, StartPlatformTimer};
const Internal::PlatformEventingOps* sOps = &kPlatformManagerOps;

}  // namespace

void Internal::SetPlatformEventingOps(const PlatformEventingOps* ops) {
    sOps = ops != nullptr ? ops : &kPlatformManagerOps;
}

CHIP_ERROR PlatformEventing::ScheduleLambdaBridge(Layer& aLayer, LambdaBridge&& bridge) {
    return sOps->ScheduleLambdaBridge(aLayer, std::move(bridge));
}

CHIP_ERROR PlatformEventing::StartTimer(Layer& aLayer, Clock::Timeout aTimeout) {
    return sOps->StartTimer(aLayer, aTimeout);
}

CHIP_ERROR Layer::ScheduleLambdaBridge(LambdaBridge&& bridge) {
    return PlatformEventing::ScheduleLambdaBridge(*this, std::move(bridge));
}

}  // namespace System
}  // namespace chip
