// The device's key-value store on NVM3: each text key takes one of 255 numbered slots, a RAM map of
// 16-bit key hashes tells which slot may hold which key, and a slot's object holds the key and the
// value (0x00, key, 0x00, value; slots written by earlier releases hold key, value and take the new
// form at their next write; such a slot is a key's only when no longer key in its bytes has its
// hash). A new slot or a freed one writes the map before the call returns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <platform/KeyValueStoreManager.h>
#include <system/SystemLayer.h>

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
    friend class KeyValueStoreManager;

  public:
    static constexpr size_t kMaxEntries = 255;
    static constexpr uint32_t kKeyMapSaveDelayMs = 2000;
    static constexpr size_t kOldMaxEntries = 120;
    static constexpr size_t kOldKeyEntrySize = 33;
    static constexpr size_t kOldKeyMapSize = kOldMaxEntries * kOldKeyEntrySize;  // 3960 bytes

    CHIP_ERROR Init();
    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                    size_t offset = 0);
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR _Delete(const char* key);
    CHIP_ERROR ErasePartition();

    static bool IsValidKvsNvm3Key(uint32_t nvm3Key);
    static uint16_t hashKvsKeyString(const char* key);
    // The key's slot (0 when it is there); with slotNeeded, the lowest free slot for a key that is not
    // there (isNew set). valueOffset: where the value begins in the slot's object.
    CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key, size_t& valueOffset,
                               bool slotNeeded = false, bool* isNew = nullptr);
    static void ScheduleKeyMapSave();
    static void OnScheduledKeyMapSave(System::Layer* systemLayer, void* appState);
    static CHIP_ERROR ForceKeyMapSave();
    static int32_t KvsKeyMapCleanup(void* context);
    // To be told after the whole store was erased (the factory's "nvm3_test erase"; the firmware's
    // composition root registers it there): the map then names no slot but those written since, as
    // on a blank device. Before Init it does nothing.
    static void OnStoreErased(void* context);
    static void KvsMapMigration();

    static KeyValueStoreManagerImpl sInstance;

  private:
    bool mMapLoaded = false;  // set by Init
    // Clears the map's entries whose slot object is gone; true when one was.
    static bool ClearEntriesOfMissingSlots();
};

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip

#include <platform/internal/KeyValueStoreManagerInline.h>
