// The Wi-Fi service in a test: a fake intercom link that records what the service sends and lets the
// test deliver frames on a channel, the network stack started as at boot, and "WifiSrv" running.
#pragma once

#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sl_wifi_client.h>
#include <wifi/wifi_i.h>

#include "sim_nwp_wifi.h"
#include "sim_wifi.h"

namespace wifi_test {

// Frames the service sent on a channel, oldest first.
std::vector<std::vector<uint8_t>> sent(IntercomChannel channel);
void clear_sent();
// Delivers a frame to the channel's receiver, as the link's receive thread would.
void deliver(IntercomChannel channel, const void* data, size_t size);

// Starts the network stack and "WifiSrv" and waits for the record "wifi"; returns the service.
Wifi* start_service();
// States published on "wifi" since start.
std::vector<WifiState> published();

// Sends a request frame and waits (up to `timeout_ms` of simulated time) for the response it causes.
WifiResponse request(const void* frame, size_t size, uint32_t timeout_ms = 5000);
WifiResponse request(const WifiRequest& r, uint32_t timeout_ms = 5000);
WifiRequest make(WifiRequestType type);
WifiRequest make_connect(const char* ssid, const char* passphrase, WifiSecurityMode security,
                         WifiIpManagement mgmt = WifiIpManagementDynamic, WifiIpType ip = WifiIpTypeV6);
// An Ethernet frame of `length` bytes from `src` to `dst`, its payload a pattern.
std::vector<uint8_t> ethernet(const SimWifiMac& dst, const SimWifiMac& src, uint16_t type, size_t length);
// Waits until `count` responses have come on channel 1 (false when the time ran out).
bool wait_responses(size_t count, uint32_t timeout_ms);

}  // namespace wifi_test
