// The kit's BLE calls over the simulated processor's state: GAP, the local GATT database, the link
// requests the peripheral makes of the central (each answered by the central's event), test modes.
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "ble_internal.h"
#include "ble_test_modes.h"
#include "FreeRTOS.h"
#include "sim_nwp.h"
#include "task.h"

using namespace sim_ble_internal;

namespace sim_ble_internal {

// Answers the kit's BLE calls from one in-memory model of the processor, which the central's code
// shares. A kit call that touches the processor first opens a Call, which logs it and decides
// whether it is refused; then it checks its arguments, changes the model and, for link changes,
// sends the resulting event through post(). Powering up or down rebuilds the model with the
// built-in services at handles 1 to 9, so firmware has to register its callbacks and add its
// services again after each change. The host controls at the end let a test arm failures, set
// delays, route events and read back the log, advertising data and database.
State& state() {
    // Built on first use, so it is ready even for code that asks during static initialisation. It
    // starts unpowered with an empty database; the built-in services appear with the first
    // power_cycle().
    static State s;
    return s;
}

// Deliveries go to the kit's event thread while the processor's core runs; a test without the core
// runs them at once.
static void run_delivery(void* ctx) {
    // Takes ownership of the function that post() put on the heap, and frees it once it has run.
    auto* delivery = static_cast<std::function<void()>*>(ctx);
    (*delivery)();
    delete delivery;
}

// A runner set by the test comes first, then the core's event thread, then a direct call. In the
// direct case the firmware's callback runs before the kit call that caused it has returned.
void post(std::function<void()> delivery) {
    State& s = state();
    if (s.runner) {
        s.runner(std::move(delivery));
    } else if (sim_nwp_is_booted()) {
        auto* heap = new std::function<void()>(std::move(delivery));
        // When the core does not take the delivery, run_delivery will not run, so the memory is
        // freed here and the event is dropped.
        if (!sim_nwp_post(run_delivery, heap)) delete heap;
    } else {
        delivery();
    }
}

// Converts by size: 2 or 16 bytes. Another size returns the default value, and the calls that add
// services and attributes refuse a UUID whose size is 0.
SimBleUuid from_kit_uuid(const uuid_t& uuid) {
    SimBleUuid out;
    if (uuid.size == 2) {
        out = SimBleUuid::from16(uuid.val.val16);
    } else if (uuid.size == 16) {
        // The UUID as written, b0 first: data1..data3 are its first 8 bytes as words, data4 holds
        // b9 b8 b11 b10 b15 b14 b13 b12. Over the air the UUID goes least significant byte first.
        const uuid128_t& v = uuid.val.val128;
        // Puts the bytes in written order whatever the host's byte order: data1 0x12345678 gives
        // b[0] to b[3] as 12 34 56 78.
        uint8_t b[16] = {
            uint8_t(v.data1 >> 24),
            uint8_t(v.data1 >> 16),
            uint8_t(v.data1 >> 8),
            uint8_t(v.data1),
            uint8_t(v.data2 >> 8),
            uint8_t(v.data2),
            uint8_t(v.data3 >> 8),
            uint8_t(v.data3),
            v.data4[1],
            v.data4[0],
            v.data4[3],
            v.data4[2],
            v.data4[7],
            v.data4[6],
            v.data4[5],
            v.data4[4],
        };
        out.size = 16;
        // Reverses into air order, so b[0], the first byte as written, ends up in bytes[15].
        for (int i = 0; i < 16; i++) out.bytes[i] = b[15 - i];
    }
    return out;
}

// Writes straight into the database, without a Call and without the handle checks of
// rsi_ble_add_attribute, so the caller has to keep handles and declarations consistent.
static void add_builtin(uint16_t handle, uint16_t type, uint8_t property, std::vector<uint8_t> value,
                        uint16_t max_len) {
    state().db[handle] =
        SimBleAttribute{handle, SimBleUuid::from16(type), property, max_len, std::move(value)};
}

// The processor's own GAP (0x1800: Device Name, Appearance) and GATT (0x1801: Service Changed)
// services, laid out as the kit lays them out ahead of the user's services.
static void add_builtin_services() {
    State& s = state();
    // A service declaration's value is its UUID, low byte first: 00 18 is 0x1800.
    add_builtin(1, 0x2800, 0x02, {0x00, 0x18}, 2);
    // A characteristic declaration holds the properties, the value handle and the UUID, both low
    // byte first: 02, 03 00, 00 2A means readable, value at handle 3, type 0x2A00. If a handle
    // here moves, the declaration pointing at it must move too.
    add_builtin(2, 0x2803, 0x02, {0x02, 0x03, 0x00, 0x00, 0x2A}, 5);
    // Copies the name as it is now, so local_name has to be set before this runs.
    std::vector<uint8_t> name(s.local_name.begin(), s.local_name.end());
    add_builtin(3, 0x2A00, 0x02, name, 50);
    add_builtin(4, 0x2803, 0x02, {0x02, 0x05, 0x00, 0x01, 0x2A}, 5);
    add_builtin(5, 0x2A01, 0x02, {0x00, 0x00}, 2);
    add_builtin(6, 0x2800, 0x02, {0x01, 0x18}, 2);
    add_builtin(7, 0x2803, 0x02, {0x20, 0x08, 0x00, 0x05, 0x2A}, 5);
    add_builtin(8, 0x2A05, 0x20, {0x00, 0x00, 0x00, 0x00}, 4);
    // The configuration descriptor of the value at handle 8: readable and writable (0x02 | 0x08),
    // and starting at zero, which means not subscribed.
    add_builtin(9, 0x2902, 0x0A, {0x00, 0x00}, 2);
    // User services start right after the built-in ones; sim_ble_first_free_handle() returns the
    // same number and has to change with it.
    s.next_handle = 10;
}

// Leaves the runner, the durations and the powered flag alone as well; sim_ble_reset() deals with
// those.
void power_cycle() {
    State& s = state();
    s.cb = {};
    s.advertising = false;
    s.adv_data.clear();
    s.scan_rsp.clear();
    s.db.clear();
    // Frees the Service objects, so service handles given out before this point no longer refer to
    // anything.
    s.services.clear();
    s.connected = false;
    s.mtu = 23;
    s.link = {};
    s.notifications.clear();
    // Must come before add_builtin_services(), which copies the name into the attribute at handle
    // 3.
    s.local_name = "SimBLE";
    add_builtin_services();
}

uint16_t cccd_of(uint16_t value_handle) {
    State& s = state();
    // Walks up from the handle after the value. For value 8 the next entry is 9 of type 0x2902, so
    // 9 is returned; for value 3 the next is the declaration at 4, so the answer is 0.
    for (auto it = s.db.upper_bound(value_handle); it != s.db.end(); ++it) {
        // A 128-bit type counts as 0 here, so custom descriptors are stepped over and the search
        // goes on.
        uint16_t type = it->second.type.size == 2 ? it->second.type.value16() : 0;
        // A new service or characteristic declaration ends this characteristic; going further
        // would find a neighbour's descriptor.
        if (type == 0x2800 || type == 0x2801 || type == 0x2803) break;
        if (type == 0x2902) return it->first;
    }
    return 0;
}

}  // namespace sim_ble_internal

