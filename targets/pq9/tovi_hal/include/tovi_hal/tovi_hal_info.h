// Device information: everything that identifies the device and its software (the build's version
// record, the network processor's firmware and addresses, the security settings of the chip's boot
// record) as key/value pairs, one pair at a time to a callback. The shell's device_info command
// prints them.
#pragma once

#include <stdint.h>

#include <toolbox/property.h>

#ifdef __cplusplus
extern "C" {
#endif

// The boot record, read in place in flash.
#define TOVI_HAL_INFO_MBR_ADDRESS 0x081F0000u
#define TOVI_HAL_INFO_MBR_SIZE 496u

// Reports the 26 pairs through `out` in their fixed order, the key parts joined by `sep` ('_' for flat
// names, '.' for dotted ones); `last` is false on every call. The texts are valid only during the
// call. The network processor is held only while its values are read: a processor another user holds
// stays up.
void tovi_hal_info_get(PropertyValueCallback out, char sep, void* context);

// The report's API version: 0.0.
void tovi_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

// Name of an encryption mode of the boot record: "none", "ctr", "xts", else "unknown".
const char* tovi_hal_info_get_encryption_mode(uint8_t mode);

#ifdef __cplusplus
}
#endif
