// Channels 0 and 3 as the main controller reads and writes them: input events (4 bytes: device, 0,
// then two bytes by device) and status-light commands (preset, blue, green, red).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <codec_inputs.h>

using namespace mainctl;

TEST(MainctlInputsCodec, EachEventIsOneReadableLine) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* line;
    } cases[] = {
        {{0, 0, 0, 0}, "button Ok press"},
        {{0, 0, 2, 1}, "button Start release"},
        {{1, 0, 0, 0}, "switch Vexa"},
        {{1, 0, 4, 0}, "switch Settings"},
        {{2, 0, 0xFD, 0xFF}, "encoder -3"},
        {{2, 0, 0x00, 0x80}, "encoder -32768"},
        {{2, 0, 0x05, 0x01}, "encoder 261"},
        // What this side cannot read is shown as its bytes, never as a neighbour's name.
        {{0, 0, 3, 0}, "unknown event 00 00 03 00"},
        {{0, 0, 0, 2}, "unknown event 00 00 00 02"},
        {{1, 0, 5, 0}, "unknown event 01 00 05 00"},
        {{3, 0, 0, 0}, "unknown event 03 00 00 00"},
        {{2, 0, 1}, "unknown event 02 00 01"},
        {{}, "unknown event"},
    };
    for (const auto& k : cases) EXPECT_EQ(describe_input_event(k.bytes), k.line);
}

TEST(MainctlInputsCodec, LightCommandsPutTheColourBlueFirst) {
    const struct {
        std::vector<std::string> words;
        std::vector<uint8_t> bytes;  // empty: refused
    } cases[] = {
        {{"off"}, {0, 0, 0, 0}},
        {{"rainbow"}, {3, 0, 0, 0}},
        {{"rainbow", "102030"}, {3, 0x30, 0x20, 0x10}},
        {{"rainbow", "bogus"}, {}},
        {{"static", "102030"}, {1, 0x30, 0x20, 0x10}},
        {{"fade", "#A0b0C0"}, {2, 0xC0, 0xB0, 0xA0}},
        {{"static", "12345"}, {}},
        {{"static", "1234567"}, {}},
        {{"static", "12345g"}, {}},
        {{"static"}, {}},
        {{"off", "now"}, {}},
        {{"blink", "102030"}, {}},
        {{}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.words));
        auto bytes = encode_light_command(k.words);
        if (k.bytes.empty()) {
            EXPECT_FALSE(bytes);
        } else {
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, k.bytes);
        }
    }
}
