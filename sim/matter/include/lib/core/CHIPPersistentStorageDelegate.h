// The stack's key-value storage, as the server hands it to its users.
#pragma once

#include <stdint.h>

#include <lib/core/CHIPError.h>

namespace chip {

class PersistentStorageDelegate {
  public:
    virtual ~PersistentStorageDelegate() = default;
    // size: the buffer's size in, the value's length out; a missing key gives
    // CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, a small buffer CHIP_ERROR_BUFFER_TOO_SMALL.
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;
};

}  // namespace chip
