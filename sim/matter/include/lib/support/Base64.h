// Base64 (RFC 4648, '+' and '/', '=' padding) as the stack decodes setup data.
#pragma once

#include <stdint.h>

namespace chip {

// Decodes len characters of in into out (room for len * 3 / 4 bytes); the decoded length, or
// UINT32_MAX when the text is not Base64.
uint32_t Base64Decode32(const char* in, uint32_t len, uint8_t* out);

}  // namespace chip
