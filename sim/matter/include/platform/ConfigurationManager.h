// The device layer's configuration manager: the device's identity and configuration values as the
// stack asks for them (MAC addresses, software version, build time, regulatory location and country,
// serial number and dates, the boot count and reason, the total operational hours, the unique id, the
// fail-safe flag, the BLE identification, the commissionable device's advertised type, name and
// pairing hints), the factory reset and persisted counters. The operations are declared in the order
// of their virtual slots. A platform derives from the generic implementation
// (internal/GenericConfigurationManagerImpl.h); the bodies here are for the few with no store behind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <ble/CHIPBleServiceData.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>
#include <system/SystemClock.h>

namespace chip {
namespace DeviceLayer {

class ConfigurationManager {
  public:
    // Room for the longest primary address (an 802.15.4 one); a Wi-Fi MAC takes 6 bytes of it.
    static constexpr size_t kPrimaryMACAddressLength = 8;
    static constexpr size_t kMaxMACAddressLength = 8;
    static constexpr size_t kMaxSoftwareVersionStringLength = 64;
    static constexpr size_t kMaxCommissionableDeviceNameLength = 32;
    static constexpr size_t kMaxPairingInstructionLength = 128;
    static constexpr size_t kCountryCodeLength = 2;
    static constexpr size_t kMaxSerialNumberLength = 32;
    static constexpr size_t kMaxManufacturingDateLength = 10;  // YYYY-MM-DD

    virtual CHIP_ERROR GetPrimaryMACAddress(MutableByteSpan& buf) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetPrimary802154MACAddress(uint8_t* buf) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    // Seconds since the Matter epoch (2000-01-01T00:00:00Z) at which the firmware was built.
    virtual CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    // Two letters, with a NUL after them.
    virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR StoreSoftwareVersion(uint32_t softwareVer) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;
    // The unique id as text (32 hexadecimal digits), with its NUL.
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetFailSafeArmed(bool& val) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR SetFailSafeArmed(bool val) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetBLEDeviceIdentificationInfo(Ble::ChipBLEDeviceIdentificationInfo& deviceIdInfo) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual bool IsFullyProvisioned() { return false; }
    virtual void InitiateFactoryReset() {}
    virtual void LogDeviceConfig() {}
    // What a commissionable device advertises of itself (DNS-SD) beside its discriminator.
    virtual bool IsCommissionableDeviceTypeEnabled() { return false; }
    virtual CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual bool IsCommissionableDeviceNameEnabled() { return false; }
    virtual CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    // Where the device may be used (the regulatory location's capability): 0 indoor, 1 outdoor, 2 both.
    virtual CHIP_ERROR GetLocationCapability(uint8_t& location) {
        location = 0;
        return CHIP_NO_ERROR;
    }
    virtual CHIP_ERROR Init() = 0;
    virtual bool CanFactoryReset() { return false; }
    virtual CHIP_ERROR ReadPersistedStorageValue(uint8_t key, uint32_t& value) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR WritePersistedStorageValue(uint8_t key, uint32_t value) {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual ~ConfigurationManager() = default;
};

// The registered configuration manager; the platform's own (ConfigurationMgrImpl) while none is.
ConfigurationManager& ConfigurationMgr();
void SetConfigurationMgr(ConfigurationManager* configurationManager);

}  // namespace DeviceLayer
}  // namespace chip