namespace {

// One kit call: logged with its arguments, refused when a failure is armed for it or the processor
// is down; with the processor's core running it is also one of the core's commands (its log, its
// injected statuses, its command mutex held until the call returns).
struct Call {
    // A position rather than a pointer, because later calls append to the log and may move its
    // entries.
    size_t index;
    int32_t status = 0;
    // True only when sim_nwp_command_begin succeeded, so that the destructor ends just the
    // commands that were begun.
    bool command = false;

    // Runs before the kit call checks its own arguments, so rejected calls are logged too. The
    // data is copied here, which means the caller's buffer must really hold the given size.
    Call(const char* name, std::vector<uint32_t> args, const uint8_t* data = nullptr, size_t size = 0) {
        State& s = state();
        auto duration = s.durations.find(name);
        // The delay comes before the failure and power checks, so even a refused call takes its
        // time, and a failure armed during the wait still applies.
        if (duration != s.durations.end() && duration->second) vTaskDelay(duration->second);
        SimBleCall call{name, std::move(args), {}, 0};
        if (data) call.data.assign(data, data + size);
        auto it = s.failures.find(name);
        // An armed failure wins over the power check and is used up even while the processor is
        // down. Armed with times 2, it refuses two calls, and the second one erases the entry.
        if (it != s.failures.end() && it->second.second > 0) {
            status = it->second.first;
            if (--it->second.second == 0) s.failures.erase(it);
        } else if (!s.powered) {
            status = SL_STATUS_NOT_INITIALIZED;
        } else if (sim_nwp_is_booted()) {
            status = static_cast<int32_t>(sim_nwp_command_begin(name));
            command = status == 0;
        }
        call.status = status;
        // Logged with the status known so far: 0 for an accepted call, until done() replaces it.
        s.calls.push_back(std::move(call));
        index = s.calls.size() - 1;
    }
    // Ends the command on every way out of the kit call, early returns included.
    ~Call() {
        if (command) sim_nwp_command_end();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool refused() const { return status != 0; }
    // Records the final result in the log and returns it, so the log and the firmware see the same
    // status. A kit call that returns a plain 0 leaves the 0 logged at the start.
    int32_t done(int32_t result) {
        state().calls[index].status = result;
        return result;
    }
};

// The connected test is needed because power_cycle() drops the connection but leaves the last
// peer's address in place.
bool is_peer(const uint8_t* addr) {
    State& s = state();
    return s.connected && addr && memcmp(addr, s.peer.addr, 6) == 0;
}

}  // namespace

extern "C" {

// Replaces the whole set of GAP callbacks kept here, so a null argument switches that event off.
// The unnamed parameters are accepted and ignored.
int32_t rsi_ble_gap_register_callbacks(
    rsi_ble_on_adv_report_event_t on_adv_report, rsi_ble_on_connect_t on_connect,
    rsi_ble_on_disconnect_t on_disconnect, rsi_ble_on_le_ping_payload_timeout_t,
    rsi_ble_on_phy_update_complete_t on_phy_update, rsi_ble_on_data_length_update_t on_data_length_update,
    rsi_ble_on_enhance_connect_t on_enhance_connect, rsi_ble_on_directed_adv_report_event_t,
    rsi_ble_on_conn_update_complete_t on_conn_update, rsi_ble_on_remote_conn_params_request_t) {
    Call c("rsi_ble_gap_register_callbacks", {});
    if (c.refused()) return c.status;
    Callbacks& cb = state().cb;
    cb.adv_report = on_adv_report;
    cb.connect = on_connect;
    cb.disconnect = on_disconnect;
    cb.phy_update = on_phy_update;
    cb.data_length = on_data_length_update;
    cb.enhance_connect = on_enhance_connect;
    cb.conn_update = on_conn_update;
    return 0;
}

int32_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t on_remote_features,
                                                rsi_ble_on_le_more_data_req_t on_more_data_req) {
    Call c("rsi_ble_gap_extended_register_callbacks", {});
    if (c.refused()) return c.status;
    state().cb.remote_features = on_remote_features;
    state().cb.more_data = on_more_data_req;
    return 0;
}

int32_t rsi_ble_gatt_register_callbacks(rsi_ble_on_gatt_event_t, rsi_ble_on_gatt_event_t,
                                        rsi_ble_on_gatt_event_t, rsi_ble_on_gatt_event_t,
                                        rsi_ble_on_gatt_event_t, rsi_ble_on_gatt_event_t,
                                        rsi_ble_on_gatt_event_t, rsi_ble_on_gatt_write_event_t on_write,
                                        rsi_ble_on_gatt_event_t, rsi_ble_on_gatt_event_t,
                                        rsi_ble_on_gatt_event_t, rsi_ble_on_mtu_event_t on_mtu,
                                        rsi_ble_on_gatt_event_t, rsi_ble_on_gatt_event_t) {
    Call c("rsi_ble_gatt_register_callbacks", {});
    if (c.refused()) return c.status;
    state().cb.write = on_write;
    state().cb.mtu = on_mtu;
    return 0;
}

int32_t rsi_bt_set_local_name(const uint8_t* name) {
    // Looks at no more than 50 bytes: a 49-character name gives 49 and is accepted, while a longer
    // one gives 50 and is refused below.
    size_t len = name ? strnlen(reinterpret_cast<const char*>(name), 50) : 0;
    Call c("rsi_bt_set_local_name", {}, name, len);
    if (c.refused()) return c.status;
    if (!name || len > 49) return c.done(kSimBleStatusInvalidParameter);
    State& s = state();
    s.local_name.assign(reinterpret_cast<const char*>(name), len);
    // Handle 3 is the Device Name value, updated together with local_name so that a peer reads the
    // new name. The advertising data is not touched.
    s.db[3].value.assign(name, name + len);
    return 0;
}

int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* answer) {
    Call c("rsi_bt_get_local_name", {});
    if (c.refused()) return c.status;
    if (!answer) return c.done(kSimBleStatusInvalidParameter);
    // Clears the whole answer first, so what follows the copied name is zero.
    memset(answer, 0, sizeof(*answer));
    const std::string& name = state().local_name;
    answer->name_len = static_cast<uint8_t>(name.size());
    memcpy(answer->name, name.data(), name.size());
    return 0;
}

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len) {
    Call c("rsi_ble_set_advertise_data", {data_len}, data, data ? data_len : 0);
    if (c.refused()) return c.status;
    // The limit applies to the whole payload, and accepted data replaces the old. Length 0 with a
    // non-null pointer empties it.
    if (!data || data_len > RSI_BLE_MAX_ADV_DATA) return c.done(kSimBleStatusInvalidParameter);
    state().adv_data.assign(data, data + data_len);
    return 0;
}

