// The SDK's generic configuration manager over a platform's typed configuration store (ConfigClass):
// the stored values at the store's keys, reached through the virtual accessors a platform implements
// (ReadConfigValue and its kin, declared last, in their slot order), and this build's fixed values:
// software version 1 ("1"), a commissionable device that advertises neither its type nor its name
// (device type 0xFFFF, name "Test Kitchen"), pairing hints 33 and 36 without instructions, location
// capability indoor (0). Init stores a unique id when none is stored.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <platform/CommissionableDataProvider.h>
#include <platform/ConfigurationManager.h>
#include <platform/DeviceInstanceInfoProvider.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

// The build's values of what a device may advertise and report.
struct GenericDeviceConfig {
    // Number and text are separate constants with no check between them; change both together.
    static constexpr uint32_t kSoftwareVersion = 1;
    static constexpr const char* kSoftwareVersionString = "1";
    // The two enabled flags do not block the getters: GetDeviceTypeId and
    // GetCommissionableDeviceName succeed even while these are false. Code that advertises has to
    // ask the IsCommissionable... methods first.
    static constexpr bool kCommissionableDeviceTypeEnabled = false;
    static constexpr uint32_t kDeviceTypeId = 0xFFFF;
    static constexpr bool kCommissionableDeviceNameEnabled = false;
    static constexpr const char* kCommissionableDeviceName = "Test Kitchen";
    static constexpr uint16_t kInitialPairingHint = 33;
    static constexpr const char* kInitialPairingInstruction = "";
    static constexpr uint16_t kSecondaryPairingHint = 36;
    static constexpr const char* kSecondaryPairingInstruction = "";
    static constexpr uint8_t kLocationCapability = 0;  // indoor
};

// `text` with its NUL into buf: CHIP_ERROR_BUFFER_TOO_SMALL (nothing written) when it does not fit.
inline CHIP_ERROR CopyConfigString(const char* text, char* buf, size_t bufSize) {
    // Length without the NUL, hence the strict comparison below: "1" has length 1 and needs a
    // buffer of 2. A null buffer gives the same error as a short one.
    const size_t length = strlen(text);
    VerifyOrReturnError(buf != nullptr && bufSize > length, CHIP_ERROR_BUFFER_TOO_SMALL);
    // The extra byte carries the terminating NUL.
    memcpy(buf, text, length + 1);
    return CHIP_NO_ERROR;
}

