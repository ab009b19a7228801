// The fabrics the device belongs to, loaded from the server's persistent storage at its start.
//
// The stand-in keeps only the list of stored fabric indexes, under the key "g/fidx": one byte per
// fabric (1 to 254, none twice, at most kMaxFabrics). The fabrics themselves (root certificates,
// operational credentials) are written by commissioning, which is the stack's and not built here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <lib/core/CHIPPersistentStorageDelegate.h>

namespace chip {

using FabricIndex = uint8_t;

class FabricTable {
  public:
    static constexpr size_t kMaxFabrics = 16;
    static constexpr char kFabricIndexKey[] = "g/fidx";

    // Reads the stored list: none stored is an empty table; a read error or a malformed list fails
    // (CHIP_ERROR_PERSISTED_STORAGE_FAILED for a malformed one) and leaves the table empty.
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    uint8_t FabricCount() const { return mFabricCount; }
    bool HasFabric(FabricIndex index) const;

  private:
    PersistentStorageDelegate* mStorage = nullptr;
    FabricIndex mIndexes[kMaxFabrics] = {};
    uint8_t mFabricCount = 0;
};

}  // namespace chip
