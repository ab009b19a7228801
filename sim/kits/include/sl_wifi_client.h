// The kit's Wi-Fi client calls: scans and their stored results, joining and leaving an access point,
// raw data frames, event callbacks, the network manager's profiles and credentials, statistics and
// the antenna. Target-neutral: on the chip the kit defines them; on the host sim/nwp/wifi does.
// Boot, interfaces and buffers are in sl_wifi.h and sl_net.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_net.h"
#include "sl_status.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Statuses of these calls beyond sl_status.h's.
#ifndef SL_STATUS_NOT_FOUND
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x000C)
#endif
#define SL_STATUS_SI91X_AUTHENTICATION_FAILED ((sl_status_t)0x10008)  // wrong passphrase or security

// ---- Security and SSID ----
typedef enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
    SL_WIFI_SECURITY_UNKNOWN = 0xFFFF,
} sl_wifi_security_t;

typedef enum {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
    SL_WIFI_NO_ENCRYPTION = 1,
} sl_wifi_encryption_t;

typedef struct {
    uint8_t value[32];  // not NUL-terminated when 32 long
    uint8_t length;
} sl_wifi_ssid_t;

typedef enum {
    SL_WIFI_AUTO_BAND = 0,
    SL_WIFI_BAND_2_4GHZ = 1,
    SL_WIFI_BAND_5GHZ = 2,
} sl_wifi_band_t;

typedef enum {
    SL_WIFI_AUTO_BANDWIDTH = 0,
    SL_WIFI_BANDWIDTH_20MHz = 1,
} sl_wifi_bandwidth_t;

typedef struct {
    uint16_t channel;   // 0: any
    uint8_t band;       // sl_wifi_band_t
    uint8_t bandwidth;  // sl_wifi_bandwidth_t
} sl_wifi_channel_t;

typedef enum {
    SL_WIFI_DEFAULT_CREDENTIAL_ID = 0,
    SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID = 1,
} sl_wifi_credential_id_t;

// What a client joins. `bssid` all zero: any access point of the SSID.
typedef struct {
    sl_wifi_ssid_t ssid;
    sl_wifi_channel_t channel;
    uint8_t bssid[6];
    uint8_t bss_type;
    uint32_t security;    // sl_wifi_security_t (enums are no field type: their size differs by target)
    uint32_t encryption;  // sl_wifi_encryption_t
    uint32_t client_options;
    uint32_t credential_id;  // the sl_net credential that holds the passphrase
} sl_wifi_client_configuration_t;

// ---- IP configuration (stored with a profile) ----
// Values: SL_IP_MANAGEMENT_STATIC_IP, SL_IP_MANAGEMENT_DHCP (sl_net.h).
typedef uint32_t sl_ip_management_t;
// Values: SL_IPV4, SL_IPV6 (sl_net.h).
typedef uint32_t sl_ip_address_type_t;

typedef union {
    uint8_t bytes[4];
    uint32_t value;
} sl_ipv4_address_t;

typedef union {
    uint8_t bytes[16];
    uint32_t value[4];
} sl_ipv6_address_t;

typedef struct {
    sl_ip_management_t mode;
    sl_ip_address_type_t type;
    const char* host_name;
    struct {
        struct {
            sl_ipv4_address_t ip_address;
            sl_ipv4_address_t gateway;
            sl_ipv4_address_t netmask;
        } v4;
        struct {
            sl_ipv6_address_t link_local_address;
            sl_ipv6_address_t global_address;
            sl_ipv6_address_t gateway;
        } v6;
    } ip;
    struct {
        uint16_t min_discover_retry_interval;
        uint16_t max_discover_retry_interval;
        uint16_t min_request_retry_interval;
        uint16_t max_request_retry_interval;
        uint8_t max_discover_retries;
        uint8_t max_request_retries;
    } dhcp_config;
} sl_net_ip_configuration_t;

// ---- Profiles and credentials of the network manager ----
typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

typedef enum {
    SL_NET_INVALID_CREDENTIAL_TYPE = 0,
    SL_NET_WIFI_PSK = 1,
    SL_NET_WIFI_PMK = 2,
    SL_NET_WIFI_WEP = 3,
} sl_net_credential_type_t;

typedef uint32_t sl_net_credential_id_t;

