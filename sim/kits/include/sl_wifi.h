// The network processor kit's device layer: boot and shutdown without the network manager, the boot
// configuration, identity queries, received-frame buffers and the firmware's frame hook.
// Target-neutral; sizes the firmware relies on are checked below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t sl_wifi_interface_t;

#define SL_WIFI_CLIENT_INTERFACE ((sl_wifi_interface_t)1)
#define SL_WIFI_AP_INTERFACE ((sl_wifi_interface_t)2)
#define SL_WIFI_2_4GHZ_INTERFACE ((sl_wifi_interface_t)4)
#define SL_WIFI_CLIENT_2_4GHZ_INTERFACE ((sl_wifi_interface_t)5)

// Operating modes (boot_config.oper_mode).
#define SL_WIFI_CLIENT_MODE 0
#define SL_WIFI_ENTERPRISE_CLIENT_MODE 2
#define SL_WIFI_ACCESS_POINT_MODE 6
#define SL_WIFI_TRANSMIT_TEST_MODE 8
#define SL_WIFI_CONCURRENT_MODE 9

// Coexistence modes (boot_config.coex_mode).
#define SL_WIFI_SYSTEM_WLAN_ONLY_MODE 0
#define SL_WIFI_SYSTEM_BLE_MODE 12
#define SL_WIFI_SYSTEM_WLAN_BLE_MODE 13

// Band and region of the boot configuration.
#define SL_WIFI_BAND_MODE_2_4GHZ 0
#define SL_WIFI_DEFAULT_REGION 0
#define SL_WIFI_REGION_US 1
#define SL_WIFI_REGION_EU 2
#define SL_WIFI_REGION_JP 3
#define SL_WIFI_REGION_WORLD_DOMAIN 4

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef struct {
    uint32_t oper_mode;
    uint32_t coex_mode;
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_wifi_buffer_configuration_t;

// The boot record given to sl_wifi_init and sl_net_init.
typedef struct {
    uint8_t boot_option;
    const sl_mac_address_t* mac_address;
    uint32_t band;
    uint32_t region_code;
    sl_wifi_boot_configuration_t boot_config;
    sl_wifi_buffer_configuration_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

// The kit's own default configurations.
extern const sl_wifi_device_configuration_t sl_wifi_default_client_configuration;
extern const sl_wifi_device_configuration_t sl_wifi_default_concurrent_configuration;

// The processor's firmware version, 10 bytes.
typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint16_t build_num;
} sl_wifi_firmware_version_t;
#ifdef __cplusplus
static_assert(sizeof(sl_wifi_firmware_version_t) == 10, "firmware version record is 10 bytes");
#endif

// Events handed to an event handler: the group in the low bits; bit 31 set marks a failure, and the
// data then holds the status word.
typedef uint32_t sl_wifi_event_t;
#define SL_WIFI_EVENT_FAIL_INDICATION ((sl_wifi_event_t)0x80000000u)

typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, void* buffer);

// A buffer of the kit. A received data frame starts with a 16-byte header whose first 16-bit field
// is the frame's length; the Ethernet frame follows the header.
typedef struct sl_wifi_buffer_s {
    struct sl_wifi_buffer_s* node;
    uint16_t length;  // bytes in data
    uint16_t id;
    uint8_t data[];
} sl_wifi_buffer_t;

#define SL_SI91X_FRAME_HEADER_LENGTH 16

// Boots the processor with `configuration`; 0x12 when it is already booted (nothing changes then).
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* device_context,
                         sl_wifi_event_handler_t event_handler);
// Shuts the processor down and ends the kit's threads; 0x11 when it is not booted.
sl_status_t sl_wifi_deinit(void);

// The kit's own handler for events nobody registered a callback for.
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* buffer);

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
// Prints "\r\nFirmware version is: ..." to the caller's output.
void print_firmware_version(const sl_wifi_firmware_version_t* version);

// A pointer to the buffer's bytes from `offset` on; the number of bytes left goes to `data_length`
// when it is given.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

// The firmware's hook: the kit calls it on its command-engine thread for every received data frame.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif
