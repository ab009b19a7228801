// The Wi-Fi channel's wire records: one 168-byte request from the main controller on channel 1, one
// 1016-byte response back. Little-endian, packed at the offsets the main controller expects.
// The `reserved` fields and the spelling `securiy_mode` are the main controller's layout: kept as it
// has them, not an example for a new record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Defines the memory layout of the Wi-Fi requests and responses, which are copied to and from the
// link as raw bytes. A request's type selects the handler, and only Connect reads the body; the
// response repeats that type, adds a status and carries a union whose meaningful member depends on
// the type. Enum values travel in uint8_t fields, because a plain enum may be wider. The
// assertions at the end pin the sizes and offsets.
typedef enum {
    WifiRequestTypeInit = 0,
    WifiRequestTypeDeinit = 1,
    WifiRequestTypeScan = 2,
    WifiRequestTypeConnect = 3,
    WifiRequestTypeDisconnect = 4,
    WifiRequestTypeGetInfo = 5,
    WifiRequestTypeMax = 6,
} WifiRequestType;

typedef enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusNotInitialized = 2,
    WifiStatusAlreadyInitialized = 3,
    WifiStatusFailedToInitialize = 4,
    WifiStatusAlreadyConnected = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusNotValidForThisCommand = 7,
    WifiStatusMax = 8,
} WifiStatus;

// Init moves Deinit to Down and a successful Connect moves to Up; Disconnect or a lost access
// point leads back to Down.
typedef enum {
    WifiStateDeinit = 0,
    WifiStateDown = 1,
    WifiStateUp = 2,
    WifiStateMax = 3,
} WifiState;

typedef enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaEnterprise = 4,
    WifiSecurityModeWpa2Enterprise = 5,
    WifiSecurityModeWpaWpa2Mixed = 6,
    WifiSecurityModeWpa3 = 7,
    WifiSecurityModeWpa3Transition = 8,
    WifiSecurityModeWpa3Enterprise = 9,
    WifiSecurityModeWpa3TransitionEnterprise = 10,
    WifiSecurityModeMax = 11,
} WifiSecurityMode;

typedef enum {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
    WifiIpManagementMax = 2,
} WifiIpManagement;

typedef enum {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
    WifiIpTypeMax = 2,
} WifiIpType;

// The value member gives the union 4-byte alignment. Bytes 192, 168, 1, 2 read as 0x0201A8C0 on a
// little-endian core.
typedef union {
    uint8_t bytes[4];
    uint32_t value;
} WifiIpv4;

typedef union {
    uint8_t bytes[16];
    uint32_t value[4];
} WifiIpv6;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    uint8_t mgmt;  // WifiIpManagement
    uint8_t type;  // WifiIpType
    uint8_t reserved[2];
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

typedef struct {
    char ssid[34];
    // May fill all 64 bytes with no terminator, so its length must be taken with a bound, as
    // Connect does with strnlen.
    char passphrase[64];
    uint8_t security_mode;  // WifiSecurityMode
} WifiCredentials;

typedef struct {
    WifiCredentials credentials;
    // Brings the 99 bytes of credentials to 100, so the 4-byte aligned ip follows without hidden
    // padding.
    uint8_t reserved;
    WifiIpConfig ip;
} WifiConnectRequest;

typedef struct {
    uint8_t type;  // WifiRequestType
    uint8_t reserved[3];
    WifiConnectRequest connect_request;
} WifiRequest;

typedef struct {
    uint8_t octet[6];
} WifiHardwareAddress;

typedef struct {
    char ssid[34];
    uint8_t security_mode;
    uint8_t rssi;
} WifiScanResult;

// 28 entries of 36 bytes take 1008 of the union's 1012 bytes, leaving room for the count; a 29th
// would not fit.
#define WIFI_SCAN_RESULTS_MAX 28

typedef struct {
    WifiScanResult data[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
} WifiScanResults;

// Outside the Up state GetInfo fills only the state, and the other fields stay zero.
typedef struct {
    char ssid[34];
    uint8_t securiy_mode;  // WifiSecurityMode
    uint8_t reserved;
    WifiIpConfig ip_config;
    uint8_t state;  // WifiState
} WifiInfo;

typedef struct {
    uint8_t type;    // WifiRequestType answered
    uint8_t status;  // WifiStatus
    uint8_t reserved[2];
    union {
        WifiHardwareAddress hw_address;
        WifiScanResults scan_results;
        WifiInfo info;
        // Fixes the union's size, so every response is 1016 bytes whatever its type.
        uint8_t raw[1012];
    };
} WifiResponse;

#ifdef __cplusplus
}

#include <stddef.h>
static_assert(sizeof(WifiIpConfig) == 64);
static_assert(sizeof(WifiCredentials) == 99);
static_assert(sizeof(WifiConnectRequest) == 164);
static_assert(sizeof(WifiRequest) == 168);
// 4 bytes of header, 34 of SSID and 64 of passphrase.
static_assert(offsetof(WifiRequest, connect_request.credentials.security_mode) == 102);
static_assert(offsetof(WifiRequest, connect_request.ip.ip6.gateway) == 152);
static_assert(sizeof(WifiScanResult) == 36);
static_assert(sizeof(WifiResponse) == 1016);
static_assert(offsetof(WifiResponse, scan_results.count) == 1012);
static_assert(offsetof(WifiResponse, info.ip_config) == 40);
static_assert(offsetof(WifiResponse, info.state) == 104);
#endif
