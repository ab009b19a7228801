// The status light's presets: small plug-ins behind a table of function pointers, indexed by
// StatusLightsPreset. Each run computes the next colour into a zeroed colour; presets run on the
// service's thread only.
#pragma once

#include <status_lights/status_lights.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusLightsGenericPreset StatusLightsGenericPreset;

typedef StatusLightsGenericPreset* (*StatusLightsPresetAlloc)(StatusLightsColor color);
typedef void (*StatusLightsPresetFree)(StatusLightsGenericPreset* preset);
typedef void (*StatusLightsPresetRun)(StatusLightsGenericPreset* preset, StatusLightsColor* out);

typedef struct {
    int period_ms;  // the timer's period
    StatusLightsPresetAlloc alloc;
    StatusLightsPresetFree free;
    StatusLightsPresetRun run;
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;  // the colour, every 1000 ms
extern const StatusLightsPresetBase status_lights_preset_fade;  // a 256-step triangle of brightness, 10 ms
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;  // the hue circle, 16 ms

// Off has no preset (NULL).
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetMax];

#ifdef __cplusplus
}
#endif
