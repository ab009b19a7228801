// The key-value store on NVM3 slots 0x87501 to 0x875FF with its map of key hashes at 0x87500.
#include <platform/KVX/KeyValueStoreManagerImpl.h>

#include <stdlib.h>
#include <string.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/CHIPMem.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/MigrationManager.h>
#include <platform/KVX/PlatformManagerImpl.h>
#include <platform/KVX/SilabsConfig.h>
#include <tovi/core/thread.h>

using chip::DeviceLayer::Internal::SilabsConfig;

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

KeyValueStoreManager& KeyValueStoreMgr() {
    return KeyValueStoreManagerImpl::sInstance;
}
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() {
    return KeyValueStoreManagerImpl::sInstance;
}

namespace {

uint16_t mKvsKeyMap[KeyValueStoreManagerImpl::kMaxEntries];

// A slot's object in the current form: 0x00, the key, 0x00, then the value.
constexpr size_t kKeyFraming = 2;

void* AllocOrAbort(size_t size) {
    void* p = Platform::MemoryAlloc(size);
    if (p == nullptr) abort();
    return p;
}

uint32_t SlotKey(size_t slot) {
    return SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(slot);
}

size_t KeyLength(const char* key) {
    return key == nullptr ? 0 : strlen(key);
}

void KvsCleanupThreadState(ToviThread* thread, ToviThreadState state, void* context) {
    (void)context;
    if (state == ToviThreadStateStopped) tovi_thread_free(thread);
}

// A key's 16-bit hash from its SHA-256 digest: the first non-zero little-endian word at byte offsets
// 0 to 30.
uint16_t HashOfDigest(const uint8_t (&digest)[Crypto::kSHA256_Hash_Length]) {
    for (size_t i = 0; i + 1 < sizeof(digest); i++) {
        const uint16_t word = static_cast<uint16_t>(digest[i] | digest[i + 1] << 8);
        if (word != 0) return word;
    }
    return 0;
}

// Keys the stack writes are printable text without spaces.
bool KeyCharacter(uint8_t c) {
    return c > 0x20 && c < 0x7F;
}

// A slot of the earlier form holds the key's characters and the value's bytes with nothing between,
// so its bytes do not say where the key ends: "g/userlbl/1/129b0" followed by its value begins with
// "g/userlbl/1", and both keys hash to 0x5CA6. What says it is the slot's map entry, the hash of the
// key written there: that key is a beginning of the object, in key characters, with the entry's hash.
// The slot, whose first n bytes are `key` and whose entry is `hash`, is taken as the key's unless a
// longer such beginning goes on from it: the slot then belongs to that longer key.
bool EarlierFormSlotIsTheKeys(uint32_t slot, uint16_t hash, const char* key, size_t n) {
    size_t length = 0;
    if (!SilabsConfig::ConfigValueExists(slot, length)) return false;
    Crypto::Hash_SHA256_stream sha;
    if (sha.Begin() != CHIP_NO_ERROR ||
        sha.AddData(ByteSpan(reinterpret_cast<const uint8_t*>(key), n)) != CHIP_NO_ERROR) {
        return false;
    }
    uint8_t chunk[32];
    for (size_t offset = n; offset < length;) {
        size_t got = 0;
        const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(slot, chunk, sizeof(chunk), got, offset);
        if ((err != CHIP_NO_ERROR && err != CHIP_ERROR_BUFFER_TOO_SMALL) || got == 0) return false;
        for (size_t i = 0; i < got; i++) {
            if (!KeyCharacter(chunk[i])) return true;
            uint8_t digest[Crypto::kSHA256_Hash_Length];
            MutableByteSpan out(digest);
            if (sha.AddData(ByteSpan(&chunk[i], 1)) != CHIP_NO_ERROR || sha.GetDigest(out) != CHIP_NO_ERROR)
                return false;
            if (HashOfDigest(digest) == hash) return false;
        }
        offset += got;
    }
    return true;
}

}  // namespace

bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t nvm3Key) {
    return nvm3Key >= SilabsConfig::kConfigKey_KvsFirstKeySlot &&
           nvm3Key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
    uint8_t digest[Crypto::kSHA256_Hash_Length];
    Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key), strlen(key), digest);
    return HashOfDigest(digest);
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    ReturnErrorOnFailure(SilabsConfig::Init());
    Silabs::MigrationManager::GetMigrationInstance().applyMigrations();

    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    size_t outLen = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap,
                                         reinterpret_cast<uint8_t*>(mKvsKeyMap), sizeof(mKvsKeyMap), outLen);
    if (err != CHIP_NO_ERROR && err != CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) return err;

    // The cleanup takes the stack lock, which must exist before the thread can run.
    ReturnErrorOnFailure(PlatformMgrImpl().InitChipStackLock());
    // From here on an erase of the whole store empties the map (OnStoreErased).
    mMapLoaded = true;
    ToviThread* cleanup = tovi_thread_alloc_ex("KvsKeyMapCleanupTask", 512, KvsKeyMapCleanup, nullptr);
    tovi_thread_set_priority(cleanup, ToviThreadPriorityLowest);
    tovi_thread_set_state_callback(cleanup, KvsCleanupThreadState);
    tovi_thread_start(cleanup);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                                     size_t& valueOffset, bool slotNeeded, bool* isNew) {
    const size_t n = strlen(key);
    uint8_t* buffer = nullptr;
    size_t firstFree = kMaxEntries;
    bool oldFormFound = false;
    uint32_t oldFormKey = 0;

    for (size_t i = 0; i < kMaxEntries; i++) {
        if (mKvsKeyMap[i] == hash) {
            const uint32_t candidate = SlotKey(i);
            if (!IsValidKvsNvm3Key(candidate)) abort();
            if (buffer == nullptr) buffer = static_cast<uint8_t*>(AllocOrAbort(n + kKeyFraming));
            memset(buffer, 0xFF, n + kKeyFraming);
            size_t read = 0;
            const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(candidate, buffer, n + kKeyFraming, read);
            if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
                ChipLogError(DeviceLayer,
                             "Key Hash with no associated NVM3 entry - potential Shadow key detected");
            } else if (err == CHIP_NO_ERROR || err == CHIP_ERROR_BUFFER_TOO_SMALL) {
                if (read == n + kKeyFraming && buffer[0] == 0 && memcmp(buffer + 1, key, n) == 0 &&
                    buffer[n + 1] == 0) {
                    Platform::MemoryFree(buffer);
                    nvm3Key = candidate;
                    valueOffset = n + kKeyFraming;
                    if (isNew != nullptr) *isNew = false;
                    return CHIP_NO_ERROR;
                }
                // An object of the earlier form: the key's characters, then the value.
                if (!oldFormFound && read >= n && buffer[0] != 0 && memcmp(buffer, key, n) == 0 &&
                    EarlierFormSlotIsTheKeys(candidate, hash, key, n)) {
                    oldFormFound = true;
                    oldFormKey = candidate;
                }
            }
        }
        if (slotNeeded && firstFree == kMaxEntries && mKvsKeyMap[i] == 0) firstFree = i;
    }
    Platform::MemoryFree(buffer);

    if (oldFormFound) {
        nvm3Key = oldFormKey;
        valueOffset = n;
        if (isNew != nullptr) *isNew = false;
        return CHIP_NO_ERROR;
    }
    if (!slotNeeded) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    if (firstFree == kMaxEntries) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    nvm3Key = SlotKey(firstFree);
    if (isNew != nullptr) *isNew = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size,
                                          size_t* read_bytes_size, size_t offset) {
    if (KeyLength(key) == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    uint32_t nvm3Key;
    size_t valueOffset;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key, valueOffset));
    if (value == nullptr && value_size == 0) {
        if (read_bytes_size != nullptr) *read_bytes_size = 0;
        return CHIP_NO_ERROR;
    }
    size_t outLen = 0;
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(nvm3Key, static_cast<uint8_t*>(value), value_size,
                                                      outLen, valueOffset + offset);
    if (read_bytes_size != nullptr) *read_bytes_size = outLen;
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) err = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    const size_t n = KeyLength(key);
    if (n == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    const uint16_t hash = hashKvsKeyString(key);
    uint32_t nvm3Key;
    size_t valueOffset;
    bool isNew = false;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvm3Key, valueOffset, true, &isNew));

    const size_t size = kKeyFraming + n + value_size;
    uint8_t* object = static_cast<uint8_t*>(AllocOrAbort(size));
    object[0] = 0;
    memcpy(object + 1, key, n);
    object[n + 1] = 0;
    if (value_size > 0) memcpy(object + kKeyFraming + n, value, value_size);
    CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(nvm3Key, object, size);
    Platform::MemoryFree(object);
    if (err != CHIP_NO_ERROR || !isNew) return err;

    // The key counts as stored once the map that names its slot is.
    const size_t slot = nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot;
    mKvsKeyMap[slot] = hash;
    err = ForceKeyMapSave();
    if (err != CHIP_NO_ERROR) mKvsKeyMap[slot] = 0;
    return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    if (KeyLength(key) == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    uint32_t nvm3Key;
    size_t valueOffset;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key, valueOffset));
    ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(nvm3Key));
    mKvsKeyMap[nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot] = 0;
    // The key is gone with its object; a stored entry left behind names an empty slot until a save succeeds.
    if (ForceKeyMapSave() != CHIP_NO_ERROR) ScheduleKeyMapSave();
    return CHIP_NO_ERROR;
}

void KeyValueStoreManagerImpl::ScheduleKeyMapSave() {
    SystemLayer().StartTimer(System::Clock::Milliseconds32(kKeyMapSaveDelayMs), OnScheduledKeyMapSave,
                             nullptr);
}

