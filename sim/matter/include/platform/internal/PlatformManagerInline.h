// The platform manager's calls forwarded to the platform's implementation. Included at the end of the
// platform's PlatformManagerImpl.h, once that class is complete.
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

inline CHIP_ERROR PlatformManager::InitChipStack() {
    // Runs once: a second call changes nothing.
    if (mInitialized) return CHIP_NO_ERROR;
    CHIP_ERROR err = static_cast<ImplClass*>(this)->_InitChipStack();
    mInitialized = err == CHIP_NO_ERROR;
    return err;
}
inline CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    return static_cast<ImplClass*>(this)->_AddEventHandler(handler, arg);
}
inline void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    static_cast<ImplClass*>(this)->_RemoveEventHandler(handler, arg);
}
inline CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return static_cast<ImplClass*>(this)->_ScheduleWork(workFunct, arg);
}
inline void PlatformManager::ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg) {
    static_cast<ImplClass*>(this)->_ScheduleBackgroundWork(workFunct, arg);
}
inline void PlatformManager::RunEventLoop() {
    static_cast<ImplClass*>(this)->_RunEventLoop();
}
inline void PlatformManager::HandleServerStarted() {
    static_cast<ImplClass*>(this)->_HandleServerStarted();
}
inline void PlatformManager::LockChipStack() {
    static_cast<ImplClass*>(this)->_LockChipStack();
}
inline void PlatformManager::UnlockChipStack() {
    static_cast<ImplClass*>(this)->_UnlockChipStack();
}
inline CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) {
    return static_cast<ImplClass*>(this)->_PostEvent(event);
}
inline CHIP_ERROR PlatformManager::PostBackgroundEvent(const ChipDeviceEvent* event) {
    return static_cast<ImplClass*>(this)->_PostBackgroundEvent(event);
}
inline void PlatformManager::DispatchEvent(const ChipDeviceEvent* event) {
    static_cast<ImplClass*>(this)->_DispatchEvent(event);
}
inline CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout duration) {
    return static_cast<ImplClass*>(this)->_StartChipTimer(duration);
}
inline bool PlatformManager::IsChipStackLockedByCurrentThread() const {
    return static_cast<const ImplClass*>(this)->_IsChipStackLockedByCurrentThread();
}
inline CHIP_ERROR PlatformManager::ScheduleLambdaBridge(System::LambdaBridge&& bridge) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kChipLambdaEvent;
    event.LambdaEvent = bridge;
    return PostEvent(&event);
}

}  // namespace DeviceLayer
}  // namespace chip
