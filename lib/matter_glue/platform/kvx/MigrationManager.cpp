// The migrations of stored data from earlier layouts.
#include <platform/KVX/MigrationManager.h>

#include <stddef.h>

#include <lib/support/logging/CHIPLogging.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <platform/KVX/SilabsConfig.h>

using chip::DeviceLayer::Internal::SilabsConfig;

namespace chip {
namespace DeviceLayer {
namespace Silabs {

namespace {

struct MigrationStruct {
    uint32_t migrationGroup;
    void (*migrationFunc)();
};

const MigrationStruct migrationTable[] = {
    {1, MigrateKvsMap},
    {2, MigrateDacProvider},
    {3, MigrateCounterConfigs},
    {4, MigrateHardwareVersion},
};

// The credential values of the earlier layout that this one never uses at these keys (0x87321 and
// 0x87322 now hold the boot count and the operational hours).
constexpr uint32_t kOldCredsFirstUnusedKey =
    Internal::SilabsConfigKey(SilabsConfig::kMatterConfig_KeyBase, 0x23);
constexpr uint32_t kOldCredsLastKey = Internal::SilabsConfigKey(SilabsConfig::kMatterConfig_KeyBase, 0x28);

}  // namespace

// At file scope: the firmware has no guard for function-local statics (no __cxa_guard_acquire).
MigrationManager MigrationManager::sMigrationManager;

MigrationManager& MigrationManager::GetMigrationInstance() {
    return sMigrationManager;
}

void MigrationManager::applyMigrations() {
    uint32_t lastMigrationGroupDone = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, lastMigrationGroupDone);
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        lastMigrationGroupDone = 0;
    } else if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Migration counter unreadable (%lx): migrations skipped",
                     static_cast<unsigned long>(err.AsInteger()));
        // But for the earlier key map's conversion, which needs no counter: it runs only on a map of
        // that layout and skips slots already converted. Left alone, that map cannot be read as the
        // current one and the store would not start.
        MigrateKvsMap();
        return;
    }
    for (const MigrationStruct& migration : migrationTable) {
        if (migration.migrationGroup <= lastMigrationGroupDone) continue;
        migration.migrationFunc();
        const CHIP_ERROR writeErr = SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter,
                                                                   migration.migrationGroup);
        if (writeErr != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Migration counter not written (%lx): migrations stopped",
                         static_cast<unsigned long>(writeErr.AsInteger()));
            return;
        }
        lastMigrationGroupDone = migration.migrationGroup;
    }
    // The earlier map may sit beside any counter (a store put back from an old image): convert it.
    if (lastMigrationGroupDone >= 1) MigrateKvsMap();
}

void MigrationManager::MigrateUint16(uint32_t old_key, uint32_t new_key) {
    if (!SilabsConfig::ConfigValueExists(old_key)) return;
    uint16_t value = 0;
    if (SilabsConfig::ReadConfigValue(old_key, value) != CHIP_NO_ERROR) return;
    if (SilabsConfig::WriteConfigValue(new_key, value) != CHIP_NO_ERROR) return;
    SilabsConfig::ClearConfigValue(old_key);
}

void MigrationManager::MigrateUint32(uint32_t old_key, uint32_t new_key) {
    if (!SilabsConfig::ConfigValueExists(old_key)) return;
    uint32_t value = 0;
    if (SilabsConfig::ReadConfigValue(old_key, value) != CHIP_NO_ERROR) return;
    if (SilabsConfig::WriteConfigValue(new_key, value) != CHIP_NO_ERROR) return;
    SilabsConfig::ClearConfigValue(old_key);
}

void MigrateKvsMap() {
    PersistedStorage::KeyValueStoreManagerImpl::KvsMapMigration();
}

void MigrateDacProvider() {
    bool oldCredentials = false;
    for (uint32_t key = kOldCredsFirstUnusedKey; key <= kOldCredsLastKey; key++) {
        oldCredentials = oldCredentials || SilabsConfig::ConfigValueExists(key);
    }
    if (!oldCredentials) return;
    constexpr uint32_t kOldFirst = SilabsConfig::kConfigKey_BootCount;  // 0x87321
    for (uint32_t i = 0; i < 8; i++) {
        MigrationManager::MigrateUint32(kOldFirst + i, SilabsConfig::kConfigKey_Creds_KeyId + i);
    }
}

void MigrateCounterConfigs() {
    constexpr uint32_t kOldBootCount = Internal::SilabsConfigKey(SilabsConfig::kMatterCounter_KeyBase, 0x00);
    constexpr uint32_t kOldOperationalHours =
        Internal::SilabsConfigKey(SilabsConfig::kMatterCounter_KeyBase, 0x01);
    MigrationManager::MigrateUint32(kOldBootCount, SilabsConfig::kConfigKey_BootCount);
    MigrationManager::MigrateUint32(kOldOperationalHours, SilabsConfig::kConfigKey_TotalOperationalHours);
}

void MigrateHardwareVersion() {
    constexpr uint32_t kOldHardwareVersion =
        Internal::SilabsConfigKey(SilabsConfig::kMatterConfig_KeyBase, 0x08);
    MigrationManager::MigrateUint16(kOldHardwareVersion, SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