int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t data_len) {
    Call c("rsi_ble_set_scan_response_data", {data_len}, data, data ? data_len : 0);
    if (c.refused()) return c.status;
    if (!data || data_len > RSI_BLE_MAX_ADV_DATA) return c.done(kSimBleStatusInvalidParameter);
    state().scan_rsp.assign(data, data + data_len);
    return 0;
}

int32_t rsi_ble_start_advertising(void) {
    Call c("rsi_ble_start_advertising", {});
    if (c.refused()) return c.status;
    // One connection at a time: the controller does not advertise while connected.
    if (state().connected) return c.done(kSimBleStatusDisallowed);
    state().advertising = true;
    return 0;
}

int32_t rsi_ble_stop_advertising(void) {
    Call c("rsi_ble_stop_advertising", {});
    if (c.refused()) return c.status;
    state().advertising = false;
    return 0;
}

// The size here is just the request; the central's side settles the MTU. 23 is the smallest MTU
// that BLE allows.
int32_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint16_t mtu_size) {
    Call c("rsi_ble_mtu_exchange_event", {mtu_size});
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr)) return c.done(kSimBleStatusNoConnection);
    if (mtu_size < 23) return c.done(kSimBleStatusInvalidParameter);
    sim_ble_central_exchange_mtu(mtu_size);
    return 0;
}

