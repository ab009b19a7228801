// The input service "InputSrv": reads the three buttons and the five-position mode switch
// (debounced) and the rotary encoder, and reports every change to the main controller as a 4-byte
// event on the link's input channel. Nothing is received on that channel.
#pragma once

#include <stdint.h>

#include <tovi_hal/tovi_hal_pins.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

// One event, the whole payload of one frame on the input channel.
typedef struct __attribute__((packed)) {
    InputDevice device;
    uint8_t reserved;  // sent as 0
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            InputButton button;
            InputAction action;
        };
        struct __attribute__((packed)) {
            InputSwitchPosition switch_position;
            uint8_t reserved_switch;
        };
        int16_t encoder_delta;  // little-endian on the wire, as on the chip
    };
} InputCommonEvent;

// Service entry of "InputSrv"; runs for good.
int32_t input_srv(void* arg);

#ifdef __cplusplus
}
#endif
