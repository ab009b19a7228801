// Bytes written as hexadecimal digits, both ways, for tests that compare with reference vectors and
// with what other programs print.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace test_bytes {

using Bytes = std::vector<uint8_t>;

// Two digits a byte, either case; a last lone digit is left out.
Bytes hex(const std::string& digits);
// Two lowercase digits a byte.
std::string to_hex(const uint8_t* data, size_t size);
std::string to_hex(const Bytes& bytes);

}  // namespace test_bytes
