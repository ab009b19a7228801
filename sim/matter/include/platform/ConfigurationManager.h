// The device layer's configuration manager, as far as the platform layer reaches it: initialisation,
// the boot count and reason, the total operational hours, the unique id, persisted counters and the
// factory reset. Operations past the first seven have bodies here that a platform overrides.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>

namespace chip {
namespace DeviceLayer {

class ConfigurationManager {
  public:
    virtual ~ConfigurationManager() = default;

    virtual CHIP_ERROR Init() = 0;
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;

    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    // The unique id as text (32 hexadecimal digits), with its NUL.
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual bool IsFullyProvisioned() { return false; }
    virtual void InitiateFactoryReset() {}
    virtual bool CanFactoryReset() { return false; }
    virtual CHIP_ERROR ReadPersistedStorageValue(uint8_t key, uint32_t& value) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR WritePersistedStorageValue(uint8_t key, uint32_t value) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
};

// The registered configuration manager; the platform's own (ConfigurationMgrImpl) while none is.
ConfigurationManager& ConfigurationMgr();
void SetConfigurationMgr(ConfigurationManager* configurationManager);

}  // namespace DeviceLayer
}  // namespace chip
