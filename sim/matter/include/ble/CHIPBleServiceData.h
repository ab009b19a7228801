// The identification a commissionable device advertises over BLE (the service data of its
// advertisement): operation code, discriminator and advertisement version, vendor and product ids,
// additional-data flag, little-endian as on the air.
#pragma once

#include <stdint.h>
#include <string.h>

namespace chip {
namespace Ble {

struct ChipBLEDeviceIdentificationInfo {
    static constexpr uint8_t kAdvertisementVersion = 0;
    static constexpr uint16_t kDiscriminatorMask = 0x0FFF;

    uint8_t OpCode;
    uint8_t DeviceDiscriminatorAndAdvVersion[2];
    uint8_t DeviceVendorId[2];
    uint8_t DeviceProductId[2];
    uint8_t AdditionalDataFlag;

    void Init() { memset(this, 0, sizeof(*this)); }
    uint16_t GetDeviceDiscriminator() const {
        return static_cast<uint16_t>(Get16(DeviceDiscriminatorAndAdvVersion) & kDiscriminatorMask);
    }
    void SetDeviceDiscriminator(uint16_t discriminator) {
        const uint16_t version =
            static_cast<uint16_t>(Get16(DeviceDiscriminatorAndAdvVersion) & ~kDiscriminatorMask);
        Set16(DeviceDiscriminatorAndAdvVersion,
              static_cast<uint16_t>(version | (discriminator & kDiscriminatorMask)));
    }
    uint8_t GetAdvertisementVersion() const {
        return static_cast<uint8_t>(DeviceDiscriminatorAndAdvVersion[1] >> 4);
    }
    uint16_t GetVendorId() const { return Get16(DeviceVendorId); }
    void SetVendorId(uint16_t id) { Set16(DeviceVendorId, id); }
    uint16_t GetProductId() const { return Get16(DeviceProductId); }
    void SetProductId(uint16_t id) { Set16(DeviceProductId, id); }

  private:
    static uint16_t Get16(const uint8_t (&b)[2]) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
    static void Set16(uint8_t (&b)[2], uint16_t v) {
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
    }
};

}  // namespace Ble
}  // namespace chip
