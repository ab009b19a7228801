// 8-bit colour triples and the integer HSV-to-RGB conversion of the status-light animations.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} Color;

// Hue 0 to 255 covers the whole colour circle.
typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
} ColorHsv;

Color color_hsv_to_rgb(ColorHsv hsv);

#ifdef __cplusplus
}
#endif
