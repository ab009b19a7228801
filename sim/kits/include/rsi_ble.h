// The network processor kit's Bluetooth Low Energy host API: GAP (advertising, connections, PHY,
// data length), the local GATT database (services, attributes, values, notifications), the event
// callbacks the kit runs on its event thread, test modes and small helpers. Target-neutral: on the
// chip the kit supplies the definitions, on the host the simulated network processor (sim/nwp/ble).
//
// Every call returns 0 on success or a kit status (sl_status.h). Addresses are 6 bytes, least
// significant first, as the kit keeps them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RSI_DEV_ADDR_LEN
#define RSI_DEV_ADDR_LEN 6
#endif
#define RSI_BLE_MAX_ATT_DATA 240  // longest attribute value the kit adds or sets in one call
#define RSI_BLE_MAX_ADV_DATA 31   // advertising data and scan response

// ---- UUIDs ----

// A 128-bit UUID as the kit's record holds it: data1..data3 are little-endian words of the UUID's
// first 8 bytes (as written), data4 its last 8 bytes in the kit's order (see the GATT service code).
typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

typedef struct {
    uint8_t size;  // 2, 4 or 16
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;

// ---- Local GATT database ----

typedef struct {
    void* serv_handler;     // the kit's handle of the service, given back to add attributes
    uint16_t start_handle;  // handle of the service declaration
} rsi_ble_resp_add_serv_t;

// One attribute to add at `handle` of the service `serv_handler`.
typedef struct {
    void* serv_handler;
    uint16_t handle;
    uint16_t config_bitmap;  // 0: the kit keeps the value
    uuid_t att_uuid;         // the attribute type
    uint8_t property;        // characteristic property bits (0x02 read, 0x08 write, 0x10 notify...)
    uint16_t data_len;
    uint8_t data[RSI_BLE_MAX_ATT_DATA];
} rsi_ble_req_add_att_t;

typedef struct {
    uint16_t handle;
    uint16_t data_len;
    uint8_t data[RSI_BLE_MAX_ATT_DATA];
} rsi_ble_resp_local_att_value_t;

// ---- Events ----

typedef struct {
    uint8_t report_type;
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_MAX_ADV_DATA];
    int8_t rssi;
} rsi_ble_event_adv_report_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t status;
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t supervision_timeout;
} rsi_ble_event_conn_status_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_resolvable_addr[RSI_DEV_ADDR_LEN];
    uint8_t peer_resolvable_addr[RSI_DEV_ADDR_LEN];
    uint8_t role;
    uint8_t status;
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t supervision_timeout;
    uint8_t master_clock_accuracy;
} rsi_ble_event_enhance_conn_status_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_event_le_ping_time_expired_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t TxPhy;
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_conn_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval_min;
    uint16_t conn_interval_max;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;

typedef struct {
    uint8_t event_type;
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
} rsi_ble_event_directedadv_report_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_features[8];  // the peer's LE feature bits, least significant byte first
} rsi_ble_event_remote_features_t;

typedef struct {
    uint8_t avail_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

// A peer wrote an attribute of the local database.
typedef struct {
    uint8_t address[RSI_DEV_ADDR_LEN];
    uint8_t pkt_type;   // RSI_BLE_WRITE_REQUEST, RSI_BLE_WRITE_COMMAND
    uint8_t handle[2];  // little-endian
    uint8_t length;
    uint8_t att_value[241];
} rsi_ble_event_write_t;

#define RSI_BLE_WRITE_REQUEST 0x12
#define RSI_BLE_WRITE_COMMAND 0x52

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;

#define RSI_BLE_EVENT_GATT_WRITE 0x1504

// ---- Event callbacks (run on the kit's event thread) ----

typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* report);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* conn);
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* disconn, uint16_t reason);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(rsi_ble_event_le_ping_time_expired_t* timeout);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* phy);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* data_length);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* conn);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_directedadv_report_t* report);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* update, uint16_t status);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(rsi_ble_event_remote_conn_param_req_t* request,
                                                        uint16_t status);
typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* features);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* buffers);
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* write);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* mtu);
// A GATT client event this firmware never takes (the kit hands over its event id and record).
typedef void (*rsi_ble_on_gatt_event_t)(uint16_t event_id, void* event);

int32_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t on_adv_report,
                                       rsi_ble_on_connect_t on_connect, rsi_ble_on_disconnect_t on_disconnect,
                                       rsi_ble_on_le_ping_payload_timeout_t on_le_ping_timeout,
                                       rsi_ble_on_phy_update_complete_t on_phy_update,
                                       rsi_ble_on_data_length_update_t on_data_length_update,
                                       rsi_ble_on_enhance_connect_t on_enhance_connect,
                                       rsi_ble_on_directed_adv_report_event_t on_directed_adv_report,
                                       rsi_ble_on_conn_update_complete_t on_conn_update,
                                       rsi_ble_on_remote_conn_params_request_t on_remote_conn_params);

