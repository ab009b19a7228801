// The generic platform manager's bodies; the platform's implementation file includes this and
// instantiates the class for its PlatformManagerImpl.
#pragma once

#include <lib/support/CHIPMem.h>
#include <lib/support/logging/CHIPLogging.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/internal/GenericPlatformManagerImpl.h>
#include <system/SystemError.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl<ImplClass>::_InitChipStack() {
    RegisterCHIPLayerErrorFormatter();
    RegisterDeviceLayerErrorFormatter();
    // Entropy: the platform's random numbers come straight from its generator, nothing to seed here.

    CHIP_ERROR err = SystemLayer().Init();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "SystemLayer initialization failed: %lx", (unsigned long)err.AsInteger());
        return err;
    }
    err = ConfigurationMgr().Init();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Configuration Manager initialization failed: %lx", (unsigned long)err.AsInteger());
        return err;
    }
    err = UDPEndPointManager()->Init(SystemLayer());
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "UDP initialization failed: %lx", (unsigned long)err.AsInteger());
        return err;
    }
    err = ConnectivityMgr().Init();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Connectivity Manager initialization failed: %lx", (unsigned long)err.AsInteger());
        return err;
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl<ImplClass>::_AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    AppEventHandler** link = &mAppEventHandlerList;
    for (; *link != nullptr; link = &(*link)->Next) {
        if ((*link)->Handler == handler && (*link)->Arg == arg) return CHIP_NO_ERROR;
    }
    AppEventHandler* added = Platform::New<AppEventHandler>();
    if (added == nullptr) return CHIP_ERROR_NO_MEMORY;
    added->Next = nullptr;
    added->Handler = handler;
    added->Arg = arg;
    *link = added;
    return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::_RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    for (AppEventHandler** link = &mAppEventHandlerList; *link != nullptr;) {
        AppEventHandler* at = *link;
        if (at->Handler == handler && at->Arg == arg) {
            *link = at->Next;
            Platform::Delete(at);
        } else {
            link = &at->Next;
        }
    }
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl<ImplClass>::_ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kCallWorkFunct;
    event.CallWorkFunct.WorkFunct = workFunct;
    event.CallWorkFunct.Arg = arg;
    CHIP_ERROR err = Impl()->PostEvent(&event);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Failed to schedule work: %lx", (unsigned long)err.AsInteger());
    }
    return err;
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::_ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kCallWorkFunct;
    event.CallWorkFunct.WorkFunct = workFunct;
    event.CallWorkFunct.Arg = arg;
    CHIP_ERROR err = Impl()->PostBackgroundEvent(&event);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Failed to schedule work: %lx", (unsigned long)err.AsInteger());
    }
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::_DispatchEvent(const ChipDeviceEvent* event) {
    switch (event->Type) {
        case DeviceEventType::kNoOp:
            break;
        case DeviceEventType::kCallWorkFunct:
            event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg);
            break;
        case DeviceEventType::kChipLambdaEvent:
            event->LambdaEvent();
            break;
        default:
            ConnectivityMgr().OnPlatformEvent(event);
            for (AppEventHandler* at = mAppEventHandlerList; at != nullptr; at = at->Next) at->Handler(event, at->Arg);
            break;
    }
}

template <class ImplClass>
void GenericPlatformManagerImpl<ImplClass>::_HandleServerStarted() {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kServerReady;
    (void)Impl()->PostEvent(&event);
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
