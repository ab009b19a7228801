// The device's configuration manager.
#include <platform/KVX/ConfigurationManagerImpl.h>

#include <cmsis_core.h>

#include <lib/support/logging/CHIPLogging.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <platform/KVX/PlatformManagerImpl.h>

using chip::DeviceLayer::Internal::SilabsConfig;

namespace chip {
namespace DeviceLayer {

// At file scope: the firmware has no guard for function-local statics (no __cxa_guard_acquire).
ConfigurationManagerImpl ConfigurationManagerImpl::sInstance;

ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
    return sInstance;
}

ConfigurationManagerImpl& ConfigurationMgrImpl() {
    return ConfigurationManagerImpl::GetDefaultInstance();
}

// The boot is counted only after the generic initialisation has succeeded. The outcome of the
// count is not passed on: the caller sees the generic result alone.
CHIP_ERROR ConfigurationManagerImpl::Init() {
    const CHIP_ERROR err = Internal::GenericConfigurationManagerImpl<SilabsConfig>::Init();
    if (err == CHIP_NO_ERROR) IncreaseBootCount();
    return err;
}

// With no stored counter the count starts from 0, so the first boot stores 1; with 41 stored, the
// next boot stores 42. A counter that exists but cannot be read ends the method with that error
// before anything is written, so the old count is not replaced by 1.
CHIP_ERROR ConfigurationManagerImpl::IncreaseBootCount() {
    uint32_t bootCount = 0;
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount)) {
        ReturnErrorOnFailure(GetRebootCount(bootCount));
    }
    return StoreRebootCount(bootCount + 1);
}

// Leaves buf untouched, so a caller must check the result before using the bytes.
CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t* buf) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

// A missing counter is not turned into 0 here: the read's error goes to the caller. That is why
// IncreaseBootCount asks whether the key exists before calling this.
CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

// Unlike the reboot count, hours that were never stored read as 0 with success; only a failing
// read of an existing value is an error.
CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
        totalOperationalHours = 0;
        return CHIP_NO_ERROR;
    }
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                         totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t totalOperationalHours) {
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                          totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
    bootReason = 0;  // unspecified
    return CHIP_NO_ERROR;
}

// Only queues the work and returns, so the erase and the reboot happen later, on the Matter event
// loop. The 0 is the argument handed to DoFactoryReset, which does not use it.
void ConfigurationManagerImpl::InitiateFactoryReset() {
    PlatformMgr().ScheduleWork(DoFactoryReset, 0);
}

bool ConfigurationManagerImpl::CanFactoryReset() {
    return true;
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(uint8_t key, uint32_t& value) {
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(key, value);
    // The config store's not-found code becomes the persisted-storage one, so that callers can
    // tell an absent counter from a failed read. Other results pass through unchanged.
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(uint8_t key, uint32_t value) {
    const CHIP_ERROR err = SilabsConfig::WriteConfigValueCounter(key, value);
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, bool& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, uint32_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, uint64_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    return SilabsConfig::ReadConfigValueStr(key, buf, bufSize, outLen);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize,
                                                        size_t& outLen) {
    // The final 0 is the read offset: the value is read from its first byte. The key-value store
    // passes other offsets to the same call to skip the key in front of its values.
    return SilabsConfig::ReadConfigValueBin(key, buf, bufSize, outLen, 0);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, bool val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, uint32_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, uint64_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(Key key, const char* str) {
    return SilabsConfig::WriteConfigValueStr(key, str, 0);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    return SilabsConfig::WriteConfigValueStr(key, str, strLen);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    return SilabsConfig::WriteConfigValueBin(key, data, dataLen);
}

void ConfigurationManagerImpl::DoFactoryReset(intptr_t arg) {
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    // Clears the stored key map, the value slots and the map's copy in RAM, none of which the loop
    // below has to know about.
    PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
    // Both ends are included, and so is any key number lying between the two bases. This relies on
    // the config base not being above the counter base; otherwise the loop would clear nothing.
    const uint32_t first = Internal::SilabsConfigKey(SilabsConfig::kMatterConfig_KeyBase, 0x00);
    const uint32_t last = Internal::SilabsConfigKey(SilabsConfig::kMatterCounter_KeyBase, 0xFF);
    for (uint32_t key = first; key <= last; key++) {
        if (SilabsConfig::ConfigValueExists(key)) SilabsConfig::ClearConfigValue(key);
    }
    // Does not return, so it has to stay last: anything placed after it would never run.
    NVIC_SystemReset();
}

}  // namespace DeviceLayer
}  // namespace chip
