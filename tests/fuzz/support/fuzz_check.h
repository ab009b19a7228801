// What a harness uses to report a broken contract: the input's fault, with a line that says which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond, ...)                                    \
    do {                                                           \
        if (!(cond)) {                                             \
            fprintf(stderr, "fuzz: contract broken: %s: ", #cond); \
            fprintf(stderr, __VA_ARGS__);                          \
            fprintf(stderr, "\n");                                 \
            fflush(stderr);                                        \
            abort();                                               \
        }                                                          \
    } while (0)

namespace fuzz {

inline uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The link's frame check, written from its description: CRC-16, polynomial 0x0007, initial 0, most
// significant bit first, bit by bit.
inline uint16_t frame_crc16_model(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= (uint16_t)(data[i] << 8);
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x0007) : (uint16_t)(crc << 1);
    }
    return crc;
}

// A 1024-byte frame {channel, size u16 LE, 1019 data bytes, check u16 LE} is whole when its size is
// at most 1019 and its check is the CRC of the channel, the size and the `size` data bytes.
inline bool frame_whole_model(const uint8_t* raw) {
    const size_t size = le16(raw + 1);
    return size <= 1019 && le16(raw + 1022) == frame_crc16_model(raw, size + 3);
}

}  // namespace fuzz
