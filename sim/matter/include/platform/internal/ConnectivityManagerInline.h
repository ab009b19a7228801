// The connectivity manager's calls forwarded to the platform's implementation. Included at the end of
// the platform's ConnectivityManagerImpl.h, once that class is complete.
#pragma once

#include <platform/ConnectivityManager.h>

namespace chip {
namespace DeviceLayer {

inline ConnectivityManager& ConnectivityMgr() {
    return ConnectivityManagerImpl::sInstance;
}
inline ConnectivityManagerImpl& ConnectivityMgrImpl() {
    return ConnectivityManagerImpl::sInstance;
}

inline CHIP_ERROR ConnectivityManager::Init() {
    return static_cast<ImplClass*>(this)->_Init();
}
inline void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent* event) {
    static_cast<ImplClass*>(this)->_OnPlatformEvent(event);
}
inline Inet::UDPEndPointManager& ConnectivityManager::UDPEndPointManager() {
    return static_cast<ImplClass*>(this)->_UDPEndPointManager();
}
inline bool ConnectivityManager::IsWiFiStationEnabled() {
    return static_cast<ImplClass*>(this)->_IsWiFiStationEnabled();
}
inline bool ConnectivityManager::IsThreadEnabled() {
    return static_cast<ImplClass*>(this)->_IsThreadEnabled();
}
inline bool ConnectivityManager::IsBLEAdvertisingEnabled() {
    return static_cast<ImplClass*>(this)->_IsBLEAdvertisingEnabled();
}

}  // namespace DeviceLayer
}  // namespace chip
