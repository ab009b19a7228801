// The fabric table's load from the persistent storage.
#include <credentials/FabricTable.h>

#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>

namespace chip {

namespace {
// Loads the list of fabric indexes from storage and answers membership questions from memory. Init
// checks the whole list before copying any of it, so the table holds either a complete valid list
// or nothing.
constexpr FabricIndex kMinValidFabricIndex = 1;
constexpr FabricIndex kMaxValidFabricIndex = 254;
}  // namespace

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    // Emptied first, so that a load that fails leaves no fabrics from an earlier one.
    mFabricCount = 0;

    FabricIndex stored[kMaxFabrics];
    uint16_t size = sizeof(stored);
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(kFabricIndexKey, stored, size);
    // No stored list means no fabric has been saved, which is an empty table and not an error.
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Failed to read the fabric index list: %lx", (unsigned long)err.AsInteger());
        return err;
    }
    // An index is one byte, so the size read back is also the number of entries.
    for (uint16_t i = 0; i < size; i++) {
        bool seen = false;
        // Looks for the same index earlier in the list: 1, 3, 1 is refused at byte 2.
        for (uint16_t j = 0; j < i; j++) seen = seen || stored[j] == stored[i];
        if (stored[i] < kMinValidFabricIndex || stored[i] > kMaxValidFabricIndex || seen) {
            ChipLogError(AppServer, "Fabric index list damaged at byte %u", i);
            return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        }
    }
    for (uint16_t i = 0; i < size; i++) mIndexes[i] = stored[i];
    mFabricCount = static_cast<uint8_t>(size);
    return CHIP_NO_ERROR;
}

bool FabricTable::HasFabric(FabricIndex index) const {
    for (uint8_t i = 0; i < mFabricCount; i++) {
        if (mIndexes[i] == index) return true;
    }
    return false;
}

}  // namespace chip
