// The device's configuration manager: the generic one over the configuration values in NVM3, with the
// boot count, the operational hours, persisted counters and the factory reset of this device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <platform/ConfigurationManager.h>
#include <platform/KVX/SilabsConfig.h>
#include <platform/internal/GenericConfigurationManagerImpl.h>

namespace chip {
namespace DeviceLayer {

class ConfigurationManagerImpl : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
  public:
    static ConfigurationManagerImpl& GetDefaultInstance();

    CHIP_ERROR Init() override;
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override;
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
    void InitiateFactoryReset() override;
    bool CanFactoryReset() override;
    CHIP_ERROR ReadPersistedStorageValue(uint8_t key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(uint8_t key, uint32_t value) override;

    // The generic operations' store: the typed configuration values in NVM3.
    CHIP_ERROR ReadConfigValue(Key key, bool& val) override;
    CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) override;
    CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) override;
    CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR WriteConfigValue(Key key, bool val) override;
    CHIP_ERROR WriteConfigValue(Key key, uint32_t val) override;
    CHIP_ERROR WriteConfigValue(Key key, uint64_t val) override;
    CHIP_ERROR WriteConfigValueStr(Key key, const char* str) override;
    CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) override;
    CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) override;
    void RunConfigUnitTest() override {}

    // Counts the boot: the stored count plus 1 (1 on the first start); nothing is written when the
    // stored count cannot be read.
    CHIP_ERROR IncreaseBootCount();
    // Erases the key-value store, the configuration values (0x87300 to 0x873FF) and the counters
    // (0x87400 to 0x874FF), keeping the factory data, then resets the chip.
    static void DoFactoryReset(intptr_t arg);

  private:
    ConfigurationManagerImpl() = default;
    static ConfigurationManagerImpl sInstance;
};

ConfigurationManagerImpl& ConfigurationMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
