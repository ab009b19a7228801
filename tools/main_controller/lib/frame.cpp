/*
 * Builds and checks the link's fixed-size frames, with the same CRC over header and data in both
 * directions.
 */
#include "frame.h"

#include <cstring>

namespace mainctl {

uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc) {
    for (size_t i = 0; i < size; i++) {
        const unsigned a = data[i] ^ (crc >> 8);
        // Multiplying by the polynomial 0x0007 is three shifted XORs; a byte shifted by 2 still
        // fits 16 bits. From 0, the byte 0x01 gives 1 ^ 2 ^ 4 = 7.
        crc = (uint16_t)((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
    }
    return crc;
}

RawFrame encode_frame(uint8_t channel, const uint8_t* data, size_t size) {
    RawFrame raw{};
    if (size > kFrameDataMax) size = kFrameDataMax;
    raw[0] = channel;
    raw[1] = (uint8_t)(size & 0xFF);
    raw[2] = (uint8_t)(size >> 8);
    if (size != 0) std::memcpy(&raw[3], data, size);
    const uint16_t check = crc16(raw.data(), size + 3);
    raw[1022] = (uint8_t)(check & 0xFF);
    raw[1023] = (uint8_t)(check >> 8);
    return raw;
}

FrameCheck decode_frame(const uint8_t* raw, Frame* out) {
    const size_t size = raw[1] | (size_t)raw[2] << 8;
    // Checked before the CRC, which would otherwise read past the frame.
    if (size > kFrameDataMax) return FrameCheck::BadSize;
    const uint16_t check = (uint16_t)(raw[1022] | raw[1023] << 8);
    if (crc16(raw, size + 3) != check) return FrameCheck::BadCheck;
    out->channel = raw[0];
    out->data.assign(raw + 3, raw + 3 + size);
    return FrameCheck::Ok;
}

}  // namespace mainctl