int32_t rsi_ble_conn_params_update(const uint8_t* dev_addr, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout) {
    Call c("rsi_ble_conn_params_update", {min_int, max_int, latency, timeout});
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr)) return c.done(kSimBleStatusNoConnection);
    // Intervals count 1.25 ms and the timeout 10 ms, so this allows 7.5 ms to 4 s and 100 ms to 32
    // s. With min_int at least 6 and not above max_int, max_int needs no lower check of its own.
    if (min_int < 6 || min_int > max_int || max_int > 3200 || timeout < 10 || timeout > 3200)
        return c.done(kSimBleStatusInvalidParameter);
    State& s = state();
    // The simulated central picks the top of the requested range: asking for 24 to 40 gives 40, in
    // the link state and in the event alike.
    s.link.interval = max_int;
    s.link.latency = latency;
    s.link.timeout = timeout;
    rsi_ble_event_conn_update_t ev{};
    memcpy(ev.dev_addr, s.peer.addr, 6);
    ev.conn_interval = max_int;
    ev.conn_latency = latency;
    ev.timeout = timeout;
    // The callback and the event are captured by value, because delivery may happen after this
    // call has returned. The lambda is mutable since the callback takes a non-const pointer.
    if (auto cb = s.cb.conn_update) post([cb, ev]() mutable { cb(&ev, 0); });
    return 0;
}

int32_t rsi_ble_set_data_len(const uint8_t* dev_addr, uint16_t tx_octets, uint16_t tx_time) {
    Call c("rsi_ble_set_data_len", {tx_octets, tx_time});
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr)) return c.done(kSimBleStatusNoConnection);
    State& s = state();
    // The peer must support the data length extension; this is checked before the ranges, so an
    // unsupported request with bad numbers reports the missing feature.
    if (!(s.peer.features[0] & kSimBleFeatureDataLength)) return c.done(kSimBleStatusDisallowed);
    if (tx_octets < 27 || tx_octets > 251 || tx_time < 328 || tx_time > 17040)
        return c.done(kSimBleStatusInvalidParameter);
    s.link.tx_octets = tx_octets;
    s.link.tx_time = tx_time;
    rsi_ble_event_data_length_update_t ev{};
    memcpy(ev.dev_addr, s.peer.addr, 6);
    // The one requested size is reported for both directions.
    ev.MaxTxOctets = ev.MaxRxOctets = tx_octets;
    ev.MaxTxTime = ev.MaxRxTime = tx_time;
    if (auto cb = s.cb.data_length) post([cb, ev]() mutable { cb(&ev); });
    return 0;
}

