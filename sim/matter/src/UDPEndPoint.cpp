// UDP endpoints on lwIP's raw UDP API.
#include <inet/UDPEndPoint.h>

namespace chip {
namespace Inet {

CHIP_ERROR UDPEndPointManager::Init(System::Layer& systemLayer) {
    if (mSystemLayer != nullptr) return CHIP_ERROR_INCORRECT_STATE;
    mSystemLayer = &systemLayer;
    return CHIP_NO_ERROR;
}

CHIP_ERROR UDPEndPointManager::Shutdown() {
    mSystemLayer = nullptr;
    return CHIP_NO_ERROR;
}

}  // namespace Inet
}  // namespace chip
