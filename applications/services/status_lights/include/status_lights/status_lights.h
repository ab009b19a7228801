// The status-lights service "StatusLightsSrv": the main controller sets the RGB status light with
// 4-byte commands on the link's status-light channel, each naming a preset (off, a static colour,
// a fade, a rainbow) and a colour; the service runs the preset on a timer and drives the PWM.
// Nothing is sent on that channel. The service is published as the record "status_lights".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetMax = 4,
} StatusLightsPreset;

// The light's colour in the command's byte order: blue, green, red (the toolbox's Color is r, g, b).
typedef struct __attribute__((packed)) {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} StatusLightsColor;

// One command, the whole payload of one frame on the status-light channel.
typedef struct __attribute__((packed)) {
    uint8_t preset;  // StatusLightsPreset
    StatusLightsColor color;
} StatusLightsCommand;

// Service entry of "StatusLightsSrv"; runs for good.
int32_t status_lights_srv(void* arg);

#ifdef __cplusplus
}
#endif
