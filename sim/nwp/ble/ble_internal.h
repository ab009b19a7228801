// State shared by the kit calls (ble_kit.cpp) and the central with its ATT server (ble_central.cpp).
#pragma once

#include <map>
#include <memory>

#include "rsi_ble.h"
#include "sim_ble.h"

namespace sim_ble_internal {

struct Callbacks {
    rsi_ble_on_adv_report_event_t adv_report = nullptr;
    rsi_ble_on_connect_t connect = nullptr;
    rsi_ble_on_disconnect_t disconnect = nullptr;
    rsi_ble_on_phy_update_complete_t phy_update = nullptr;
    rsi_ble_on_data_length_update_t data_length = nullptr;
    rsi_ble_on_enhance_connect_t enhance_connect = nullptr;
    rsi_ble_on_conn_update_complete_t conn_update = nullptr;
    rsi_ble_on_remote_features_t remote_features = nullptr;
    rsi_ble_on_le_more_data_req_t more_data = nullptr;
    rsi_ble_on_gatt_write_event_t write = nullptr;
    rsi_ble_on_mtu_event_t mtu = nullptr;
};

struct Service {
    uint16_t start;
    uint16_t end;
};

struct State {
    bool powered = false;
    Callbacks cb;
    std::function<void(std::function<void()>)> runner;
    std::map<std::string, std::pair<int32_t, unsigned>> failures;
    std::vector<SimBleCall> calls;
    std::map<std::string, uint32_t> durations;

    std::string local_name;
    bool advertising = false;
    std::vector<uint8_t> adv_data, scan_rsp;

    std::map<uint16_t, SimBleAttribute> db;
    std::vector<std::unique_ptr<Service>> services;
    uint16_t next_handle = 1;

    bool connected = false;
    SimBlePeer peer;
    uint16_t mtu = 23;
    SimBleLinkParams link = {};
    std::vector<SimBleNotification> notifications;
};

State& state();
// Runs a delivery to the firmware through the event runner.
void post(std::function<void()> delivery);
// The kit's view of a uuid_t as it travels over the air.
SimBleUuid from_kit_uuid(const uuid_t& uuid);
// Resets what the processor holds (power cycle), keeping the call log and the failures.
void power_cycle();
// The CCCD of the characteristic whose value is at `value_handle`, or 0.
uint16_t cccd_of(uint16_t value_handle);

}  // namespace sim_ble_internal
