// Brings NVM3 contents written by earlier layouts up to date, once, before anything else reads them.
// The migration counter (0x87403) holds the last group done; it is written after each group.
#pragma once

#include <stdint.h>

namespace chip {
namespace DeviceLayer {
namespace Silabs {

class MigrationManager {
  public:
    static MigrationManager& GetMigrationInstance();
    void applyMigrations();
    static void MigrateUint16(uint32_t old_key, uint32_t new_key);
    static void MigrateUint32(uint32_t old_key, uint32_t new_key);

  private:
    MigrationManager() = default;
    static MigrationManager sMigrationManager;
};

// The groups of the migration table, in its order.
void MigrateKvsMap();
void MigrateDacProvider();
void MigrateCounterConfigs();
void MigrateHardwareVersion();

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
