// Inside "ble_usart_echo": its record, the echo service's set-up, the frame operations and the radio
// callbacks, for its tests.
#pragma once

#include <stdint.h>

#include <ble_app_frame/ble_app_frame.h>
#include <cli/shell/cli_shell.h>
#include <rsi_ble.h>
#include <rsi_bt_common.h>
#include <sl_wifi.h>

typedef uint8_t BLEUsartEchoState;
enum {
    BLEUsartEchoStateIdle = 0,
};

// The worker's thread flags.
#define BLE_USART_ECHO_FLAG_STOP 0x001u
#define BLE_USART_ECHO_FLAG_DEVICE_FOUND 0x002u
#define BLE_USART_ECHO_FLAG_CONNECTED 0x004u
#define BLE_USART_ECHO_FLAG_DISCONNECTED 0x008u
#define BLE_USART_ECHO_FLAG_PHY_UPDATE 0x010u
#define BLE_USART_ECHO_FLAG_CONN_UPDATE 0x020u
#define BLE_USART_ECHO_FLAG_DATA_LENGTH 0x040u
#define BLE_USART_ECHO_FLAG_REMOTE_FEATURES 0x080u
#define BLE_USART_ECHO_FLAG_MORE_DATA 0x100u
#define BLE_USART_ECHO_FLAG_WRITE 0x200u
#define BLE_USART_ECHO_FLAG_MTU 0x800u
#define BLE_USART_ECHO_FLAG_MASK 0xFFFu

#define BLE_USART_ECHO_ADV_DATA_LEN 19
// The longest value of the echo's characteristics, and of an echoed write.
#define BLE_USART_ECHO_MAX_DATA 240

typedef struct {
    BleAppFrame frame;  // its shell, text, exit flag and the worker
    BLEUsartEchoState state;
    uint16_t ble_att1_val_hndl;
    uint16_t ble_att2_val_hndl;
    uint8_t device_found;
    uint8_t conn_params_updated;
    uint8_t remote_name[31];
    uint8_t remote_addr_type;
    uint8_t remote_dev_str_addr[RSI_DEV_ATTR_LEN];
    uint8_t remote_dev_bd_addr[RSI_DEV_ADDR_LEN];
    uint8_t str_remote_address[RSI_DEV_ATTR_LEN];
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
} BLEUsartEchoApp;

extern BLEUsartEchoApp* ble_usart_echo_app_instance;
extern const sl_wifi_device_configuration_t ble_usart_echo_configuration;

void ble_usart_echo_app_prepare_adv_data(uint8_t data[BLE_USART_ECHO_ADV_DATA_LEN]);

// The echo service at S to S+5 (S the service's start handle); 0, or the first refused call's status.
int32_t ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* app);
int32_t ble_usart_echo_app_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t val_prop,
                                             uint16_t att_val_handle, uuid_t att_val_uuid);
int32_t ble_usart_echo_app_add_char_val_att(void* serv_handler, uint16_t handle, uuid_t att_type_uuid,
                                            uint8_t val_prop, const uint8_t* data, uint8_t data_len,
                                            uint8_t config_bitmap);
// The 16 bytes of a UUID in the order it is written, into the kit's record.
void ble_usart_echo_app_prepare_128bit_uuid(const uint8_t text_order[16], uuid_t* uuid);

// What "Received data: " shows of a write: exactly `length` bytes (at most the longest value), each
// outside the printable range as '?'; `out` holds BLE_USART_ECHO_MAX_DATA + 1 bytes.
void ble_usart_echo_app_printable(const rsi_ble_event_write_t* write, char* out);

void ble_usart_echo_motd(void* context);

void ble_usart_echo_app_on_adv_report_event(rsi_ble_event_adv_report_t* report);
void ble_usart_echo_app_on_connect_event(rsi_ble_event_conn_status_t* conn);
void ble_usart_echo_app_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* conn);
void ble_usart_echo_app_on_disconnect_event(rsi_ble_event_disconnect_t* disconn, uint16_t reason);
void ble_usart_echo_app_phy_update_complete_event(rsi_ble_event_phy_update_t* phy);
void ble_usart_echo_app_data_length_change_event(rsi_ble_event_data_length_update_t* data_length);
void ble_usart_echo_app_on_conn_update_complete_event(rsi_ble_event_conn_update_t* update, uint16_t status);
void ble_usart_echo_app_simple_peripheral_on_remote_features_event(rsi_ble_event_remote_features_t* features);
void ble_usart_echo_app_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t* buffers);
void ble_usart_echo_app_on_gatt_write_event(uint16_t event_id, rsi_ble_event_write_t* write);
void ble_usart_echo_app_on_mtu_event(rsi_ble_event_mtu_t* mtu);
