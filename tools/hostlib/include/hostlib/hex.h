// Bytes as hex text, as the tools take and print them (board-control requests, mainctl's arguments).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace hostlib {

// Hex digits, with optional spaces, colons or commas between bytes and 0x prefixes before them;
// appends the bytes. False on anything else, an odd digit left over included.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes);

// Two lower-case digits a byte, nothing between.
std::string to_hex(const uint8_t* data, size_t size);
inline std::string to_hex(const std::vector<uint8_t>& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

}  // namespace hostlib
