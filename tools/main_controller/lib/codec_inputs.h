// The codecs of the input channel (0, events from the firmware) and the status-light channel (3,
// commands to it), as the main controller reads and writes them.
//
// Input event, 4 bytes: device (0 button, 1 switch, 2 encoder), 0, then for a button its number
// (0 Ok, 1 Back, 2 Start) and action (0 press, 1 release), for the switch its position (0 Vexa,
// 1 Status, 2 Off, 3 Apps, 4 Settings) and 0, for the encoder a signed 16-bit delta, little-endian.
// Status-light command, 4 bytes: preset (0 off, 1 static, 2 fade, 3 rainbow), then blue, green, red.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace mainctl {

constexpr uint8_t kInputChannel = 0;
constexpr uint8_t kStatusLightChannel = 3;

// One readable line for an event ("button Ok press", "switch Apps", "encoder -3"); an event this
// side cannot read is shown as its bytes.
inline std::string describe_input_event(const std::vector<uint8_t>& e) {
    static const char* const kButtons[] = {"Ok", "Back", "Start"};
    static const char* const kActions[] = {"press", "release"};
    static const char* const kPositions[] = {"Vexa", "Status", "Off", "Apps", "Settings"};
    if (e.size() == 4) {
        if (e[0] == 0 && e[2] < 3 && e[3] < 2)
            return std::string("button ") + kButtons[e[2]] + " " + kActions[e[3]];
        if (e[0] == 1 && e[2] < 5) return std::string("switch ") + kPositions[e[2]];
        if (e[0] == 2) return "encoder " + std::to_string((int16_t)(uint16_t)(e[2] | (e[3] << 8)));
    }
    std::string text = "unknown event";
    for (uint8_t b : e) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02x", b);
        text += hex;
    }
    return text;
}

// The command for `words` as a person writes them: "off", "static RRGGBB", "fade RRGGBB",
// "rainbow"; nothing when they are not one of these.
inline std::optional<std::vector<uint8_t>> encode_light_command(const std::vector<std::string>& words) {
    auto colour = [](std::string text, uint8_t rgb[3]) {
        if (!text.empty() && text[0] == '#') text.erase(0, 1);
        if (text.size() != 6) return false;
        for (int i = 0; i < 3; i++) {
            unsigned value = 0;
            for (int k = 0; k < 2; k++) {
                const char c = text[(size_t)(2 * i + k)];
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0) return false;
                value = value * 16 + (unsigned)digit;
            }
            rgb[i] = (uint8_t)value;
        }
        return true;
    };
    if (words.size() == 1 && words[0] == "off") return std::vector<uint8_t>{0, 0, 0, 0};
    if (words.size() == 1 && words[0] == "rainbow") return std::vector<uint8_t>{3, 0, 0, 0};
    // The rainbow takes a colour as the others do, and the firmware ignores it.
    if (words.size() == 2 && (words[0] == "static" || words[0] == "fade" || words[0] == "rainbow")) {
        uint8_t rgb[3];
        if (!colour(words[1], rgb)) return std::nullopt;
        const uint8_t preset = words[0] == "static" ? 1 : words[0] == "fade" ? 2 : 3;
        // On the wire the colour is blue, green, red.
        return std::vector<uint8_t>{preset, rgb[2], rgb[1], rgb[0]};
    }
    return std::nullopt;
}

}  // namespace mainctl
