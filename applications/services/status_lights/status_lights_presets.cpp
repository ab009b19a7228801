// The presets of the status light (see status_lights_presets.h).
#include "status_lights_presets.h"

#include <stdlib.h>

#include <toolbox/color.h>

namespace {

// Computes the light's colour step by step for each preset. A preset's alloc function makes a
// small state block, run reads or advances it and writes one colour, and free releases it; the
// service reaches them through the table at the end, so one caller drives every preset. The period
// beside each set of functions fixes how fast its steps follow one another.
struct StaticColor {
    StatusLightsColor color;
};

struct Fade {
    uint8_t tick;  // the step about to run, wrapping after 255
    StatusLightsColor color;
};

struct RainbowGradient {
    ColorHsv color;
};

template <typename T>
T* as(StatusLightsGenericPreset* preset) {
    // Unchecked cast: T must be the type the same preset's alloc function created, which the
    // pairing in the tables below ensures.
    return reinterpret_cast<T*>(preset);
}

template <typename T>
StatusLightsGenericPreset* alloc_instance() {
    // The memory from malloc is not initialised, so each alloc function sets every field of its
    // state.
    return reinterpret_cast<StatusLightsGenericPreset*>(malloc(sizeof(T)));
}

void free_instance(StatusLightsGenericPreset* preset) {
    free(preset);
}

StatusLightsGenericPreset* static_color_alloc(StatusLightsColor color) {
    StatusLightsGenericPreset* preset = alloc_instance<StaticColor>();
    as<StaticColor>(preset)->color = color;
    return preset;
}

void static_color_run(StatusLightsGenericPreset* preset, StatusLightsColor* out) {
    *out = as<StaticColor>(preset)->color;
}

StatusLightsGenericPreset* fade_alloc(StatusLightsColor color) {
    StatusLightsGenericPreset* preset = alloc_instance<Fade>();
    as<Fade>(preset)->tick = 0;
    as<Fade>(preset)->color = color;
    return preset;
}

// Only the top bit of each channel counts: a channel is dark or follows the brightness up to 128.
uint8_t fade_channel(uint8_t value, unsigned brightness) {
    // A value of 200 gives 1 * brightness, a value of 100 gives 0. Brightness peaks at 128, so the
    // product fits a byte.
    return (uint8_t)((value >> 7) * brightness);
}

void fade_run(StatusLightsGenericPreset* preset, StatusLightsColor* out) {
    Fade* fade = as<Fade>(preset);
    const unsigned t = fade->tick++;
    // Rises from 1 at t = 0 to 128 at t = 127, then falls from 127 at t = 128 to 0 at t = 255. At
    // 10 ms a step, one cycle takes 2.56 s.
    const unsigned brightness = t < 128 ? t + 1 : 255 - t;
    out->r = fade_channel(fade->color.r, brightness);
    out->g = fade_channel(fade->color.g, brightness);
    out->b = fade_channel(fade->color.b, brightness);
}

// The command's colour is ignored; saturation and value stay as set here and only the hue moves.
StatusLightsGenericPreset* rainbow_gradient_alloc(StatusLightsColor) {
    StatusLightsGenericPreset* preset = alloc_instance<RainbowGradient>();
    as<RainbowGradient>(preset)->color = ColorHsv{0, 255, 16};
    return preset;
}

void rainbow_gradient_run(StatusLightsGenericPreset* preset, StatusLightsColor* out) {
    ColorHsv& hsv = as<RainbowGradient>(preset)->color;
    hsv.h++;
    const Color rgb = color_hsv_to_rgb(hsv);
    // The conversion's r, g, b land in the light's b, g, r order, so red and blue trade places.
    out->r = rgb.b;
    out->g = rgb.g;
    out->b = rgb.r;
}

}  // namespace

extern "C" {

const StatusLightsPresetBase status_lights_preset_static_color = {1000, static_color_alloc, free_instance,
                                                                  static_color_run};
const StatusLightsPresetBase status_lights_preset_fade = {10, fade_alloc, free_instance, fade_run};
const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {16, rainbow_gradient_alloc,
                                                                      free_instance, rainbow_gradient_run};

// The order must follow StatusLightsPreset, since the command's preset byte is the index.
const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetMax] = {
    nullptr,
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
};

}  // extern "C"
