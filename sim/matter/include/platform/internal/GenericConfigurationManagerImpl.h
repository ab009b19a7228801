// The SDK's generic configuration manager over a platform's typed configuration store (ConfigClass), as
// far as this device uses it: Init stores a unique id when none is stored, the reboot count is stored
// at the store's boot-count key, and the build's fixed values.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/CodeUtils.h>
#include <platform/ConfigurationManager.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
  public:
    static constexpr size_t kUniqueIdLength = 32;
    static constexpr uint32_t kSoftwareVersion = 1;

    CHIP_ERROR Init() override {
        if (ConfigClass::ConfigValueExists(ConfigClass::kConfigKey_UniqueId)) return CHIP_NO_ERROR;
        char uniqueId[kUniqueIdLength + 1];
        ReturnErrorOnFailure(GenerateUniqueId(uniqueId, sizeof(uniqueId)));
        return StoreUniqueId(uniqueId, kUniqueIdLength);
    }
    CHIP_ERROR StoreRebootCount(uint32_t rebootCount) override {
        return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
    }
    // This store has no key for it.
    CHIP_ERROR StoreBootReason(uint32_t bootReason) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override {
        softwareVer = kSoftwareVersion;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        size_t length = 0;
        if (bufSize == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
        ReturnErrorOnFailure(
            ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, length));
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
        return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
    }
    // 16 random bytes as 32 upper-case hexadecimal digits.
    CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) override {
        if (bufSize < kUniqueIdLength + 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
        uint8_t random[kUniqueIdLength / 2];
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof(random)));
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < sizeof(random); i++) {
            buf[2 * i] = kHex[random[i] >> 4];
            buf[2 * i + 1] = kHex[random[i] & 0xF];
        }
        buf[kUniqueIdLength] = '\0';
        return CHIP_NO_ERROR;
    }
    bool IsFullyProvisioned() override { return true; }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
