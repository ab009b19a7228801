// The link's frame as the main controller sees it: 1024 bytes on the wire, {channel u8, data_size
// u16 LE (0 to 1019), data[1019], check u16 LE}, the check a CRC-16 (polynomial 0x0007, initial 0,
// most significant bit first, no reflection, no final XOR) over bytes 0 to data_size + 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mainctl {

constexpr size_t kFrameSize = 1024;
constexpr size_t kFrameDataMax = 1019;
constexpr uint8_t kChannelCount = 16;

using RawFrame = std::array<uint8_t, kFrameSize>;

struct Frame {
    uint8_t channel = 0;
    std::vector<uint8_t> data;
};

// Continues `crc` over `size` bytes.
uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

// One frame of at most 1019 data bytes; the bytes past them are zero.
RawFrame encode_frame(uint8_t channel, const uint8_t* data, size_t size);

enum class FrameCheck { Ok, BadSize, BadCheck };

// Checks a received frame and, when it is whole, fills `out`.
FrameCheck decode_frame(const uint8_t* raw, Frame* out);

}  // namespace mainctl