int32_t rsi_ble_setphy(const uint8_t* dev_addr, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy) {
    Call c("rsi_ble_setphy", {tx_phy, rx_phy, coded_phy});
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr)) return c.done(kSimBleStatusNoConnection);
    State& s = state();
    // In the PHY masks 2 stands for LE 2M, which needs the peer's feature bit. The change itself
    // is made by the central's side.
    bool wants_2m = tx_phy == 2 || rx_phy == 2;
    if (wants_2m && !(s.peer.features[1] & kSimBleFeature2MPhy)) return c.done(kSimBleStatusDisallowed);
    sim_ble_central_update_phy(tx_phy, rx_phy);
    return 0;
}

// Checks the peer and the ranges but stores nothing, so the buffer settings change nothing in the
// model; a test sees them in the call log.
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_count) {
    Call c("rsi_ble_set_wo_resp_notify_buf_info", {buf_mode, buf_count});
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr)) return c.done(kSimBleStatusNoConnection);
    if (buf_mode > 1 || buf_count == 0) return c.done(kSimBleStatusInvalidParameter);
    return 0;
}

int32_t rsi_bt_get_rssi(const uint8_t* dev_addr, int8_t* rssi) {
    Call c("rsi_bt_get_rssi", {});
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr) || !rssi) return c.done(kSimBleStatusNoConnection);
    *rssi = state().peer.rssi;
    return 0;
}

int32_t rsi_ble_get_device_state(uint8_t* device_state) {
    Call c("rsi_ble_get_device_state", {});
    if (c.refused()) return c.status;
    if (!device_state) return c.done(kSimBleStatusInvalidParameter);
    // Bit 0 advertising, bit 2 connected (as a peripheral).
    *device_state = static_cast<uint8_t>((state().advertising ? 0x01 : 0) | (state().connected ? 0x04 : 0));
    return 0;
}

int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* answer) {
    Call c("rsi_ble_add_service", {service_uuid.size});
    if (c.refused()) return c.status;
    SimBleUuid uuid = from_kit_uuid(service_uuid);
    if (!answer || uuid.size == 0) return c.done(kSimBleStatusInvalidParameter);
    State& s = state();
    uint16_t start = s.next_handle;
    // A service declaration has the service UUID as its value, in air order, and is readable. It
    // takes one handle, so the first attribute goes at start + 1.
    s.db[start] = SimBleAttribute{start, SimBleUuid::from16(0x2800), 0x02, uuid.size,
                                  std::vector<uint8_t>(uuid.bytes, uuid.bytes + uuid.size)};
    // Each Service has its own allocation, so the pointer handed to the firmware stays valid while
    // the vector grows.
    s.services.push_back(std::make_unique<Service>(Service{start, start}));
    s.next_handle = static_cast<uint16_t>(start + 1);
    answer->serv_handler = s.services.back().get();
    answer->start_handle = start;
    return 0;
}

