/*
 * Decodes standard-alphabet Base64 text into bytes, gathering six bits per character and emitting
 * a byte whenever eight are pending; UINT32_MAX marks bad input.
 */
#include <lib/support/Base64.h>

namespace chip {

namespace {

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

uint32_t Base64Decode32(const char* in, uint32_t len, uint8_t* out) {
    // Padding only at the end, at most two characters of it.
    while (len > 0 && in[len - 1] == '=') {
        len--;
    }
    // A lone leftover character carries six bits, too few for a byte; remainders of 2 and 3 yield
    // one and two bytes.
    if (len % 4 == 1) return UINT32_MAX;
    uint32_t written = 0;
    uint32_t acc = 0;
    unsigned bits = 0;
    for (uint32_t i = 0; i < len; i++) {
        int v = Value(in[i]);
        if (v < 0) return UINT32_MAX;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<uint8_t>(acc >> bits);
        }
    }
    return written;
}

}  // namespace chip