int32_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t on_remote_features,
                                                rsi_ble_on_le_more_data_req_t on_more_data_req);

// The GATT server events (write, MTU) and the client events, which this firmware leaves NULL.
int32_t rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_event_t on_profiles_list_resp, rsi_ble_on_gatt_event_t on_profile_resp,
    rsi_ble_on_gatt_event_t on_char_services_resp, rsi_ble_on_gatt_event_t on_inc_services_resp,
    rsi_ble_on_gatt_event_t on_att_desc_resp, rsi_ble_on_gatt_event_t on_read_resp,
    rsi_ble_on_gatt_event_t on_write_resp, rsi_ble_on_gatt_write_event_t on_write,
    rsi_ble_on_gatt_event_t on_prepare_write, rsi_ble_on_gatt_event_t on_execute_write,
    rsi_ble_on_gatt_event_t on_read_req, rsi_ble_on_mtu_event_t on_mtu, rsi_ble_on_gatt_event_t on_gatt_error,
    rsi_ble_on_gatt_event_t on_indication_confirmation);

// ---- GAP ----

int32_t rsi_bt_set_local_name(const uint8_t* name);  // NUL-terminated, at most 49 characters

typedef struct {
    uint8_t name_len;
    uint8_t name[50];
    uint8_t _reserved;
} rsi_bt_resp_get_local_name_t;

int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* answer);

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len);
int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t data_len);
int32_t rsi_ble_start_advertising(void);
int32_t rsi_ble_stop_advertising(void);

int32_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint16_t mtu_size);
int32_t rsi_ble_conn_params_update(const uint8_t* dev_addr, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout);
int32_t rsi_ble_set_data_len(const uint8_t* dev_addr, uint16_t tx_octets, uint16_t tx_time);
int32_t rsi_ble_setphy(const uint8_t* dev_addr, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_count);
int32_t rsi_bt_get_rssi(const uint8_t* dev_addr, int8_t* rssi);
int32_t rsi_ble_get_device_state(uint8_t* state);

// ---- GATT server ----

int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* answer);
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* attribute);
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data);
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* answer);
int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data);
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type);

// ---- Test modes ----

int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation);
int32_t rsi_ble_tx_test_mode(uint8_t tx_channel, uint8_t phy, uint8_t tx_len, uint8_t payload_type);
int32_t rsi_ble_end_test_mode(uint16_t* num_of_packets);

typedef struct {
    uint8_t cmd_ix;
    uint8_t transmit_enable;
    uint8_t access_addr[4];  // little-endian
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
    uint8_t pkt_len[2];  // little-endian
    uint8_t payload_type;
    uint8_t tx_power;
    uint8_t transmit_mode;
    uint8_t inter_pkt_gap;
    uint8_t num_pkts[4];
} rsi_ble_per_transmit_t;

typedef struct {
    uint8_t cmd_ix;
    uint8_t receive_enable;
    uint8_t access_addr[4];  // little-endian
    uint8_t ext_data_len_indication;
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t loop_back_mode;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t duty_cycling_en;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
} rsi_ble_per_receive_t;

typedef struct {
    uint16_t crc_fail_cnt;
    uint16_t crc_pass_cnt;
    uint16_t tx_abort_cnt;
    uint16_t rx_drop_cnt;
    uint16_t rx_cca_idle_cnt;
    uint16_t rx_start_idle_cnt;
    uint16_t rx_abrt_cnt;
    uint16_t tx_dones;
    int8_t rssi;
    uint8_t _reserved;
    uint16_t id_pkts_rcvd;
} rsi_bt_per_stats_t;

int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* transmit);
int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* receive);
int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* stats);

// ---- Helpers ----

// Stores `value` little-endian in the two bytes at `buffer`.
void rsi_uint16_to_2bytes(uint8_t* buffer, uint16_t value);

// Copies the local name (shortened or complete) of the advertising data `data` into `name` as a
// NUL-terminated string of at most 30 characters (`name` holds 31 bytes); "" when there is none.
void BT_LE_ADPacketExtract(uint8_t* name, const uint8_t* data, uint8_t data_len);

#ifdef __cplusplus
}
#define RSI_BLE_STATIC_ASSERT static_assert
#else
#define RSI_BLE_STATIC_ASSERT _Static_assert
#endif

// The sizes of the event records that the firmware copies whole.
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_phy_update_t) == 8, "PHY update event");
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_data_length_update_t) == 14, "data length event");
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_conn_update_t) == 12, "connection update event");
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_remote_features_t) == 14, "remote features event");
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_write_t) == 251, "GATT write event");
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_mtu_t) == 8, "MTU event");
RSI_BLE_STATIC_ASSERT(sizeof(uuid_t) == 20, "UUID record");
