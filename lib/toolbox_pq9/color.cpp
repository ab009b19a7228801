// Integer HSV to RGB; every product is divided by 256 (a shift), not 255, so full scale may read 254.
#include <toolbox/color.h>

extern "C" Color color_hsv_to_rgb(ColorHsv hsv) {
    unsigned h = hsv.h, s = hsv.s, v = hsv.v;
    if (s == 0) return Color{hsv.v, hsv.v, hsv.v};
    unsigned region = h / 43;
    unsigned remainder = (h - region * 43) * 6;
    uint8_t p = static_cast<uint8_t>((v * (255 - s)) >> 8);
    uint8_t q = static_cast<uint8_t>((v * (255 - ((s * remainder) >> 8))) >> 8);
    uint8_t t = static_cast<uint8_t>((v * (255 - ((s * (255 - remainder)) >> 8))) >> 8);
    uint8_t vv = hsv.v;
    switch (region) {
        case 0:
            return Color{vv, t, p};
        case 1:
            return Color{q, vv, p};
        case 2:
            return Color{p, vv, t};
        case 3:
            return Color{p, q, vv};
        case 4:
            return Color{t, p, vv};
        default:
            return Color{vv, p, q};
    }
}
