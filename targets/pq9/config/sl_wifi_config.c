/*
 * Defines one read-only record and no functions: 2.4 GHz client mode, the world-wide region, WLAN
 * and BLE coexistence, and the feature masks that go with them.
 */
#include <radio_config/sl_wifi_config.h>

/* Members not named here are zero or NULL by C's initialiser rules, so a field the SDK adds would
   be zero without a warning. The header's extern declaration makes the compiler reject a differing
   type. */
const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,
    .mac_address = NULL,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot_config =
        {
            .oper_mode = SL_WIFI_CLIENT_MODE,
            .coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE,
            .feature_bit_map = 0x37,
            .tcp_ip_feature_bit_map = 0x80000001,
            .custom_feature_bit_map = 0x81000000,
            .ext_custom_feature_bit_map = 0xA0402000,
            .bt_feature_bit_map = 0xC0000000,
            .ext_tcp_ip_feature_bit_map = 0x80000000,
            .ble_feature_bit_map = 0xC81E1A50,
            .ble_ext_feature_bit_map = 0x802,
            .config_feature_bit_map = 1,
        },
    .ta_pool = {1, 1, 1},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};
