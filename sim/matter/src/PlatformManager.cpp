// The platform manager's calls, forwarded to the platform's implementation.
#include <platform/PlatformManager.h>

namespace chip {
namespace DeviceLayer {

// Forwards the public calls to the implementation class by a static cast instead of virtual
// functions, so the object must really be an ImplClass. Start-up keeps its own state here:
// mInitialized is set only on success, so a failed initialisation can be tried again. Lambdas from
// the system layer are turned into events and join the ordinary event path through PostEvent.
CHIP_ERROR PlatformManager::InitChipStack() {
    // Runs once: a second call changes nothing.
    if (mInitialized) return CHIP_NO_ERROR;
    CHIP_ERROR err = static_cast<ImplClass*>(this)->_InitChipStack();
    mInitialized = err == CHIP_NO_ERROR;
    return err;
}
CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    return static_cast<ImplClass*>(this)->_AddEventHandler(handler, arg);
}
void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    static_cast<ImplClass*>(this)->_RemoveEventHandler(handler, arg);
}
CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return static_cast<ImplClass*>(this)->_ScheduleWork(workFunct, arg);
}
void PlatformManager::ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg) {
    static_cast<ImplClass*>(this)->_ScheduleBackgroundWork(workFunct, arg);
}
void PlatformManager::RunEventLoop() {
    static_cast<ImplClass*>(this)->_RunEventLoop();
}
void PlatformManager::HandleServerStarted() {
    static_cast<ImplClass*>(this)->_HandleServerStarted();
}
void PlatformManager::LockChipStack() {
    static_cast<ImplClass*>(this)->_LockChipStack();
}
void PlatformManager::UnlockChipStack() {
    static_cast<ImplClass*>(this)->_UnlockChipStack();
}
CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) {
    return static_cast<ImplClass*>(this)->_PostEvent(event);
}
CHIP_ERROR PlatformManager::PostBackgroundEvent(const ChipDeviceEvent* event) {
    return static_cast<ImplClass*>(this)->_PostBackgroundEvent(event);
}
void PlatformManager::DispatchEvent(const ChipDeviceEvent* event) {
    static_cast<ImplClass*>(this)->_DispatchEvent(event);
}
// The system layer's platform timer arrives here through its default eventing operations.
CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout duration) {
    return static_cast<ImplClass*>(this)->_StartChipTimer(duration);
}
// The stack-lock assertion relies on this answer and aborts on false, so it must be true for the
// thread that holds the lock.
bool PlatformManager::IsChipStackLockedByCurrentThread() const {
    return static_cast<const ImplClass*>(this)->_IsChipStackLockedByCurrentThread();
}
CHIP_ERROR PlatformManager::ScheduleLambdaBridge(System::LambdaBridge&& bridge) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kChipLambdaEvent;
    // A named rvalue reference is an lvalue, so this copies the bridge and leaves the caller's one
    // unchanged.
    event.LambdaEvent = bridge;
    // The event lives on this stack frame, so the implementation must have copied it by the time
    // it returns.
    return PostEvent(&event);
}

}  // namespace DeviceLayer
}  // namespace chip
