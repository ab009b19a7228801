// The events of the device layer: what the platform manager's queue carries to the Matter thread. An
// event is copied by value; its size is fixed at 40 bytes (the queue's item size).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <system/SystemLayer.h>

namespace chip {
namespace DeviceLayer {

namespace DeviceEventType {

enum : uint16_t {
    kRange_Public = 0x8000,
    kRange_Internal = 0x0000,
};

// Events any handler may see.
enum PublicEventTypes : uint16_t {
    kServerReady = kRange_Public,
};

// The platform manager's own events.
enum InternalEventTypes : uint16_t {
    kEventTypeNotSet = kRange_Internal,
    kNoOp = 1,             // wakes the event loop, does nothing
    kCallWorkFunct = 2,    // calls CallWorkFunct.WorkFunct(CallWorkFunct.Arg)
    kChipLambdaEvent = 3,  // runs LambdaEvent
};

}  // namespace DeviceEventType

struct ChipDeviceEvent;

using AsyncWorkFunct = void (*)(intptr_t arg);
using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

struct ChipDeviceEvent {
    uint16_t Type;

    union {
        struct {
            AsyncWorkFunct WorkFunct;
            intptr_t Arg;
        } CallWorkFunct;
        System::LambdaBridge LambdaEvent;
        alignas(8) uint8_t Raw[32];  // the union's size and alignment, the same on every target
    };

    bool IsPublic() const { return (Type & DeviceEventType::kRange_Public) != 0; }
};

static_assert(sizeof(ChipDeviceEvent) == 40, "the event queue's items are 40 bytes");

}  // namespace DeviceLayer
}  // namespace chip
