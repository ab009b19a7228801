// Hexadecimal digit decoding.
#include <toolbox/hex.h>

#include <tovi/core/check.h>

// Tests three separate character ranges and offsets letters by 10, so 'B' and 'b' both give 11;
// the pointer is checked before the character.
extern "C" bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    tovi_check(nibble != nullptr);
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}