int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* att) {
    // Logging comes before the checks, so a null request is logged as zeros and the data copy is
    // capped at the size the record can carry.
    Call c("rsi_ble_add_attribute",
           {att ? att->handle : 0u, att ? att->att_uuid.size : 0u, att ? att->property : 0u,
            att ? att->data_len : 0u},
           att ? att->data : nullptr, att ? std::min<size_t>(att->data_len, RSI_BLE_MAX_ATT_DATA) : 0);
    if (c.refused()) return c.status;
    if (!att) return c.done(kSimBleStatusInvalidParameter);
    State& s = state();
    Service* service = nullptr;
    for (auto& sv : s.services) {
        // Compares addresses and does not follow the firmware's pointer, so an unknown handle just
        // leaves service null.
        if (sv.get() == att->serv_handler) service = sv.get();
    }
    SimBleUuid type = from_kit_uuid(att->att_uuid);
    if (!service || type.size == 0 || att->data_len > RSI_BLE_MAX_ATT_DATA) {
        return c.done(kSimBleStatusInvalidParameter);
    }
    // The service's attributes follow its declaration, in order, until the next service begins.
    bool latest = service == s.services.back().get();
    // After a service at handle 10 the first attribute must be 11, then 12, with no gaps. Once
    // another service has been added, the earlier one takes no more attributes.
    if (!latest || att->handle <= service->end || att->handle != s.next_handle) {
        return c.done(kSimBleStatusInvalidHandle);
    }
    std::vector<uint8_t> value(att->data, att->data + att->data_len);
    if (type == SimBleUuid::from16(0x2803)) {
        // A characteristic declaration comes in the kit's record: properties, a reserved byte, the
        // value handle (LE) and the UUID (2 bytes LE, or the 16 bytes of a uuid_t's 128-bit value).
        // The database keeps it as a peer reads it: properties, value handle, UUID over the air.
        if ((att->data_len != 6 && att->data_len != 20) || att->data[1] != 0) {
            return c.done(kSimBleStatusInvalidParameter);
        }
        uuid_t uuid{};
        // A record of 6 bytes leaves a 2-byte UUID and one of 20 leaves 16, after the 4 bytes
        // ahead of it.
        uuid.size = static_cast<uint8_t>(att->data_len - 4);
        memcpy(&uuid.val, att->data + 4, uuid.size);
        SimBleUuid air = from_kit_uuid(uuid);
        // Drops the reserved byte: the record 02 00 0C 00 0F 18 becomes 02 0C 00 0F 18.
        value = {att->data[0], att->data[2], att->data[3]};
        value.insert(value.end(), air.bytes, air.bytes + air.size);
    }
    // The length given here becomes max_len, the limit for later rsi_ble_set_local_att_value
    // calls. Braced initialisers are evaluated in order, so value.size() is read before value is
    // moved away.
    s.db[att->handle] = SimBleAttribute{att->handle, type, att->property,
                                        static_cast<uint16_t>(std::max<size_t>(att->data_len, value.size())),
                                        std::move(value)};
    service->end = att->handle;
    s.next_handle = static_cast<uint16_t>(att->handle + 1);
    return 0;
}

// Changes the stored value and does not notify the peer; that takes rsi_ble_notify_value.
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data) {
    Call c("rsi_ble_set_local_att_value", {handle, data_len}, data, data ? data_len : 0);
    if (c.refused()) return c.status;
    auto it = state().db.find(handle);
    if (it == state().db.end()) return c.done(kSimBleStatusInvalidHandle);
    if (!data || data_len > it->second.max_len) return c.done(kSimBleStatusInvalidLength);
    it->second.value.assign(data, data + data_len);
    return 0;
}

int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* answer) {
    Call c("rsi_ble_get_local_att_value", {handle});
    if (c.refused()) return c.status;
    auto it = state().db.find(handle);
    if (it == state().db.end()) return c.done(kSimBleStatusInvalidHandle);
    if (!answer) return c.done(kSimBleStatusInvalidParameter);
    memset(answer, 0, sizeof(*answer));
    answer->handle = handle;
    answer->data_len = static_cast<uint16_t>(it->second.value.size());
    memcpy(answer->data, it->second.value.data(), it->second.value.size());
    return 0;
}

int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data) {
    Call c("rsi_ble_notify_value", {handle, data_len}, data, data ? data_len : 0);
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr)) return c.done(kSimBleStatusNoConnection);
    State& s = state();
    auto it = s.db.find(handle);
    if (it == s.db.end()) return c.done(kSimBleStatusInvalidHandle);
    // A notification spends 3 bytes of the MTU on its opcode and handle, so the default MTU of 23
    // leaves 20 for data.
    if (!data || data_len > s.mtu - 3) return c.done(kSimBleStatusInvalidLength);
    // Sent either way; a central that did not subscribe drops it.
    uint16_t cccd = cccd_of(handle);
    // Bit 0 of the descriptor enables notifications. Without a descriptor or that bit, the call
    // still succeeds but no notification is recorded.
    if (cccd && !s.db[cccd].value.empty() && (s.db[cccd].value[0] & 0x01)) {
        s.notifications.push_back({handle, std::vector<uint8_t>(data, data + data_len)});
    }
    return 0;
}

int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type) {
    Call c("rsi_ble_gatt_write_response", {type});
    if (c.refused()) return c.status;
    if (!is_peer(dev_addr)) return c.done(kSimBleStatusNoConnection);
    return 0;
}

