// The simulated network processor's Bluetooth Low Energy part: the kit's BLE calls (rsi_ble.h) over
// a local GATT database keyed by handle, the advertising state and data, and one simulated central
// that tests and a person drive (in-process here, or through the board's "central" group, which
// sim/board wires over these calls).
//
// The central speaks ATT to the database: discovery reads the database's bytes the way a phone does
// (Read By Group Type for services, Read By Type for characteristic declarations, Find Information
// for descriptors), so a badly laid out database shows up as a phone would see it.
//
// Kit events (connection, MTU, writes...) reach the firmware through the event runner: the kit's
// event thread once the processor's core installs it; until then, at once on the caller. Host only;
// calls are made on the simulated CPU (a firmware task or the board, with the simulation held).
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_ble.h is host-only"
#endif

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// ---- UUIDs as they travel over the air (little-endian) ----
struct SimBleUuid {
    uint8_t size = 0;  // 2 or 16
    uint8_t bytes[16] = {};

    static SimBleUuid from16(uint16_t value);
    // "6E400001-B5A3-F393-E0A9-E50E24DCCA9E" (or "180A"); size 0 when malformed.
    static SimBleUuid parse(const std::string& text);
    uint16_t value16() const { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
    std::string text() const;  // as parse takes it, upper case
    bool operator==(const SimBleUuid& other) const;
};

// ---- The processor's state ----

// Everything back to power-on: database, callbacks, advertising, central, call log, failures.
void sim_ble_reset();
// The kit boots (with Bluetooth in its mode) or shuts down; down clears what the processor holds
// (database, callbacks, advertising, connection) and every BLE call fails until it is up again.
void sim_ble_set_powered(bool on);
bool sim_ble_powered();
// How a kit event reaches the firmware: `runner` runs the given delivery on the kit's event thread.
// An empty runner delivers at once on the caller.
void sim_ble_set_event_runner(std::function<void(std::function<void()>)> runner);

// ---- Fault injection and the call log ----

// The next `times` calls of the kit function `call` ("rsi_ble_setphy") fail with `status`.
void sim_ble_fail_next(const std::string& call, int32_t status, unsigned times = 1);
struct SimBleCall {
    std::string name;
    std::vector<uint32_t> args;  // the numeric arguments, in order
    std::vector<uint8_t> data;   // the byte buffer of the call, if any
    int32_t status;
};
// Each call of `call` takes `ticks` of the caller's time before it answers (0: at once), as a kit
// call waits for the processor's answer.
void sim_ble_set_call_duration(const std::string& call, uint32_t ticks);
const std::vector<SimBleCall>& sim_ble_calls();
void sim_ble_clear_calls();
size_t sim_ble_count_calls(const std::string& name);

// ---- Advertising ----
bool sim_ble_advertising();
std::vector<uint8_t> sim_ble_advertise_data();
std::vector<uint8_t> sim_ble_scan_response_data();
std::string sim_ble_local_name();
// The data of the first advertising structure of `type` in `data`; empty when there is none.
std::vector<uint8_t> sim_ble_ad_field(const std::vector<uint8_t>& data, uint8_t type);

// ---- The local GATT database ----
struct SimBleAttribute {
    uint16_t handle;
    SimBleUuid type;
    uint8_t property;  // the property byte given when added
    uint16_t max_len;
    std::vector<uint8_t> value;
};
// The attribute at `handle`, or nullptr.
const SimBleAttribute* sim_ble_attribute(uint16_t handle);
std::vector<SimBleAttribute> sim_ble_attributes();
// The first handle the kit's own GAP and GATT services leave free (user services start here).
uint16_t sim_ble_first_free_handle();

// ---- The simulated central ----
struct SimBlePeer {
    uint8_t addr[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    uint8_t features[8] = {};  // LE feature bits: byte 0 bit 0x20 data length, byte 1 bit 0x01 2M PHY
    uint16_t mtu = 247;        // the largest ATT MTU it accepts
    bool enhanced = false;     // reports the connection with the enhanced event
    int8_t rssi = -50;         // its signal strength as the peripheral measures it (dBm)
};
constexpr uint8_t kSimBleFeatureDataLength = 0x20;  // features[0]
constexpr uint8_t kSimBleFeature2MPhy = 0x01;       // features[1]

// Connects to the advertising peripheral (advertising stops, as on the chip) and reports the
// connection and the peer's features. False when nothing advertises or a connection exists.
bool sim_ble_central_connect(const SimBlePeer& peer = {});
// The central leaves; the firmware sees the disconnection. False when not connected.
bool sim_ble_central_disconnect(uint16_t reason = 0x13);
bool sim_ble_central_connected();
uint16_t sim_ble_central_mtu();
// The central asks for a new MTU (the firmware sees the MTU event) or a PHY (PHY update event).
void sim_ble_central_exchange_mtu(uint16_t mtu);
void sim_ble_central_update_phy(uint8_t tx_phy, uint8_t rx_phy);
// The last connection parameters and data length the peripheral asked for and got.
struct SimBleLinkParams {
    uint16_t interval, latency, timeout;
    uint16_t tx_octets, tx_time;
    uint8_t tx_phy, rx_phy;
};
SimBleLinkParams sim_ble_central_link();

// ATT from the central. Each returns 0 or the ATT error code of the answer.
struct SimBleService {
    uint16_t start, end;
    SimBleUuid uuid;
};
struct SimBleCharacteristic {
    uint16_t decl_handle, value_handle, cccd_handle;  // cccd_handle 0: none
    uint8_t properties;
    SimBleUuid uuid;        // from the declaration
    SimBleUuid value_type;  // the value attribute's type, from Find Information
};
uint8_t sim_ble_central_discover_services(std::vector<SimBleService>* services);
uint8_t sim_ble_central_discover_characteristics(const SimBleService& service,
                                                 std::vector<SimBleCharacteristic>* characteristics);
uint8_t sim_ble_central_read(uint16_t handle, std::vector<uint8_t>* value);
uint8_t sim_ble_central_write(uint16_t handle, const std::vector<uint8_t>& value, bool with_response = true);
// Writes the characteristic's CCCD (notifications on or off).
uint8_t sim_ble_central_subscribe(const SimBleCharacteristic& characteristic, bool on);
// One ATT exchange: the request PDU in, the answer PDU out (empty for a command).
std::vector<uint8_t> sim_ble_central_att(const std::vector<uint8_t>& request);

struct SimBleNotification {
    uint16_t handle;
    std::vector<uint8_t> value;
};
// The notifications the central received since the last call.
std::vector<SimBleNotification> sim_ble_central_take_notifications();

// ATT error codes the database answers with.
constexpr uint8_t kSimAttInvalidHandle = 0x01;
constexpr uint8_t kSimAttReadNotPermitted = 0x02;
constexpr uint8_t kSimAttWriteNotPermitted = 0x03;
constexpr uint8_t kSimAttInvalidPdu = 0x04;
constexpr uint8_t kSimAttRequestNotSupported = 0x06;
constexpr uint8_t kSimAttAttributeNotFound = 0x0A;
constexpr uint8_t kSimAttInvalidLength = 0x0D;
constexpr uint8_t kSimAttUnlikely = 0x0E;  // no connection

// Kit statuses of refused BLE calls: 0x4A00 | ATT error for the GATT database, 0x4E00 | HCI error for
// the link; not booted is SL_STATUS_NOT_INITIALIZED.
constexpr int32_t kSimBleStatusInvalidHandle = 0x4A01;
constexpr int32_t kSimBleStatusInvalidLength = 0x4A0D;
constexpr int32_t kSimBleStatusNoConnection = 0x4E02;
constexpr int32_t kSimBleStatusDisallowed = 0x4E0C;
constexpr int32_t kSimBleStatusInvalidParameter = 0x4E12;
