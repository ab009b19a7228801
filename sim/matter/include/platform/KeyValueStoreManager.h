// The device layer's key-value store: values under text keys. The platform's KeyValueStoreManagerImpl
// implements the underscore operations; the calls below reach them at compile time.
#pragma once

#include <stddef.h>

#include <lib/core/CHIPError.h>

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl;

class KeyValueStoreManager {
    using ImplClass = KeyValueStoreManagerImpl;

  public:
    // A missing key gives CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND; a value longer than the buffer
    // fills it and gives CHIP_ERROR_BUFFER_TOO_SMALL.
    CHIP_ERROR Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                   size_t offset = 0);
    CHIP_ERROR Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR Delete(const char* key);

  protected:
    KeyValueStoreManager() = default;
    ~KeyValueStoreManager() = default;
};

KeyValueStoreManager& KeyValueStoreMgr();
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip

// The platform's class, which includes the forwarding of the calls above once it is complete: either
// header may be included first.
#include <platform/KVX/KeyValueStoreManagerImpl.h>
