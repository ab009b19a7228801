// HSV to RGB, hex digits and property output.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <toolbox/color.h>
#include <toolbox/hex.h>
#include <toolbox/property.h>

#include "fw_test.h"

namespace {

// Compares the toolbox's colour, hex and property helpers with fixed answers and, for hex digits,
// with the C library over all 256 byte values. The property test hands property_value_out a
// context whose callback, record, appends each reported pair to a vector, and checks that vector
// after the calls. Null pointers are expected to end in a failed firmware check, not in an error
// result.
TEST(Color, HsvToRgbRegions) {
    struct Case {
        ColorHsv hsv;
        Color rgb;
    } cases[] = {
        {{0, 0, 200}, {200, 200, 200}},  {{77, 0, 0}, {0, 0, 0}},          {{0, 255, 255}, {255, 0, 0}},
        {{43, 255, 255}, {254, 255, 0}}, {{128, 255, 255}, {0, 255, 252}}, {{255, 255, 255}, {255, 0, 15}},
        {{86, 255, 255}, {0, 255, 0}},   {{171, 255, 255}, {0, 3, 255}},   {{214, 255, 255}, {252, 0, 255}},
        {{20, 128, 100}, {100, 73, 49}},
    };
    for (const Case& c : cases) {
        Color got = color_hsv_to_rgb(c.hsv);
        // Vectors of int print all three channels as numbers when a case fails.
        EXPECT_EQ((std::vector<int>{got.r, got.g, got.b}), (std::vector<int>{c.rgb.r, c.rgb.g, c.rgb.b}))
            << "h " << int(c.hsv.h) << " s " << int(c.hsv.s) << " v " << int(c.hsv.v);
    }
}

TEST(Hex, EveryByte) {
    for (int c = 0; c < 256; c++) {
        // 0xEE is more than a nibble can hold, so finding it afterwards proves that a refused
        // character wrote nothing.
        uint8_t nibble = 0xEE;
        bool ok = hex_char_to_hex_nibble(static_cast<char>(c), &nibble);
        EXPECT_EQ(ok, isxdigit(c) != 0) << c;
        if (ok) {
            EXPECT_EQ(nibble, std::stoi(std::string(1, static_cast<char>(c)), nullptr, 16)) << c;
        } else {
            EXPECT_EQ(nibble, 0xEE) << c;
        }
    }
    EXPECT_FW_CRASH(hex_char_to_hex_nibble('a', nullptr), "tovi_check failed");
}

struct Recorded {
    std::string key, value;
    bool last;
};

void record(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Recorded>*>(context)->push_back({key, value, last});
}

TEST(Property, KeyFromPartsAndFormattedValue) {
    std::vector<Recorded> out;
    PropertyValueContext ctx = {tovi_string_alloc(), tovi_string_alloc(), record, '.', false, &out};
    // The 3 says how many key parts follow; they are joined with sep, and the arguments after them
    // feed the format.
    property_value_out(&ctx, "%s", 3, "sl", "firmware", "commit", "75fab3b3");
    ctx.sep = '_';
    ctx.last = true;
    property_value_out(&ctx, "%u.%u", 2, "nwp", "version", 1u, 17u);
    // With a null format the argument after the key parts is itself the value.
    property_value_out(&ctx, nullptr, 1, "origin", "Official");
    // No parts give an empty key, so -5 goes straight to the format.
    property_value_out(&ctx, "%d", 0, -5);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].key, "sl.firmware.commit");
    EXPECT_EQ(out[0].value, "75fab3b3");
    EXPECT_FALSE(out[0].last);
    EXPECT_EQ(out[1].key, "nwp_version");
    EXPECT_EQ(out[1].value, "1.17");
    EXPECT_TRUE(out[1].last);
    EXPECT_EQ(out[2].key, "origin");
    EXPECT_EQ(out[2].value, "Official");
    EXPECT_EQ(out[3].key, "");
    EXPECT_EQ(out[3].value, "-5");
    tovi_string_free(ctx.key);
    tovi_string_free(ctx.value);
    EXPECT_FW_CRASH(property_value_out(nullptr, "%s", 1, "a", "b"), "tovi_check failed");
}

}  // namespace
