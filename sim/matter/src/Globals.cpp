// The device layer's globals: the system layer, the configuration manager (the platform's, or one
// registered in its place), the error formatters (no texts kept) and the UDP endpoint manager's set-up.
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/ConfigurationManagerImpl.h>
#include <platform/KVX/SystemLayerImplTovi.h>
#include <platform/internal/GenericConnectivityManagerImpl_UDP.h>
#include <system/SystemError.h>

namespace chip {

void RegisterCHIPLayerErrorFormatter() {}

namespace System {
void RegisterLwIPErrorFormatter() {}
}  // namespace System

namespace DeviceLayer {

void RegisterDeviceLayerErrorFormatter() {}

System::Layer& SystemLayer() {
    static System::LayerImpl gSystemLayerImpl;
    return gSystemLayerImpl;
}

namespace {
ConfigurationManager* sConfigurationManager;
Inet::UDPEndPointManager sUDPEndPointManager;
}  // namespace

namespace Internal {
Inet::UDPEndPointManager& UDPEndPointManagerInstance() {
    return sUDPEndPointManager;
}
}  // namespace Internal

// The platform's own until another one is registered.
ConfigurationManager& ConfigurationMgr() {
    if (sConfigurationManager == nullptr) return ConfigurationMgrImpl();
    return *sConfigurationManager;
}
void SetConfigurationMgr(ConfigurationManager* configurationManager) {
    sConfigurationManager = configurationManager;
}

}  // namespace DeviceLayer
}  // namespace chip
