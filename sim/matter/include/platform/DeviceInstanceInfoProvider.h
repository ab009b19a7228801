// The device's identity as the Basic Information cluster serves it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <app-common/BasicInformationEnums.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace DeviceLayer {

// Abstract source of the identity a device reports: names, ids, serial number, dates and hardware
// version. Text getters take a buffer with its size, numbers come back by reference, and the
// returned CHIP_ERROR tells the caller whether the output may be used.
// SetDeviceInstanceInfoProvider has to run before GetDeviceInstanceInfoProvider can yield a
// provider, so users such as GenericConfigurationManagerImpl check the pointer for null.
class DeviceInstanceInfoProvider {
  public:
    DeviceInstanceInfoProvider() = default;
    virtual ~DeviceInstanceInfoProvider() = default;
    virtual CHIP_ERROR GetVendorName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetVendorId(uint16_t& vendorId) = 0;
    virtual CHIP_ERROR GetProductName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductId(uint16_t& productId) = 0;
    virtual CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductURL(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
    virtual CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) = 0;
    virtual CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) = 0;
    // Not pure, unlike the getters above: a provider with no finish to report can leave it out.
    // The base version does not write through the pointer.
    virtual CHIP_ERROR GetProductFinish(app::Clusters::BasicInformation::ProductFinishEnum* finish) {
        (void)finish;
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetProductPrimaryColor(app::Clusters::BasicInformation::ColorEnum* primaryColor) {
        (void)primaryColor;
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
};

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
