// Hexadecimal digit decoding for argument parsing.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// '0'-'9', 'A'-'F', 'a'-'f' store 0 to 15 and return true; any other byte returns false and stores
// nothing. A NULL nibble is a crash.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

#ifdef __cplusplus
}
#endif