void KeyValueStoreManagerImpl::OnScheduledKeyMapSave(System::Layer* systemLayer, void* appState) {
    (void)systemLayer;
    (void)appState;
    if (ForceKeyMapSave() != CHIP_NO_ERROR) ScheduleKeyMapSave();
}

CHIP_ERROR KeyValueStoreManagerImpl::ForceKeyMapSave() {
    return SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap,
                                             reinterpret_cast<const uint8_t*>(mKvsKeyMap),
                                             sizeof(mKvsKeyMap));
}

bool KeyValueStoreManagerImpl::ClearEntriesOfMissingSlots() {
    bool changed = false;
    for (size_t i = 0; i < kMaxEntries; i++) {
        if (mKvsKeyMap[i] != 0 && !SilabsConfig::ConfigValueExists(SlotKey(i))) {
            mKvsKeyMap[i] = 0;
            changed = true;
        }
    }
    return changed;
}

int32_t KeyValueStoreManagerImpl::KvsKeyMapCleanup(void* context) {
    (void)context;
    // Under the stack lock: a _Delete and a _Put on the Matter thread may reuse a slot meanwhile.
    PlatformMgr().LockChipStack();
    if (ClearEntriesOfMissingSlots()) ForceKeyMapSave();
    PlatformMgr().UnlockChipStack();
    return 0;
}

void KeyValueStoreManagerImpl::OnStoreErased(void* context) {
    (void)context;
    // Before Init the map is not in RAM yet: Init reads it from the erased store.
    if (!sInstance.mMapLoaded) return;
    // On the erasing thread, under the stack lock: the Matter thread may have written a key since the
    // erase, whose slot stays named. The map goes back to flash only if such a write stored one; a
    // store with no map is an empty one.
    PlatformMgr().LockChipStack();
    if (ClearEntriesOfMissingSlots() &&
        SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap))
        ForceKeyMapSave();
    PlatformMgr().UnlockChipStack();
}

CHIP_ERROR KeyValueStoreManagerImpl::ErasePartition() {
    for (uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap;
         key <= SilabsConfig::kConfigKey_KvsLastKeySlot; key++) {
        if (SilabsConfig::ConfigValueExists(key)) ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(key));
    }
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    return CHIP_NO_ERROR;
}

void KeyValueStoreManagerImpl::KvsMapMigration() {
    // Only the earlier layout's map is 3960 bytes: any other map is the current one.
    size_t stored = 0;
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap, stored) ||
        stored != kOldKeyMapSize) {
        return;
    }
    uint8_t* oldMap = static_cast<uint8_t*>(Platform::MemoryCalloc(kOldKeyMapSize, 1));
    if (oldMap == nullptr) abort();
    size_t outLen = 0;
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, oldMap,
                                                            kOldKeyMapSize, outLen);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx",
                     static_cast<unsigned long>(err.AsInteger()));
        Platform::MemoryFree(oldMap);
        sInstance.ErasePartition();
        return;
    }
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    for (size_t i = 0; i < kOldMaxEntries; i++) {
        char* entryKey = reinterpret_cast<char*>(oldMap + i * kOldKeyEntrySize);
        entryKey[kOldKeyEntrySize - 1] = '\0';
        const size_t n = strlen(entryKey);
        size_t valueLen = 0;
        if (n == 0 || !SilabsConfig::ConfigValueExists(SlotKey(i), valueLen)) continue;
        uint8_t* object = static_cast<uint8_t*>(AllocOrAbort(kKeyFraming + n + valueLen));
        size_t read = 0;
        // A slot already in the current form was converted by a run that was cut short.
        size_t headLen = 0;
        const CHIP_ERROR headErr =
            SilabsConfig::ReadConfigValueBin(SlotKey(i), object, kKeyFraming + n, headLen);
        const bool current = (headErr == CHIP_NO_ERROR || headErr == CHIP_ERROR_BUFFER_TOO_SMALL) &&
                             headLen == kKeyFraming + n && object[0] == 0 &&
                             memcmp(object + 1, entryKey, n) == 0 && object[n + 1] == 0;
        bool ok = current;
        if (!current) {
            object[0] = 0;
            memcpy(object + 1, entryKey, n);
            object[n + 1] = 0;
            ok = SilabsConfig::ReadConfigValueBin(SlotKey(i), object + kKeyFraming + n, valueLen, read) ==
                     CHIP_NO_ERROR &&
                 SilabsConfig::WriteConfigValueBin(SlotKey(i), object, kKeyFraming + n + valueLen) ==
                     CHIP_NO_ERROR;
        }
        Platform::MemoryFree(object);
        if (ok) mKvsKeyMap[i] = hashKvsKeyString(entryKey);
    }
    Platform::MemoryFree(oldMap);
    ForceKeyMapSave();
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
