// The stack's persistent storage over the device's key-value store.
#pragma once

#include <stdint.h>

#include <lib/core/CHIPPersistentStorageDelegate.h>
#include <platform/KeyValueStoreManager.h>

namespace chip {

class KvsPersistentStorageDelegate : public PersistentStorageDelegate {
  public:
    CHIP_ERROR Init(DeviceLayer::PersistedStorage::KeyValueStoreManager* kvsManager) {
        if (kvsManager == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
        mKvsManager = kvsManager;
        return CHIP_NO_ERROR;
    }

    // size: the buffer's size in, the bytes read out (also the partial ones with BUFFER_TOO_SMALL).
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        if (mKvsManager == nullptr) return CHIP_ERROR_INCORRECT_STATE;
        size_t read = 0;
        const CHIP_ERROR err = mKvsManager->Get(key, buffer, size, &read);
        size = static_cast<uint16_t>(read);
        return err;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        if (mKvsManager == nullptr) return CHIP_ERROR_INCORRECT_STATE;
        return mKvsManager->Put(key, value, size);
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        if (mKvsManager == nullptr) return CHIP_ERROR_INCORRECT_STATE;
        return mKvsManager->Delete(key);
    }

  private:
    DeviceLayer::PersistedStorage::KeyValueStoreManager* mKvsManager = nullptr;
};

}  // namespace chip
