// Error formatters: the stack registers one per error range; this build keeps no error texts, so a
// value is printed as its number.
#pragma once

namespace chip {
namespace System {
void RegisterLwIPErrorFormatter();
}  // namespace System
void RegisterCHIPLayerErrorFormatter();
namespace DeviceLayer {
void RegisterDeviceLayerErrorFormatter();
}  // namespace DeviceLayer
}  // namespace chip
