// The key-value store's calls forwarded to the platform's class, once it is complete: included at the
// end of the platform's KeyValueStoreManagerImpl.h.
#pragma once

#include <platform/KeyValueStoreManager.h>

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

inline CHIP_ERROR KeyValueStoreManager::Get(const char* key, void* value, size_t value_size,
                                            size_t* read_bytes_size, size_t offset) {
    return static_cast<ImplClass*>(this)->_Get(key, value, value_size, read_bytes_size, offset);
}
inline CHIP_ERROR KeyValueStoreManager::Put(const char* key, const void* value, size_t value_size) {
    return static_cast<ImplClass*>(this)->_Put(key, value, value_size);
}
inline CHIP_ERROR KeyValueStoreManager::Delete(const char* key) {
    return static_cast<ImplClass*>(this)->_Delete(key);
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