// Radio test modes and the packet-error-rate test (ble_test_modes.cpp).
int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation) {
    Call c("rsi_ble_rx_test_mode", {rx_channel, phy, modulation});
    if (c.refused()) return c.status;
    // The simulated test mode decides the result, and done() puts it in the log.
    return c.done(sim_ble_test_modes::rx_test_mode(rx_channel, phy, modulation));
}
int32_t rsi_ble_tx_test_mode(uint8_t tx_channel, uint8_t phy, uint8_t tx_len, uint8_t payload_type) {
    Call c("rsi_ble_tx_test_mode", {tx_channel, phy, tx_len, payload_type});
    if (c.refused()) return c.status;
    return c.done(sim_ble_test_modes::tx_test_mode(tx_channel, phy, tx_len, payload_type));
}
int32_t rsi_ble_end_test_mode(uint16_t* num_of_packets) {
    Call c("rsi_ble_end_test_mode", {});
    if (c.refused()) return c.status;
    return c.done(sim_ble_test_modes::end_test_mode(num_of_packets));
}
int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* transmit) {
    // Logs the raw bytes of the request as well, so a test can inspect fields beyond the two
    // listed as arguments.
    Call c("rsi_ble_per_transmit",
           {transmit ? transmit->cmd_ix : 0u, transmit ? transmit->transmit_enable : 0u},
           reinterpret_cast<const uint8_t*>(transmit), transmit ? sizeof(*transmit) : 0);
    if (c.refused()) return c.status;
    return c.done(sim_ble_test_modes::per_transmit(transmit));
}
int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* receive) {
    Call c("rsi_ble_per_receive", {receive ? receive->cmd_ix : 0u, receive ? receive->receive_enable : 0u},
           reinterpret_cast<const uint8_t*>(receive), receive ? sizeof(*receive) : 0);
    if (c.refused()) return c.status;
    return c.done(sim_ble_test_modes::per_receive(receive));
}
int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* stats) {
    Call c("rsi_bt_per_stats", {cmd_type});
    if (c.refused()) return c.status;
    return c.done(sim_ble_test_modes::per_stats(cmd_type, stats));
}

void rsi_uint16_to_2bytes(uint8_t* buffer, uint16_t value) {
    // Low byte first: 0x1234 becomes 34 12.
    buffer[0] = static_cast<uint8_t>(value);
    buffer[1] = static_cast<uint8_t>(value >> 8);
}

// Copies the first shortened (0x08) or complete (0x09) name it meets, cut to 30 characters. The
// name buffer needs 31 bytes, and holds an empty string when there is no name.
void BT_LE_ADPacketExtract(uint8_t* name, const uint8_t* data, uint8_t data_len) {
    name[0] = 0;
    for (size_t i = 0; i + 1 < data_len;) {
        size_t len = data[i];
        // The length byte counts the type and the payload but not itself. Zero marks the end of
        // the data, and a field running past the end stops the search before anything outside is
        // read.
        if (len == 0 || i + 1 + len > data_len) break;
        uint8_t type = data[i + 1];
        if (type == 0x08 || type == 0x09) {
            // The type byte is not part of the name: 05 09 41 42 43 44 has length 5 and gives the
            // four characters ABCD.
            size_t n = std::min<size_t>(len - 1, 30);
            memcpy(name, data + i + 2, n);
            name[n] = 0;
            return;
        }
        i += 1 + len;
    }
}

}  // extern "C"

// ---- Host controls ----

namespace {
// The processor's BLE host is there while the core runs a configuration with Bluetooth in it.
void on_lifecycle(void*, bool up) {
    bool ble = false;
    if (up) {
        // The boot configuration is read only on the way up; any coexistence mode other than these
        // two leaves BLE off.
        uint32_t coex = sim_nwp_boot_configuration()->boot_config.coex_mode;
        ble = coex == SL_WIFI_SYSTEM_BLE_MODE || coex == SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    }
    sim_ble_set_powered(ble);
}

struct RegisterLifecycle {
    // Registers during static initialisation, so a test gets BLE power tied to the core's boot
    // without setting anything up.
    RegisterLifecycle() { sim_nwp_add_lifecycle_hook(on_lifecycle, nullptr); }
} register_lifecycle;
}  // namespace

void sim_ble_reset() {
    State& s = state();
    s.powered = false;
    s.runner = nullptr;
    s.failures.clear();
    s.durations.clear();
    s.calls.clear();
    // Called directly, because sim_ble_set_powered(false) would return early with powered already
    // false.
    power_cycle();
}

void sim_ble_set_powered(bool on) {
    State& s = state();
    // Setting the same power state again must not wipe the firmware's callbacks, services and
    // connection.
    if (s.powered == on) return;
    s.powered = on;
    power_cycle();
}

