// The status light's presets as pure functions: each one's period and the colour of chosen steps,
// and the receiver's check of a frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <toolbox/color.h>
#include <tovi_fixture.h>

#include "status_lights_i.h"

namespace {

// The channels are int because uint8_t values would be printed as characters in a failure message.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// GoogleTest uses this to print a colour, or a whole vector of them, when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "r" << c.r << " g" << c.g << " b" << c.b;
}

// The colours of the first `steps` runs of a preset made from `color`.
std::vector<Rgb> run(const StatusLightsPresetBase& preset, StatusLightsColor color, int steps) {
    // The instance carries the preset's progress from one run to the next, so all steps of a
    // sequence must use the same one. It is released through the same preset that allocated it.
    StatusLightsGenericPreset* instance = preset.alloc(color);
    std::vector<Rgb> out;
    for (int i = 0; i < steps; i++) {
        // Cleared before every run, so a channel that the preset leaves unwritten shows as 0 and
        // not as the colour of the step before.
        StatusLightsColor c = {0, 0, 0};
        preset.run(instance, &c);
        out.push_back({c.r, c.g, c.b});
    }
    preset.free(instance);
    return out;
}

// Assigns by field name, so callers can give red, green, blue whatever order the struct declares
// them in.
StatusLightsColor rgb(uint8_t r, uint8_t g, uint8_t b) {
    StatusLightsColor c;
    c.r = r;
    c.g = g;
    c.b = b;
    return c;
}

TEST(StatusLightsPresets, TableAndPeriods) {
    tovi_test::run_in_thread([] {
        // Off has no preset behind it, so code that indexes this table has to test for null before
        // it allocates or runs.
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetStaticColor],
                  &status_lights_preset_static_color);
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetFade], &status_lights_preset_fade);
        EXPECT_EQ(status_lights_preset_list[StatusLightsPresetRainbowGradient],
                  &status_lights_preset_rainbow_gradient);
        EXPECT_EQ(status_lights_preset_static_color.period_ms, 1000);
        EXPECT_EQ(status_lights_preset_fade.period_ms, 10);
        EXPECT_EQ(status_lights_preset_rainbow_gradient.period_ms, 16);
    });
}

TEST(StatusLightsPresets, StaticColourIsTheCommandsColourEveryStep) {
    tovi_test::run_in_thread([] {
        const std::vector<Rgb> steps = run(status_lights_preset_static_color, rgb(0x12, 0x34, 0x56), 3);
        EXPECT_EQ(steps, std::vector<Rgb>(3, Rgb{0x12, 0x34, 0x56}));
    });
}

// Before step t the brightness is t + 1 up to 128 at t = 127, and 255 - t from there down to 0 at
// t = 255. A channel takes that value if its top bit is set, otherwise 0, so its other bits do not
// matter: 0x80 and 0xFF give the same light.
TEST(StatusLightsPresets, FadeFollowsTheTriangleWithTheTopBitOfEachChannel) {
    tovi_test::run_in_thread([] {
        struct Case {
            StatusLightsColor color;
            int step;  // 0-based: t before the step
            Rgb expected;
        };
        // r = 0x7F, g = 0x80, b = 0xFF: red's top bit is clear, so red stays dark.
        const StatusLightsColor mixed = rgb(0x7F, 0x80, 0xFF);
        const Case cases[] = {
            {mixed, 0, {0, 1, 1}},
            {mixed, 1, {0, 2, 2}},
            {mixed, 126, {0, 127, 127}},
            {mixed, 127, {0, 128, 128}},  // the brightest step
            {mixed, 128, {0, 127, 127}},
            {mixed, 254, {0, 1, 1}},
            {mixed, 255, {0, 0, 0}},
            {mixed, 256, {0, 1, 1}},                  // the tick wraps: the triangle starts again
            {rgb(0x40, 0x40, 0x40), 127, {0, 0, 0}},  // a dim colour never lights
            {rgb(0xFF, 0, 0), 127, {128, 0, 0}},
        };
        // The highest index among the cases is 256, which takes 257 runs. The sequence is made
        // once and shared by all cases with this colour. Any other colour gets a run of its own,
        // just long enough to contain its step.
        const std::vector<Rgb> mixed_steps = run(status_lights_preset_fade, mixed, 257);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.step);
            const std::vector<Rgb> steps =
                c.color.r == mixed.r && c.color.g == mixed.g && c.color.b == mixed.b
                    ? mixed_steps
                    : run(status_lights_preset_fade, c.color, c.step + 1);
            EXPECT_EQ(steps[(size_t)c.step], c.expected);
        }
    });
}

