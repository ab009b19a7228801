// The device's identity and commissioning data. The setup values are build settings
// (identity_settings.cmake); the verifier is derived from the passcode, salt and iteration count by the
// build, so it cannot disagree with them.
#include <platform/KVX/KvxProviders.h>

#include <string.h>

#include <lib/support/Base64.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <providers/DeviceInfoProviderImpl.h>

#include "KvxIdentitySettings.h"

namespace chip {
namespace DeviceLayer {

namespace {

constexpr char kSalt[] = KVX_SPAKE2P_SALT;
constexpr char kVerifier[] = KVX_SPAKE2P_VERIFIER;
constexpr char kVendorName[] = "TEST_VENDOR";
constexpr char kProductName[] = "TEST_PRODUCT";
constexpr char kPartNumber[] = "KVX0001";
constexpr char kProductUrl[] = KVX_PRODUCT_URL;
constexpr char kProductLabel[] = "Vexa";
constexpr char kSerialNumber[] = KVX_SERIAL_NUMBER;
constexpr char kHardwareVersionString[] = "TEST_VERSION";

// Decodes text into a local buffer; a result longer than out: 0x19 and nothing copied.
template <size_t TextLength>
CHIP_ERROR DecodeInto(const char (&text)[TextLength], MutableByteSpan& out, size_t* decoded_length) {
    uint8_t decoded[(TextLength - 1) * 3 / 4];
    uint32_t len = Base64Decode32(text, TextLength - 1, decoded);
    VerifyOrReturnError(len != UINT32_MAX, CHIP_ERROR_INTERNAL);
    if (decoded_length != nullptr) *decoded_length = len;
    VerifyOrReturnError(len <= out.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(out.data(), decoded, len);
    out.reduce_size(len);
    return CHIP_NO_ERROR;
}

// Copies first (at most size bytes of the text and its NUL), then reports a buffer that had no room
// for the NUL.
template <size_t N>
CHIP_ERROR CopyChecked(const char (&text)[N], char* buf, size_t size) {
    memcpy(buf, text, size < N ? size : N);
    return size <= N - 1 ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

// At most size - 1 characters and a NUL; a cut text is not reported.
template <size_t N>
CHIP_ERROR CopyCut(const char (&text)[N], char* buf, size_t size) {
    if (size == 0) return CHIP_NO_ERROR;
    size_t n = size - 1 < N - 1 ? size - 1 : N - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    setupDiscriminator = KVX_SETUP_DISCRIMINATOR;
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) {
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
    iterationCount = KVX_SPAKE2P_ITERATION_COUNT;
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    return DecodeInto(kSalt, saltBuf, nullptr);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf,
                                                              size_t& outVerifierLen) {
    return DecodeInto(kVerifier, verifierBuf, &outVerifierLen);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
    setupPasscode = KVX_SETUP_PASSCODE;
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) {
    ChipLogDetail(
        DeviceLayer, "%s",
        "virtual CHIP_ERROR chip::DeviceLayer::CommissionableDataProviderImpl::SetSetupPasscode(uint32_t)");
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
    return CopyChecked(kVendorName, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) {
    vendorId = 0xFFF1;
    return CHIP_NO_ERROR;
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
    return CopyChecked(kProductName, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) {
    productId = 0x8001;
    return CHIP_NO_ERROR;
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
    return CopyCut(kPartNumber, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
    return CopyCut(kProductUrl, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
    return CopyCut(kProductLabel, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
    return CopyChecked(kSerialNumber, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month,
                                                                uint8_t& day) {
    year = 2025;
    month = 8;
    day = 18;
    return CHIP_NO_ERROR;
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
    hardwareVersion = 1;
    return CHIP_NO_ERROR;
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
    return CopyChecked(kHardwareVersionString, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan&) {
    // The device has no unique id of its own: the caller's bytes must not become one.
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

namespace {

// Objects without data, built by the unit's static initialiser: no guarded first-use initialisation.
CommissionableDataProviderImpl gCommissionableDataProvider;
DeviceInstanceInfoProviderImpl gDeviceInstanceInfoProvider;

}  // namespace

namespace KVX {

CommissionableDataProvider* GetCommissionableDataProvider() {
    return &gCommissionableDataProvider;
}

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return &gDeviceInstanceInfoProvider;
}

DeviceInfoProvider* GetDeviceInfoProvider() {
    return &DeviceInfoProviderImpl::GetDefaultInstance();
}

}  // namespace KVX

}  // namespace DeviceLayer
}  // namespace chip
