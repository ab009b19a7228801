// Conversions between the channel's records and the kit's types, and the kit-status map. Pure
// functions; a value out of range here is a fault of this firmware, not of a request.
#include <string.h>

#include <tovi/core/check.h>

#include "wifi_i.h"

// Copies at most sizeof(ssid->value) bytes: longer text is cut there, and text that fills the
// array needs no terminator. No terminator is written and the bytes past the copy keep their old
// content, so `length` alone marks the end.
void wifi_encode_ssid(sl_wifi_ssid_t* ssid, const char* text) {
    size_t length = strnlen(text, sizeof(ssid->value));
    memcpy(ssid->value, text, length);
    ssid->length = (uint8_t)length;
}

// `text` needs room for sizeof(ssid->value) + 1 bytes, because a full-length name puts its
// terminator just past the last copied byte. A `length` larger than the array is clamped, so the
// copy stays inside `value`.
void wifi_decode_ssid(char* text, const sl_wifi_ssid_t* ssid) {
    size_t length = ssid->length < sizeof(ssid->value) ? ssid->length : sizeof(ssid->value);
    memcpy(text, ssid->value, length);
    text[length] = '\0';
}

sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
    // The unsigned cast turns a negative value into a huge one, so this single comparison rejects
    // both ends of the range.
    if ((unsigned)mode > WifiSecurityModeWpa3TransitionEnterprise)
        tovi_crash("Invalid WifiSecurityMode value");
    // Modes are mapped by number, not by name: both enums must keep the same order, and a mode
    // added to one needs the same value in the other.
    return (sl_wifi_security_t)mode;
}

WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security) {
    if ((unsigned)security > SL_WIFI_WPA3_TRANSITION_ENTERPRISE)
        tovi_crash("Invalid sl_wifi_security_t value");
    return (WifiSecurityMode)security;
}

sl_ip_management_t wifi_encode_ip_management(WifiIpManagement mgmt) {
    switch (mgmt) {
        case WifiIpManagementStatic:
            return SL_IP_MANAGEMENT_STATIC_IP;
        case WifiIpManagementDynamic:
            return SL_IP_MANAGEMENT_DHCP;
        default:
            tovi_crash("Invalid WifiIpAddressMgmt value");
    }
}

WifiIpManagement wifi_decode_ip_management(sl_ip_management_t mode) {
    switch (mode) {
        case SL_IP_MANAGEMENT_STATIC_IP:
            return WifiIpManagementStatic;
        case SL_IP_MANAGEMENT_DHCP:
            return WifiIpManagementDynamic;
        default:
            tovi_crash("Invalid sl_ip_management_t value");
    }
}

sl_ip_address_type_t wifi_encode_ip_version(WifiIpType type) {
    switch (type) {
        case WifiIpTypeV4:
            return SL_IPV4;
        case WifiIpTypeV6:
            return SL_IPV6;
        default:
            tovi_crash("Invalid WifiIpAddressType value");
    }
}

WifiIpType wifi_decode_ip_version(sl_ip_address_type_t type) {
    switch (type) {
        case SL_IPV4:
            return WifiIpTypeV4;
        case SL_IPV6:
            return WifiIpTypeV6;
        default:
            tovi_crash("Invalid sl_ip_address_type_t value");
    }
}

// Converts the two tags first, then copies only the address that matches the type; the rest of
// `config` stays as the caller left it.
void wifi_decode_ip_config(WifiIpConfig* config, const sl_net_ip_configuration_t* ip) {
    config->mgmt = (uint8_t)wifi_decode_ip_management(ip->mode);
    config->type = (uint8_t)wifi_decode_ip_version(ip->type);
    switch (config->type) {
        case WifiIpTypeV4:
            memcpy(config->ip4.address.bytes, ip->ip.v4.ip_address.bytes, 4);
            break;
        case WifiIpTypeV6:
            memcpy(config->ip6.global.bytes, ip->ip.v6.global_address.bytes, 16);
            break;
        default:
            tovi_crash("Invalid WifiIpType value");
    }
}

// Unlike the conversions above, an unlisted value does not crash here: it becomes WifiStatusError,
// and the kit's own code is lost to the caller.
WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch (status) {
        case SL_STATUS_OK:
            return WifiStatusOk;
        case SL_STATUS_FAILED_TO_INITIALIZE:
            return WifiStatusFailedToInitialize;
        case SL_STATUS_NOT_INITIALIZED:
            return WifiStatusNotInitialized;
        case SL_STATUS_ALREADY_INITIALIZED:
            return WifiStatusAlreadyInitialized;
        case SL_STATUS_SI91X_ALREADY_CONNECTED:
            return WifiStatusAlreadyConnected;
        case SL_STATUS_SI91X_NO_AP_FOUND:
            return WifiStatusAccessPointNotFound;
        case SL_STATUS_SI91X_COMMAND_NOT_VALID:
            return WifiStatusNotValidForThisCommand;
        default:
            return WifiStatusError;
    }
}

bool wifi_request_is_valid(const WifiRequest* request) {
    // The type is checked first because wifi_request_handlers has WifiRequestTypeMax entries, so a
    // larger value has no handler.
    if (request->type >= WifiRequestTypeMax) return false;
    if (request->type != WifiRequestTypeConnect) return true;
    const WifiConnectRequest* connect = &request->connect_request;
    // These bounds must stay as tight as those of the encoders: a value let through here that they
    // do not take would crash the firmware instead of failing the request.
    return connect->credentials.security_mode <= WifiSecurityModeWpa3TransitionEnterprise &&
           connect->ip.mgmt < WifiIpManagementMax && connect->ip.type < WifiIpTypeMax;
}
