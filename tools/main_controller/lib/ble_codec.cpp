/*
 * Turns Bluetooth requests into bytes and received bytes back into frames and values, and gives
 * the words printed for services, states and results. A value is packed by encode_value or
 * encode_values into the data of a Frame, which encode then puts behind the header; on the way
 * back decode yields the Frame and decode_value reads its data. The functions keep no state, and
 * bytes too short for the size they announce give an empty optional.
 */
#include "ble_codec.h"

namespace mainctl::ble {

std::vector<uint8_t> encode(const Frame& f) {
    std::vector<uint8_t> out{f.type, f.command, f.service, f.reserved};
    uint32_t n = static_cast<uint32_t>(f.data.size());
    // Low byte first: 300 data bytes (0x012C) give 2C 01 00 00.
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), f.data.begin(), f.data.end());
    return out;
}

std::optional<Frame> decode(const std::vector<uint8_t>& b) {
    if (b.size() < kHeaderSize) return std::nullopt;
    // The top byte is widened first, because shifting it as an int could reach the sign bit.
    uint32_t n = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    // The subtraction cannot wrap, as the size was checked above. Bytes beyond the announced size
    // are ignored.
    if (n > b.size() - kHeaderSize) return std::nullopt;
    Frame f{b[0], b[1], b[2], b[3],
            std::vector<uint8_t>(b.begin() + kHeaderSize, b.begin() + kHeaderSize + n)};
    return f;
}

namespace {
const char* const kServices[kServiceCount] = {"deviceinfo", "battery", "uart", "hm10"};
}

std::optional<uint8_t> parse_service(const std::string& text) {
    for (uint8_t i = 0; i < kServiceCount; i++) {
        // The number must match as text: "2" is uart, "02" is nothing.
        if (text == kServices[i] || text == std::to_string(i)) return i;
    }
    return std::nullopt;
}

const char* service_name(uint8_t service) {
    return service < kServiceCount ? kServices[service] : "unknown";
}

const char* state_name(uint8_t state) {
    static const char* const names[] = {"reset",       "initialization", "ready",
                                        "advertising", "connected",      "error"};
    return state < 6 ? names[state] : "unknown";
}

std::string status_line(const std::vector<uint8_t>& data) {
    if (data.empty()) return "state: none (the answer carries no state byte)";
    const uint8_t state = data[0];
    // Handled before state_name, whose word for 0 would claim a reset.
    if (state == 0) return "state: 0 (the firmware reports no state)";
    return "state: " + std::to_string(state) + " " + state_name(state);
}

uint8_t characteristic_count(uint8_t service) {
    static const uint8_t counts[kServiceCount] = {3, 2, 2, 2};  // deviceinfo, battery, uart, hm10
    return service < kServiceCount ? counts[service] : 0;
}

const char* init_result_text(uint8_t result) {
    switch (result) {
        case 0:
            return "registered";
        case 1:
            return "not registered (the service or one of its attributes was not added)";
        case 2:
            return "already registered";
        case 3:
            return "refused (malformed frame or value)";
        default:
            return "unknown result";
    }
}

std::vector<uint8_t> encode_value(const Value& v) {
    std::vector<uint8_t> out{v.index, static_cast<uint8_t>(v.bytes.size())};
    out.insert(out.end(), v.bytes.begin(), v.bytes.end());
    return out;
}

std::vector<uint8_t> encode_values(const std::vector<Value>& values) {
    std::vector<uint8_t> out{static_cast<uint8_t>(values.size())};
    for (const Value& v : values) {
        auto e = encode_value(v);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::optional<Value> decode_value(const std::vector<uint8_t>& d) {
    // A value {1, 3, x, y} announces three bytes but brings two, so it is refused.
    if (d.size() < 2 || size_t(2) + d[1] > d.size()) return std::nullopt;
    return Value{d[0], std::vector<uint8_t>(d.begin() + 2, d.begin() + 2 + d[1])};
}

}  // namespace mainctl::ble