// Seconds from 2000-01-01T00:00:00Z to the compiler's build date and time ("Mmm dd yyyy" with the
// day padded by a space, "hh:mm:ss"); false for a text it does not read.
inline bool BuildTimeToChipEpoch(const char* date, const char* time, uint32_t& seconds) {
    // Three letters per month with no separators, so month m starts at 3 * m: "Mar" is at offset 6
    // and gives m = 2. Months are therefore counted from zero below.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Days before the first of the month in a common year; the leap day is added separately.
    static const uint16_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Reads exactly n characters as a decimal number and fails at the first one that is not a
    // digit. A space passes just as the first of two characters, so " 7" gives 7 while two spaces
    // fail.
    auto number = [&](const char* p, int n, unsigned& out) {
        out = 0;
        for (int i = 0; i < n; i++) {
            if (p[i] == ' ' && i == 0 && n == 2) continue;
            if (!digit(p[i])) return false;
            out = out * 10 + static_cast<unsigned>(p[i] - '0');
        }
        return true;
    };
    // The fixed offsets used below are valid because both lengths are checked first.
    if (strlen(date) != 11 || strlen(time) != 8 || time[2] != ':' || time[5] != ':') return false;
    unsigned month = 0;
    while (month < 12 && memcmp(kMonths + 3 * month, date, 3) != 0) month++;
    unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The month test comes first, so kDaysBefore is not indexed with 12. Years before 2000 are
    // refused because the count of days starts there and cannot go negative.
    if (month == 12 || !number(date + 4, 2, day) || !number(date + 7, 4, year) || !number(time, 2, hour) ||
        !number(time + 3, 2, minute) || !number(time + 6, 2, second) || year < 2000 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    auto leap = [](unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    uint32_t days = 0;
    // Adds the whole years before the build year: for 2001 it adds the 366 days of 2000.
    for (unsigned y = 2000; y < year; y++) days += leap(y) ? 366 : 365;
    // Month 2 is March, so the leap day counts from March on. The final -1 is there because the
    // first of a month has no full day behind it. For "Mar  1 2000" this gives 59 + 1 + 1 - 1 =
    // 60.
    days += kDaysBefore[month] + ((month > 1 && leap(year)) ? 1 : 0) + day - 1;
    // "Jan  2 2000" at "00:01:05" gives 86400 + 65 = 86465. The 32-bit result lasts until early
    // February 2136. The output is written just on this success path.
    seconds = days * 86400u + hour * 3600u + minute * 60u + second;
    return true;
}

// Turns the ConfigurationManager calls into reads and writes of typed keys. ConfigClass must
// supply the Key type, the kConfigKey_ constants and static store functions. Two routes lead to
// the store: location, country code, serial number, manufacturing date and fail-safe flag go
// through the virtual accessors at the end, while hardware version, reboot count and unique id
// call ConfigClass directly. Overriding an accessor therefore does not affect the second group.
// The class stays abstract until a platform implements the accessors.
template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
  public:
    using Key = typename ConfigClass::Key;
    // Counts the hexadecimal digits without the NUL, so buffers for the text need 33 bytes.
    static constexpr size_t kUniqueIdLength = 32;
    static constexpr size_t kWiFiMACAddressLength = 6;

    CHIP_ERROR GetPrimaryMACAddress(MutableByteSpan& buf) override {
        // The size has to be checked here because GetPrimaryWiFiMACAddress receives a bare pointer
        // and no length.
        VerifyOrReturnError(buf.size() >= kWiFiMACAddressLength, CHIP_ERROR_BUFFER_TOO_SMALL);
        ReturnErrorOnFailure(GetPrimaryWiFiMACAddress(buf.data()));
        // Tells the caller how much is valid: a span of 8 bytes comes back with size 6.
        buf.reduce_size(kWiFiMACAddressLength);
        return CHIP_NO_ERROR;
    }
    // A Wi-Fi device: no IEEE 802.15.4 radio.
    CHIP_ERROR GetPrimary802154MACAddress(uint8_t* buf) override {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override {
        return CopyConfigString(GenericDeviceConfig::kSoftwareVersionString, buf, bufSize);
    }
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override {
        softwareVer = GenericDeviceConfig::kSoftwareVersion;
        return CHIP_NO_ERROR;
    }
    // The time set last, else the compiler's build time of this unit.
    CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) override {
        // Once set, the time holds for the life of this object; it is kept in memory and not
        // written to the store.
        if (mBuildTimeSet) {
            buildTime = mBuildTime;
            return CHIP_NO_ERROR;
        }
        uint32_t seconds = 0;
        // A build date that cannot be read ends in CHIP_ERROR_INTERNAL, with buildTime unchanged.
        VerifyOrReturnError(BuildTimeToChipEpoch(__DATE__, __TIME__, seconds), CHIP_ERROR_INTERNAL);
        buildTime = System::Clock::Seconds32(seconds);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) override {
        mBuildTime = buildTime;
        // A separate flag, rather than a test for zero, lets a caller set zero seconds as a real
        // time.
        mBuildTimeSet = true;
        return CHIP_NO_ERROR;
    }
    // The stored location; with none stored, the location capability, which is then stored.
    CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override {
        // Read as uint32_t to match the type StoreRegulatoryLocation writes, then narrowed to the
        // caller's byte. Any failed read is treated as nothing stored.
        uint32_t stored = 0;
        if (ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, stored) == CHIP_NO_ERROR) {
            location = static_cast<uint8_t>(stored);
            return CHIP_NO_ERROR;
        }
        ReturnErrorOnFailure(GetLocationCapability(location));
        // The caller already has a usable location, so a failed write is logged and the call still
        // succeeds. The next call that finds nothing stored tries the write again.
        if (StoreRegulatoryLocation(location) != CHIP_NO_ERROR)
            ChipLogError(DeviceLayer, "Failed to store the regulatory location");
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
        return ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
    }
    CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_SerialNum, serialNum, serialNumLen);
    }
    CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_ManufacturingDate, mfgDate, mfgDateLen);
    }
    // The software version is the build's; this store has no key for another.
    CHIP_ERROR StoreSoftwareVersion(uint32_t softwareVer) override {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) override {
        // Goes to the store's own function. The virtual WriteConfigValue takes bool, uint32_t or
        // uint64_t, and an uncast uint16_t would be ambiguous among them.
        return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_HardwareVersion, hardwareVer);
    }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override {
        // The cast selects the uint32_t overload; a bare uint8_t would be ambiguous, and the read
        // side expects this type.
        return WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, static_cast<uint32_t>(location));
    }
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
    }
    CHIP_ERROR StoreRebootCount(uint32_t rebootCount) override {
        return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
    }
    // This store has no key for it.
    CHIP_ERROR StoreBootReason(uint32_t bootReason) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        size_t length = 0;
        if (bufSize == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
        // The length read is dropped, since this interface returns text alone; a missing id
        // reaches the caller as the store's error.
        ReturnErrorOnFailure(
            ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, length));
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
        return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
    }
    // 16 random bytes as 32 upper-case hexadecimal digits.
    CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) override {
        // A buffer of 32 is refused, because the NUL needs the 33rd byte.
        if (bufSize < kUniqueIdLength + 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
        uint8_t random[kUniqueIdLength / 2];
        // If the random generator fails, buf has not been touched yet.
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof(random)));
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < sizeof(random); i++) {
            // High four bits first: byte 0xA7 becomes 'A' at 2 * i and '7' at 2 * i + 1.
            buf[2 * i] = kHex[random[i] >> 4];
            buf[2 * i + 1] = kHex[random[i] & 0xF];
        }
        buf[kUniqueIdLength] = '\0';
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetFailSafeArmed(bool& val) override {
        // A read error is passed on unchanged; no default of false is put in its place, so callers
        // must check the result before using val.
        return ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }
    CHIP_ERROR SetFailSafeArmed(bool val) override {
        return WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }
    // Vendor and product from the device-instance provider, the discriminator from the
    // commissionable-data provider; CHIP_ERROR_INCORRECT_STATE before they are installed.
    CHIP_ERROR GetBLEDeviceIdentificationInfo(Ble::ChipBLEDeviceIdentificationInfo& deviceIdInfo) override {
        DeviceInstanceInfoProvider* instance = GetDeviceInstanceInfoProvider();
        CommissionableDataProvider* commissionable = GetCommissionableDataProvider();
        VerifyOrReturnError(instance != nullptr && commissionable != nullptr, CHIP_ERROR_INCORRECT_STATE);
        // Read into locals first, so deviceIdInfo changes just when all three values are
        // available. An error from either provider leaves it as it was.
        uint16_t vendorId = 0, productId = 0, discriminator = 0;
        ReturnErrorOnFailure(instance->GetVendorId(vendorId));
        ReturnErrorOnFailure(instance->GetProductId(productId));
        ReturnErrorOnFailure(commissionable->GetSetupDiscriminator(discriminator));
        // Comes before the setters so that initializing cannot overwrite the fields they fill.
        deviceIdInfo.Init();
        deviceIdInfo.SetVendorId(vendorId);
        deviceIdInfo.SetProductId(productId);
        deviceIdInfo.SetDeviceDiscriminator(discriminator);
        return CHIP_NO_ERROR;
    }
    // A constant answer that consults no stored state.
    bool IsFullyProvisioned() override { return true; }
    // The device's identity in the log, for the factory; never the passcode.
    void LogDeviceConfig() override {
        ChipLogProgress(DeviceLayer, "Device Configuration:");
        char text[kMaxSerialNumberLength + 1];
        DeviceInstanceInfoProvider* instance = GetDeviceInstanceInfoProvider();
        // A line is left out when its provider or value is missing; the rest of the log goes on.
        if (instance != nullptr && instance->GetSerialNumber(text, sizeof(text)) == CHIP_NO_ERROR)
            ChipLogProgress(DeviceLayer, "  Serial Number: %s", text);
        // Shared by vendor, product, hardware version and discriminator in turn. A value is
        // printed just after its own successful read, so one left from an earlier line is not
        // shown under the wrong label.
        uint16_t id = 0;
        if (instance != nullptr && instance->GetVendorId(id) == CHIP_NO_ERROR)
            ChipLogProgress(DeviceLayer, "  Vendor Id: %u (0x%X)", id, id);
        if (instance != nullptr && instance->GetProductId(id) == CHIP_NO_ERROR)
            ChipLogProgress(DeviceLayer, "  Product Id: %u (0x%X)", id, id);
        if (instance != nullptr && instance->GetHardwareVersion(id) == CHIP_NO_ERROR)
            ChipLogProgress(DeviceLayer, "  Hardware Version: %u", id);
        CommissionableDataProvider* commissionable = GetCommissionableDataProvider();
        if (commissionable != nullptr && commissionable->GetSetupDiscriminator(id) == CHIP_NO_ERROR)
            ChipLogProgress(DeviceLayer, "  Setup Discriminator: %u (0x%X)", id, id);
        uint16_t year = 0;
        uint8_t month = 0, day = 0;
        if (instance != nullptr && instance->GetManufacturingDate(year, month, day) == CHIP_NO_ERROR)
            ChipLogProgress(DeviceLayer, "  Manufacturing Date: %04u-%02u-%02u", year, month, day);
        uint32_t deviceType = 0;
        // The casts in the log call match %lu and %lX on platforms where uint32_t is not unsigned
        // long.
        if (GetDeviceTypeId(deviceType) == CHIP_NO_ERROR)
            ChipLogProgress(DeviceLayer, "  Device Type: %lu (0x%lX)", static_cast<unsigned long>(deviceType),
                            static_cast<unsigned long>(deviceType));
    }
    bool IsCommissionableDeviceTypeEnabled() override {
        return GenericDeviceConfig::kCommissionableDeviceTypeEnabled;
    }
    CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) override {
        deviceType = GenericDeviceConfig::kDeviceTypeId;
        return CHIP_NO_ERROR;
    }
    bool IsCommissionableDeviceNameEnabled() override {
        return GenericDeviceConfig::kCommissionableDeviceNameEnabled;
    }
    CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) override {
        // "Test Kitchen" has 12 characters, so the caller needs at least 13 bytes.
        return CopyConfigString(GenericDeviceConfig::kCommissionableDeviceName, buf, bufSize);
    }
    CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) override {
        pairingHint = GenericDeviceConfig::kInitialPairingHint;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) override {
        return CopyConfigString(GenericDeviceConfig::kInitialPairingInstruction, buf, bufSize);
    }
    CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) override {
        pairingHint = GenericDeviceConfig::kSecondaryPairingHint;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) override {
        return CopyConfigString(GenericDeviceConfig::kSecondaryPairingInstruction, buf, bufSize);
    }
    CHIP_ERROR GetLocationCapability(uint8_t& location) override {
        // Also the value GetRegulatoryLocation falls back to, so changing the constant changes
        // that default for devices with no stored location.
        location = GenericDeviceConfig::kLocationCapability;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR Init() override {
        // An existing id is kept, which makes it stable across restarts. Otherwise a new one is
        // generated and stored, and a failure in either step becomes the result of Init.
        if (ConfigClass::ConfigValueExists(ConfigClass::kConfigKey_UniqueId)) return CHIP_NO_ERROR;
        char uniqueId[kUniqueIdLength + 1];
        ReturnErrorOnFailure(GenerateUniqueId(uniqueId, sizeof(uniqueId)));
        // Passes 32, the digits without the NUL, although the array holds 33 bytes.
        return StoreUniqueId(uniqueId, kUniqueIdLength);
    }

    // The platform's typed store, as the generic operations above reach it.
    virtual CHIP_ERROR ReadConfigValue(Key key, bool& val) = 0;
    // The type of val picks the overload, so a key should be read and written with the same type:
    // the location uses uint32_t both ways, the fail-safe flag bool.
    virtual CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) = 0;
    virtual CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) = 0;
    virtual CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) = 0;
    virtual CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, bool val) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, uint32_t val) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, uint64_t val) = 0;
    // For NUL-terminated text. The generic operations above use the overload with an explicit
    // length.
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str) = 0;
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) = 0;
    virtual CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) = 0;
    virtual void RunConfigUnitTest() = 0;

  private:
    // Has meaning just while mBuildTimeSet is true; the initial zero is not reported as a build
    // time.
    System::Clock::Seconds32 mBuildTime{0};
    bool mBuildTimeSet = false;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
