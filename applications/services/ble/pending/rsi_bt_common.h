// PENDING: the network processor kit's common Bluetooth helpers, declared here until the kit
// declarations of the processor's core arrive in sim/kits/include; this folder goes then.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The controller's own address, 6 bytes, least significant first.
int32_t rsi_bt_get_local_device_address(uint8_t* address);
// The six bytes from last to first, two hexadecimal digits each, separated by colons (17 characters
// and a NUL in an 18-byte buffer).
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* text, uint8_t* address);

#ifdef __cplusplus
}
#endif
