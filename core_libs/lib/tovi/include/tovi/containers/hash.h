// Hashes of the firmware's dictionaries. Only dictionaries use them; nothing may store or transmit
// a hash value, so the function may change.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Hash of a byte sequence (FNV-1a).
size_t tovi_hash_bytes(const void* data, size_t size);

// Hash of a NUL-terminated text; equal to tovi_hash_bytes over its bytes without the terminator.
size_t tovi_hash_str(const char* text);

// Hash of a pointer value.
size_t tovi_hash_ptr(const void* pointer);

#ifdef __cplusplus
}
#endif
