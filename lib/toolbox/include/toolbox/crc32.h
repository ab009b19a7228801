// CRC-32 of the key-store records: the standard reflected CRC-32 (polynomial 0xEDB88320, the one of
// zlib). Start with crc 0 and pass each result on to continue over further pieces.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
