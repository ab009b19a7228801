/*
 * Converts between bytes and hex text: the parser takes digits in pairs, loosely separated, and
 * the writer emits one fixed form that the parser reads back.
 */
#include "hostlib/hex.h"

#include <cctype>

namespace hostlib {

// Bytes are appended as they complete, so a failure leaves those before the bad character in
// `*bytes`. Empty text succeeds with none.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
    int high = -1;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (high < 0 && (c == ' ' || c == ':' || c == ',')) continue;
        // Skipped only between bytes: "0x1f" gives 1f.
        if (high < 0 && c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i++;
            continue;
        }
        if (!std::isxdigit((unsigned char)c)) return false;
        const int digit =
            std::isdigit((unsigned char)c) ? c - '0' : (std::tolower((unsigned char)c) - 'a' + 10);
        if (high < 0) {
            high = digit;
        } else {
            bytes->push_back((uint8_t)(high << 4 | digit));
            high = -1;
        }
    }
    return high < 0;
}

std::string to_hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; i++) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

}  // namespace hostlib
