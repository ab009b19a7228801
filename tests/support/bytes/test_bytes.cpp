/*
 * Converts between bytes and hexadecimal text, with no state kept between calls.
 */
#include "test_bytes.h"

namespace test_bytes {

Bytes hex(const std::string& digits) {
    Bytes out;
    // Stops before a lone last digit: "0aF" gives the single byte 0x0a.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xA5 becomes "a5".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string to_hex(const Bytes& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

}  // namespace test_bytes