// Stores `profile` (an sl_net_wifi_client_profile_t for a Wi-Fi client interface) under `profile_id`;
// sl_net_get_profile copies it back (SL_STATUS_NOT_FOUND for an id never stored).
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const void* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id, void* profile);
// Stores a credential of at most 64 bytes under `id`, which a client configuration names.
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length);

// ---- Events ----
// Event values (sl_wifi_event_t, sl_wifi.h): the low bits name the event, SL_WIFI_EVENT_FAIL_INDICATION
// (bit 31) flags a failure.

typedef enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 1,
    SL_WIFI_JOIN_EVENTS = 2,
    SL_WIFI_STATS_RESPONSE_EVENTS = 3,
} sl_wifi_event_group_t;

#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)0x10001)
// A join event without the failure bit: joined. With it: the connection is lost (the data points to
// the 32-bit reason as a kit status).
#define SL_WIFI_JOIN_EVENT ((sl_wifi_event_t)0x10002)
#define SL_WIFI_STATS_ASYNC_EVENT ((sl_wifi_event_t)0x20004)

// A callback of an event group; it runs on the kit's event thread "si91x_async_rx_event". Its data is
// valid only during the call.
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* context);
// Sets (NULL: clears) the callback of `group`.
sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* context);

// ---- Scans ----
typedef enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0,
    SL_WIFI_SCAN_TYPE_PASSIVE = 1,
    SL_WIFI_SCAN_TYPE_EXTENDED = 2,
} sl_wifi_scan_type_t;

typedef struct {
    uint32_t type;  // sl_wifi_scan_type_t
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

// Every channel of both bands, no flags, no periodic scan, low-power mode off (type active).
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

// One entry of the result record given to the scan callback (46 bytes).
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi_val;       // the signal as a positive magnitude (-dBm)
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_scan_info_t;

// The scan callback's data on success; on failure the data is the 32-bit kit status.
typedef struct {
    uint32_t scan_count;
    uint32_t reserved;
    sl_wifi_scan_info_t scan_info[];
} sl_wifi_scan_result_t;

// One entry of the stored scan results (44 bytes).
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;
    uint8_t rssi;  // magnitude, as in sl_wifi_scan_info_t
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
} sl_wifi_extended_scan_result_t;

typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;  // array of array_length entries
    uint16_t array_length;
    uint16_t* result_count;  // in: 0; out: entries written
    uint8_t* channel_filter;
    int16_t* rssi_filter;
    uint8_t* security_mode_filter;
    uint8_t* network_type_filter;
} sl_wifi_extended_scan_parameters_t;

// Starts a scan. An extended scan returns SL_STATUS_IN_PROGRESS and ends with the scan callback; its
// results also go to the stored-results database, which keeps them until flushed.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_parameters_t* parameters);
sl_status_t sli_wifi_flush_scan_results_database(void);

// ---- Join, leave, frames ----
// Joins the access point of `configuration` with the passphrase of its credential, waiting at most
// `timeout_ms`.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* configuration, uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);
// Sends one Ethernet frame on the air; fails while not joined.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length);

// ---- Statistics and antenna ----
typedef enum {
    SL_WIFI_ANTENNA_INTERNAL = 0,
    SL_WIFI_ANTENNA_EXTERNAL = 1,
} sl_wifi_antenna_t;

typedef struct {
    uint8_t tx_pkts[2];
    uint8_t reserved_1[2];
    uint8_t tx_retries[2];
    uint16_t crc_pass;
    uint16_t crc_fail;
    uint8_t reserved_2[40];
    uint16_t cal_rssi;
    uint8_t reserved_3[4];
} sl_wifi_async_stats_response_t;

sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna);
sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, sl_wifi_channel_t channel);
sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(sl_wifi_client_configuration_t) == 64);
#if UINTPTR_MAX == 0xFFFFFFFFu  // they hold pointers
static_assert(sizeof(sl_net_ip_configuration_t) == 84);
static_assert(sizeof(sl_net_wifi_client_profile_t) == 148);
#endif
static_assert(sizeof(sl_wifi_scan_info_t) == 46);
static_assert(sizeof(sl_wifi_scan_result_t) == 8);
static_assert(sizeof(sl_wifi_extended_scan_result_t) == 44);
static_assert(offsetof(sl_wifi_async_stats_response_t, crc_pass) == 6);
static_assert(offsetof(sl_wifi_async_stats_response_t, crc_fail) == 8);
static_assert(offsetof(sl_wifi_async_stats_response_t, cal_rssi) == 50);
#endif