bool sim_ble_powered() {
    return state().powered;
}

// An empty function removes the runner and gives delivery back to the core or the direct call.
void sim_ble_set_event_runner(std::function<void(std::function<void()>)> runner) {
    state().runner = std::move(runner);
}

// The calling task waits this many ticks at the start of each such call, until the value is
// replaced or the simulation is reset; 0 turns the wait off.
void sim_ble_set_call_duration(const std::string& call, uint32_t ticks) {
    state().durations[call] = ticks;
}

// The name must match the one the kit call passes to Call. Arming again replaces the earlier entry
// instead of adding to it, and times 0 disarms it.
void sim_ble_fail_next(const std::string& call, int32_t status, unsigned times) {
    state().failures[call] = {status, times};
}

// Refers to the live log, so further kit calls and clearing change what the caller sees; copy it
// to keep a snapshot.
const std::vector<SimBleCall>& sim_ble_calls() {
    return state().calls;
}
void sim_ble_clear_calls() {
    state().calls.clear();
}
size_t sim_ble_count_calls(const std::string& name) {
    size_t n = 0;
    for (const auto& c : state().calls) n += c.name == name;
    return n;
}

bool sim_ble_advertising() {
    return state().advertising;
}
std::vector<uint8_t> sim_ble_advertise_data() {
    return state().adv_data;
}
std::vector<uint8_t> sim_ble_scan_response_data() {
    return state().scan_rsp;
}
std::string sim_ble_local_name() {
    return state().local_name;
}

// Returns the payload of the first field of that type: in 02 01 06, type 0x01 gives the single
// byte 06. A missing field and one with no payload both come back empty.
std::vector<uint8_t> sim_ble_ad_field(const std::vector<uint8_t>& data, uint8_t type) {
    for (size_t i = 0; i + 1 < data.size();) {
        size_t len = data[i];
        if (len == 0 || i + 1 + len > data.size()) break;
        if (data[i + 1] == type)
            return std::vector<uint8_t>(data.begin() + i + 2, data.begin() + i + 1 + len);
        i += 1 + len;
    }
    return {};
}

// The pointer stays good while other attributes are added, since map entries do not move, but a
// power cycle or reset clears the database and invalidates it.
const SimBleAttribute* sim_ble_attribute(uint16_t handle) {
    auto it = state().db.find(handle);
    return it == state().db.end() ? nullptr : &it->second;
}

std::vector<SimBleAttribute> sim_ble_attributes() {
    std::vector<SimBleAttribute> out;
    for (const auto& [h, a] : state().db) out.push_back(a);
    return out;
}

uint16_t sim_ble_first_free_handle() {
    return 10;
}

SimBleUuid SimBleUuid::from16(uint16_t value) {
    SimBleUuid u;
    u.size = 2;
    u.bytes[0] = static_cast<uint8_t>(value);
    u.bytes[1] = static_cast<uint8_t>(value >> 8);
    return u;
}

// Accepts 4 or 32 hex digits with dashes anywhere, and returns a default UUID for other input. For
// example, 180F is kept as 0F 18.
SimBleUuid SimBleUuid::parse(const std::string& text) {
    std::string hex;
    for (char ch : text) {
        if (ch == '-') continue;
        // Checking each digit here means std::stoul below gets valid hex and does not throw.
        if (!isxdigit(static_cast<unsigned char>(ch))) return {};
        hex += ch;
    }
    SimBleUuid u;
    if (hex.size() != 4 && hex.size() != 32) return {};
    u.size = static_cast<uint8_t>(hex.size() / 2);
    for (size_t i = 0; i < u.size; i++) {
        // written most significant first; kept least significant first
        u.bytes[u.size - 1 - i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return u;
}

std::string SimBleUuid::text() const {
    std::string out;
    char buf[4];
    for (int i = size - 1; i >= 0; i--) {
        snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
        int k = size - 1 - i;
        // Dashes follow the 4th, 6th, 8th and 10th byte written, which gives the usual 8-4-4-4-12
        // grouping.
        if (size == 16 && (k == 3 || k == 5 || k == 7 || k == 9)) out += '-';
    }
    return out;
}

bool SimBleUuid::operator==(const SimBleUuid& other) const {
    // The size is part of the identity: a 16-bit UUID does not equal its 128-bit long form.
    return size == other.size && memcmp(bytes, other.bytes, size) == 0;
}
