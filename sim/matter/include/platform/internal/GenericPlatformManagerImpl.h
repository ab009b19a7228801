// The device layer's generic platform manager: the handler list, work scheduling, event dispatch and
// the generic stack initialisation, shared by every platform. Its bodies are in
// GenericPlatformManagerImpl.ipp, which the platform's implementation file includes.
#pragma once

#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <platform/CHIPDeviceEvent.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericPlatformManagerImpl {
  protected:
    struct AppEventHandler {
        AppEventHandler* Next;
        EventHandlerFunct Handler;
        intptr_t Arg;
    };

    AppEventHandler* mAppEventHandlerList = nullptr;

    // Registers the error formatters, initialises entropy, then the system layer, the configuration
    // manager, the UDP endpoint manager and the connectivity manager, in that order.
    CHIP_ERROR _InitChipStack();
    CHIP_ERROR _AddEventHandler(EventHandlerFunct handler, intptr_t arg);
    void _RemoveEventHandler(EventHandlerFunct handler, intptr_t arg);
    CHIP_ERROR _ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg);
    void _ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg);
    // kNoOp, kCallWorkFunct and kChipLambdaEvent here; every other event to the connectivity manager,
    // then to the registered handlers in order.
    void _DispatchEvent(const ChipDeviceEvent* event);
    void _HandleServerStarted();

  private:
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
