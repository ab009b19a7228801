// The network processor kit's Bluetooth identity: the local device address and its text form.
// Target-neutral.
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_DEV_ADDR_LEN 6
#define RSI_DEV_ATTR_LEN 18  // the text form with its NUL

// The six address bytes as the processor reports them (least significant first).
sl_status_t rsi_bt_get_local_device_address(uint8_t* address);

// Writes the address as "aa:bb:cc:dd:ee:ff" (byte 5 first, two lowercase hexadecimal digits each) into
// `text` (at least 18 bytes) and returns `text`.
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* text, const uint8_t* address);

#ifdef __cplusplus
}
#endif
