// The device's identity and commissioning providers; each accessor builds its object on the first call.
#pragma once

#include <platform/CommissionableDataProvider.h>
#include <platform/DeviceInfoProvider.h>
#include <platform/DeviceInstanceInfoProvider.h>

namespace chip {
namespace DeviceLayer {

// Supplies what the commissioning handshake needs. In SPAKE2+ the verifier is computed from the
// passcode with the salt and the iteration count, so these values must come from the same
// provisioning: changing one alone makes commissioning fail.
class CommissionableDataProviderImpl : public CommissionableDataProvider {
  public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
    CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) override;
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
    // The span is both input and output: its size on entry is the room available, and on success
    // it is reduced to the bytes written.
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
    CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) override;
};

// Text getters fill the caller's buffer, and bufSize has to include room for the terminating NUL.
class DeviceInstanceInfoProviderImpl : public DeviceInstanceInfoProvider {
  public:
    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    // Number and text are separate values: SilabsConfig has key 0x87218 for the number and 0x8720F
    // for the string, so a change of hardware version concerns both.
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;
};

namespace KVX {
// These accessors return the interface types, which is what the stack's own provider setters take.
CommissionableDataProvider* GetCommissionableDataProvider();
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
DeviceInfoProvider* GetDeviceInfoProvider();
}  // namespace KVX

}  // namespace DeviceLayer
}  // namespace chip