TEST(StatusLightsPresets, RainbowAdvancesTheHueFirstAndSwapsRedAndBlue) {
    tovi_test::run_in_thread([] {
        const std::vector<Rgb> steps = run(status_lights_preset_rainbow_gradient, rgb(0xFF, 0xFF, 0xFF), 257);
        // The last three steps surround the wrap of the 8-bit hue.
        for (int step : {0, 1, 42, 85, 170, 254, 255, 256}) {
            SCOPED_TRACE(step);
            // The cast wraps the hue: step 254 gives 255, step 255 gives 0 and step 256 gives 1
            // again, the same as step 0.
            const uint8_t hue = (uint8_t)(step + 1);  // the first step already uses hue 1
            // Saturation 255 and value 16 are fixed. The white passed to run has no part in the
            // expected colour, so the preset has to ignore the command's colour.
            const Color c = color_hsv_to_rgb(ColorHsv{hue, 255, 16});
            EXPECT_EQ(steps[(size_t)step], (Rgb{c.b, c.g, c.r}));
        }
        // The swap shows where the conversion's red and blue differ: near hue 0 red is strong.
        const Color near_red = color_hsv_to_rgb(ColorHsv{1, 255, 16});
        // Guards the next check: with equal red and blue, a swapped and an unswapped colour would
        // look the same.
        ASSERT_NE(near_red.r, near_red.b);
        EXPECT_EQ(steps[0].b, near_red.r);
    });
}

TEST(StatusLightsPresets, ReceiverTakesOnlyFourByteCommandsOfAKnownPreset) {
    tovi_test::run_in_thread([] {
        struct Case {
            // A std::string with an explicit length, because the frames contain zero bytes, at
            // which a plain C string would end.
            std::string frame;
            bool valid;
            const char* log;
        };
        // The first byte selects the preset: 3 is the last one accepted and 4 the first one
        // refused. The wrong lengths 3 and 5 lie on either side of the valid 4, and both carry the
        // known preset 1, so only their size can get them refused.
        const Case cases[] = {
            {std::string("\x00\x00\x00\x00", 4), true, nullptr},
            {std::string("\x03\x01\x02\x03", 4), true, nullptr},
            {std::string("\x04\x00\x00\xFF", 4), false, "Dropped a command with unknown preset 4"},
            {std::string("\xFF\x00\x00\xFF", 4), false, "Dropped a command with unknown preset 255"},
            {std::string("\x01\x00\xFF", 3), false, "Dropped a frame of 3 bytes: a command is 4"},
            {std::string("\x01\x00\x00\xFF\x00", 5), false, "Dropped a frame of 5 bytes: a command is 4"},
            {std::string(), false, "Dropped a frame of 0 bytes: a command is 4"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.log ? c.log : "valid");
            // The log keeps growing across the cases, so its length is noted first and only what
            // this call added is examined.
            const size_t before = tovi_test::log_text().size();
            EXPECT_EQ(status_lights_command_is_valid(c.frame.data(), c.frame.size()), c.valid);
            const std::string logged = tovi_test::log_text().substr(before);
            if (c.log == nullptr) {
                // An accepted command must leave no trace in the log.
                EXPECT_EQ(logged, "");
            } else {
                EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
                // The first line break is also the last character, so the message is complete and
                // nothing follows it.
                EXPECT_EQ(logged.find('\n'), logged.size() - 1);  // one line
            }
        }
    });
}

}  // namespace
