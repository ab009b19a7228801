// "ble_usart_echo" (see ble_usart_echo.h). The start only starts the worker, an advertising worker of
// ble_app_frame: it takes the shell applications' hold on the network processor with the echo's boot
// configuration, adds the echo service, advertises and reacts to the radio's events until the stop. A
// processor that another user holds already is reported (0x12) and left to that user; a set-up step that
// fails is reported and ends the worker, which gives its hold back, so the stop always finds a thread that
// ends. The radio callbacks run on the kit's event thread: they only copy the event and set a flag.
//
// A refused data-length or PHY request is asked again after a pause, a few times at most, and never
// once the peer has gone: a peer or controller that keeps refusing costs a few lines, not a worker
// that spins until the stop.
#include <ble_usart_echo/ble_usart_echo.h>

#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include <ble_app_frame/ble_app_frame.h>
#include <shell_app/shell_app.h>
#include <tovi/core/check.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>

#include "ble_usart_echo_i.h"

// Bridges two threads through one record: a radio callback finds the record through the global
// instance pointer, copies its event there and raises a flag, and the worker turns that flag into
// a message, a request to the peer or an echo. Setup registers the callbacks, builds the service
// and then advertises, so the value handles and event handlers are in place before a peer can
// connect. A peer's feature report starts the link tuning, data length first and PHY after it.
// Written bytes travel from the write callback through the worker and back to the peer as a
// notification on the second characteristic.
#define TAG "BLE_USART_Echo_App"

// The kit's callbacks carry no context argument, so they find the record through this pointer.
// Each callback returns without doing anything while it is null.
BLEUsartEchoApp* ble_usart_echo_app_instance = nullptr;

const sl_wifi_device_configuration_t ble_usart_echo_configuration =
    ble_app_frame_boot_configuration(SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x80000004, 0x1);

namespace {

// The length matters beyond the text: these 14 characters plus one type byte give the 0x0F in
// ble_usart_echo_app_prepare_adv_data. The static_assert there checks the total size only, so a
// name of another length needs that byte changed as well.
constexpr char kLocalName[] = "KVX_Usart_Echo";
constexpr char kWantedPeer[] = "Note10";
constexpr char kInitialValue[] = "kvx_ble_sampletest";

// The service and its two characteristics, bytes in the order the UUIDs are written.
const uint8_t kServiceUuid[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                  0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
// The peer writes to this characteristic; on_write echoes only what arrives at its value handle.
const uint8_t kRxUuid[16] = {0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93,
                             0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
// The echo leaves through this characteristic as a notification.
const uint8_t kTxUuid[16] = {0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93,
                             0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};

constexpr uint16_t kMtu = 240;
// 251 octets and 17040 microseconds are the largest values Bluetooth LE allows for one data
// packet.
constexpr uint16_t kDataLengthOctets = 251;
constexpr uint16_t kDataLengthTime = 17040;
constexpr uint8_t kFeatureDataLength = 0x20;  // first feature byte
constexpr uint8_t kFeature2MPhy = 0x01;       // second feature byte
constexpr int32_t kStatusPhyDisallowed = 0x4E0C;
// A refused link request is asked again after this many ticks, at most this many times.
constexpr uint32_t kRetryTicks = 500;
// Counted separately for data length and PHY, and anew for each connection. The first request is
// not counted, so a request refused every time goes out four times.
constexpr uint8_t kRetries = 3;

#define NOTIFY(app, ...) BLE_APP_NOTIFY(&(app)->frame, __VA_ARGS__)

uuid_t uuid16(uint16_t value) {
    uuid_t uuid = {};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

// One link request asked again after a refusal.
struct Retry {
    // Set by schedule and cleared by worker_loop just before the request goes out again.
    bool pending;
    uint8_t done;  // repeats made for this connection
    // Has a meaning only while pending is set.
    uint32_t due;  // tick
};

// What the worker knows of the connection; only it touches this.
struct Link {
    // While this is false, schedule refuses every repeat.
    bool connected;
    Retry data_length;
    Retry phy;
};

// The signed difference keeps the comparison right when the tick counter wraps. With due at
// 0x00000010 and now at 0xFFFFFFF0 the difference is -32, so the repeat is not due; once now
// reaches 0x10 it is 0 and the repeat is due. This holds as long as the two are less than 2^31
// ticks apart.
bool is_due(const Retry& retry, uint32_t now) {
    return retry.pending && (int32_t)(now - retry.due) >= 0;
}

// Ticks until the first repeat is due, or for ever.
ToviWait next_wait(const Link& link) {
    // Read once, so that both repeats are measured against the same moment.
    const uint32_t now = tovi_get_tick();
    ToviWait wait = ToviWaitForever;
    for (const Retry* r : {&link.data_length, &link.phy}) {
        if (!r->pending) continue;
        const int32_t left = (int32_t)(r->due - now);
        // An overdue repeat gives 0, which makes the wait in worker_loop return at once instead of
        // turning a negative number into a huge wait. With now at 1000 and repeats due at 1200 and
        // 1100, the result is 100.
        const ToviWait ticks = left > 0 ? (ToviWait)left : 0;
        if (ticks < wait) wait = ticks;
    }
    return wait;
}

// Schedules a repeat; false when none is left for this connection (or the peer has gone).
bool schedule(const Link& link, Retry* retry) {
    // Nothing is changed on refusal, so pending stays false and the worker goes back to waiting
    // for events alone. A first refusal at tick 1000 sets done to 1 and due to 1500; when done is
    // 3, the next refusal ends here.
    if (!link.connected || retry->done >= kRetries) return false;
    retry->done++;
    retry->pending = true;
    retry->due = tovi_get_tick() + kRetryTicks;
    return true;
}

// Reports every refusal, so the result of schedule is not needed. Status 0 only means that the
// request was accepted; the lengths agreed on come later with the data-length event, which
// on_data_length handles.
void request_data_length(BLEUsartEchoApp* app, Link* link) {
    const int32_t status = rsi_ble_set_data_len(app->remote_dev_address, kDataLengthOctets, kDataLengthTime);
    if (status == 0) return;
    NOTIFY(app, "\x1b[31mFailed to set data length, error code : 0x%08lx\x1b[0m", (unsigned long)status);
    schedule(*link, &link->data_length);
}

void request_phy(BLEUsartEchoApp* app, Link* link) {
    // Asks for the 2M PHY in both directions. The test below is short-circuited: for a final
    // refusal schedule is not called at all, so no repeat is used up or left pending.
    const int32_t status = rsi_ble_setphy(app->remote_dev_address, 2, 2, 0);
    if (status == 0) return;
    // 0x4E0C (the controller will not) is final; another refusal is asked again, and shown once the
    // repeats are used up.
    if (status == kStatusPhyDisallowed || !schedule(*link, &link->phy)) {
        NOTIFY(app, "\x1b[31mFailed to set phy, error code : 0x%08lx\x1b[0m", (unsigned long)status);
    }
}

// Uses the copy stored by the remote-features callback, because the data-length event that leads
// here says nothing about the peer's PHYs.
bool peer_has_2m(const BLEUsartEchoApp* app) {
    return (app->remote_dev_feature.remote_features[1] & kFeature2MPhy) != 0;
}

// Runs at the end of set_up and again after each disconnection. A failure is reported only, and
// both callers carry on.
void start_advertising(BLEUsartEchoApp* app) {
    const int32_t status = rsi_ble_start_advertising();
    if (status != 0) {
        NOTIFY(app, "\x1b[31mFailed to start advertising, error code : 0x%08lx\x1b[0m",
               (unsigned long)status);
    } else {
        NOTIFY(app, "Start advertising ... Local Name : %s", kLocalName);
    }
}

// Clearing the link gives the new connection its full number of repeats and drops those of the
// previous one. The MTU and connection parameter requests are made once; a refusal of either is
// shown and the connection goes on.
void on_connected(BLEUsartEchoApp* app, Link* link) {
    *link = {};
    link->connected = true;
    NOTIFY(app, "Connected, str_remote_address : %s", (const char*)app->str_remote_address);
    int32_t status = rsi_ble_mtu_exchange_event(app->remote_dev_address, kMtu);
    if (status != 0) {
        NOTIFY(app, "\x1b[31mMTU request cmd failed with error code = 0x%08lx\x1b[0m", (unsigned long)status);
    }
    // Intervals in 1.25 ms units, the timeout in 10 ms units. A refusal leaves the peer's parameters.
    status = rsi_ble_conn_params_update(app->remote_dev_address, 8, 8, 0, 2000);
    // The request was for an interval of exactly 10 ms (8 x 1.25 ms), no skipped connection events
    // and a supervision timeout of 20 s (2000 x 10 ms).
    if (status != 0) {
        NOTIFY(app, "\x1b[31mFailed to update connection parameters, error code : 0x%08lx\x1b[0m",
               (unsigned long)status);
    }
}

void on_disconnected(BLEUsartEchoApp* app, Link* link) {
    // Nothing is asked again of a peer that has gone.
    *link = {};
    NOTIFY(app, "Disconnected, str_remote_address : %s", (const char*)app->str_remote_address);
    // While this is 1 the advertising report callback ignores every report, so clearing it lets
    // the search by name start over.
    app->device_found = 0;
    app->conn_params_updated = 0;
    // Advertising ends when a peer connects, so it has to be started again before the next one can
    // find the device.
    start_advertising(app);
}

// The two requests are made one after the other, not together. A peer with both features (first
// byte 0x20, second 0x01) is asked for the data length here, and on_data_length asks for the PHY
// later. A peer with 2M only is asked for the PHY straight away, and one with neither is asked for
// nothing.
void on_remote_features(BLEUsartEchoApp* app, Link* link) {
    const uint8_t* features = app->remote_dev_feature.remote_features;
    NOTIFY(app, "Feature received is 0x%x", features[0]);
    if (features[0] & kFeatureDataLength) {
        request_data_length(app, link);
    } else if (features[1] & kFeature2MPhy) {
        request_phy(app, link);
    }
}

void on_data_length(BLEUsartEchoApp* app, Link* link) {
    const rsi_ble_event_data_length_update_t& d = app->data_length_update;
    NOTIFY(app, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d", d.MaxTxOctets,
           d.MaxTxTime, d.MaxRxOctets, d.MaxRxTime);
    if (!peer_has_2m(app)) return;
    // Puts a pause between the data-length change and the PHY request. The worker handles no other
    // event during these ticks; flags raised meanwhile are picked up by its next wait.
    tovi_delay_tick(500);
    // The stop may have come during the pause, so exit is tested again before a new request goes
    // out.
    if (!app->frame.exit) request_phy(app, link);
}

void on_mtu(BLEUsartEchoApp* app) {
    NOTIFY(app, "MTU size received from remote device(%s) is %u", (const char*)app->str_remote_address,
           (unsigned)app->app_ble_mtu_event.mtu_size);
    // The mode 1 and the count 25 are written out again in the success message below, so a change
    // here needs the same change there.
    const int32_t status = rsi_ble_set_wo_resp_notify_buf_info(app->remote_dev_address, 1, 25);
    if (status != 0) {
        NOTIFY(app, "\x1b[31mFailed to set the buffer configuration mode, error: 0x%08lx\x1b[0m",
               (unsigned long)status);
    } else {
        NOTIFY(app,
               "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d", 1,
               25);
    }
}

void on_write(BLEUsartEchoApp* app) {
    // The callback may overwrite the record's copy with the next write while this one is handled.
    rsi_ble_event_write_t write;
    memcpy(&write, &app->app_ble_write_event, sizeof(write));
    NOTIFY(app, "Received packet type = %u", (unsigned)write.pkt_type);
    // The handle arrives low byte first: bytes 0x0C, 0x00 give 0x000C.
    const uint16_t handle = (uint16_t)(write.handle[0] | write.handle[1] << 8);
    // A write to another attribute, such as the configuration descriptor of the notifying value,
    // is answered but not echoed.
    if (handle != app->ble_att1_val_hndl) {
        rsi_ble_gatt_write_response(app->remote_dev_address, 0);
        return;
    }
    char text[BLE_USART_ECHO_MAX_DATA + 1];
    ble_usart_echo_app_printable(&write, text);
    NOTIFY(app, "Received data: %s", text);
    // The response goes out before the echo, so the peer's write is complete when the notification
    // follows.
    rsi_ble_gatt_write_response(app->remote_dev_address, 0);
    // The same limit as in ble_usart_echo_app_printable, so the text shown and the echo cover the
    // same bytes. The echo sends the bytes as received; the '?' replacements appear on the shell
    // only.
    const uint16_t length = write.length < BLE_USART_ECHO_MAX_DATA ? write.length : BLE_USART_ECHO_MAX_DATA;
    rsi_ble_notify_value(app->remote_dev_address, app->ble_att2_val_hndl, length, write.att_value);
}

// Boot to the first advertising; false when a step failed that the echo cannot do without (reported).
bool set_up(void* context) {
    BLEUsartEchoApp* app = (BLEUsartEchoApp*)context;
    sl_wifi_firmware_version_t version = {};
    ble_app_frame_read_version(&app->frame, &version,
                               "\x1b[31mFirmware version Failed, Error Code : 0x0x%08lx\x1b[0m");
    static uint8_t local_address[RSI_DEV_ADDR_LEN];
    int32_t result = rsi_bt_get_local_device_address(local_address);
    if (result != 0) {
        NOTIFY(app, "\x1b[31mGet local device address failed = 0x%08lx\x1b[0m", (unsigned long)result);
        return false;
    }
    uint8_t text[RSI_DEV_ATTR_LEN] = {};
    rsi_6byte_dev_address_to_ascii(text, local_address);
    NOTIFY(app, "Local device address %s", (const char*)text);

    // Registered before advertising starts, so that the events of the very first connection
    // already find their handlers. The plain and the enhanced connection event are both
    // registered, and both raise the same flag.
    rsi_ble_gap_register_callbacks(
        ble_usart_echo_app_on_adv_report_event, ble_usart_echo_app_on_connect_event,
        ble_usart_echo_app_on_disconnect_event, nullptr, ble_usart_echo_app_phy_update_complete_event,
        ble_usart_echo_app_data_length_change_event, ble_usart_echo_app_on_enhance_conn_status_event, nullptr,
        ble_usart_echo_app_on_conn_update_complete_event, nullptr);
    rsi_ble_gap_extended_register_callbacks(ble_usart_echo_app_simple_peripheral_on_remote_features_event,
                                            ble_usart_echo_app_more_data_req_event);
    rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    ble_usart_echo_app_on_gatt_write_event, nullptr, nullptr, nullptr,
                                    ble_usart_echo_app_on_mtu_event, nullptr, nullptr);

    // Stores the two value handles that on_write compares with and notifies on, so it has to
    // succeed before a peer may connect.
    result = ble_usart_echo_app_add_simple_chat_serv(app);
    if (result != 0) {
        // Without the service no write can be echoed, and its handles mean nothing.
        NOTIFY(app, "\x1b[31mFailed to add the echo service, error code : 0x%08lx\x1b[0m",
               (unsigned long)result);
        return false;
    }
    result = rsi_bt_set_local_name((const uint8_t*)kLocalName);
    if (result != 0) {
        NOTIFY(app, "\x1b[31mFailed to set local name, error code : 0x%08lx\x1b[0m", (unsigned long)result);
        return false;
    }
    uint8_t adv[BLE_USART_ECHO_ADV_DATA_LEN];
    ble_usart_echo_app_prepare_adv_data(adv);
    rsi_ble_set_advertise_data(adv, sizeof(adv));
    start_advertising(app);
    return true;
}

// Flags that gather during one wait are handled in the fixed order below, not in the order the
// events arrived. Link lives on this stack, so it needs no lock.
void worker_loop(void* context) {
    BLEUsartEchoApp* app = (BLEUsartEchoApp*)context;
    Link link = {};
    while (!app->frame.exit) {
        // Sleeps until an event, or until the earliest pending repeat; with none pending only a
        // flag ends the wait, which is why stopping needs a flag besides exit.
        uint32_t flags = tovi_thread_flags_wait(BLE_USART_ECHO_FLAG_MASK, ToviFlagWaitAny, next_wait(link));
        // An error result is a code, not a set of flags, and its bits must not be taken for
        // events.
        if (flags & ToviFlagError) flags = 0;  // a repeat is due
        if (flags & BLE_USART_ECHO_FLAG_CONNECTED) on_connected(app, &link);
        if (flags & BLE_USART_ECHO_FLAG_DISCONNECTED) on_disconnected(app, &link);
        if (flags & BLE_USART_ECHO_FLAG_REMOTE_FEATURES) on_remote_features(app, &link);
        if (flags & BLE_USART_ECHO_FLAG_DATA_LENGTH) on_data_length(app, &link);
        if (flags & BLE_USART_ECHO_FLAG_PHY_UPDATE) {
            NOTIFY(app, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", app->app_phy_update_complete.TxPhy,
                   app->app_phy_update_complete.RxPhy);
        }
        if (flags & BLE_USART_ECHO_FLAG_CONN_UPDATE) {
            const rsi_ble_event_conn_update_t& u = app->event_conn_update_complete;
            NOTIFY(app,
                   "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
                   "Supervision "
                   "Timeout = %d",
                   u.conn_interval, u.conn_latency, u.timeout);
        }
        if (flags & BLE_USART_ECHO_FLAG_MTU) on_mtu(app);
        if (flags & BLE_USART_ECHO_FLAG_WRITE) on_write(app);
        // Placed before the repeats, so a stopping worker still handles the events it woke with
        // but asks nothing again.
        if (flags & BLE_USART_ECHO_FLAG_STOP) break;
        // Read after the handlers, since on_data_length alone may have taken 500 ticks.
        const uint32_t now = tovi_get_tick();
        if (is_due(link.data_length, now)) {
            // Must be cleared before the request: a new refusal sets it again through schedule,
            // and clearing it afterwards would lose that repeat. Left set, it would make next_wait
            // return 0 round after round.
            link.data_length.pending = false;
            request_data_length(app, &link);
        }
        if (is_due(link.phy, now)) {
            link.phy.pending = false;
            request_phy(app, &link);
        }
    }
}

// Filled by position, so the order of the entries matters. The last entry has to be the flag on
// which worker_loop leaves its loop.
const BleAppAdvertiser kAdvertiser = {TAG,
                                      "BLEUssartEchoAppWorker",
                                      &ble_usart_echo_configuration,
                                      "\x1b[31mWi-Fi Initialization Failed, Error Code : 0x0x%08lx\x1b[0m",
                                      "Wireless Initialization Success",
                                      set_up,
                                      worker_loop,
                                      BLE_USART_ECHO_FLAG_STOP};
const ShellAppDescriptor kBleUsartEchoApp =
    ble_app_frame_advertiser_app<BLEUsartEchoApp, ble_usart_echo_app_instance, kAdvertiser>(
        "ble_usart", ble_usart_echo_motd);

}  // namespace

void ble_usart_echo_app_prepare_adv_data(uint8_t data[BLE_USART_ECHO_ADV_DATA_LEN]) {
    // Two advertising structures, each a length, a type and its data. The first holds the flags:
    // 0x06 means general discoverable and no classic Bluetooth. The second is the complete local
    // name, with length 0x0F for the type byte and 14 characters. Together that is 5 + 14 = 19
    // bytes.
    const uint8_t head[] = {0x02, 0x01, 0x06, 0x0F, 0x09};
    static_assert(sizeof(head) + sizeof(kLocalName) - 1 == BLE_USART_ECHO_ADV_DATA_LEN, "advertising layout");
    memcpy(data, head, sizeof(head));
    // The terminating zero is left out, as the length byte already marks the end of the name.
    memcpy(data + sizeof(head), kLocalName, sizeof(kLocalName) - 1);
}

// Converts a UUID from written order to the layout of uuid128_t. The first three fields are read
// high byte first, so the service UUID gives data1 0x6E400001, data2 0xB5A3 and data3 0xF393.
void ble_usart_echo_app_prepare_128bit_uuid(const uint8_t b[16], uuid_t* uuid) {
    tovi_check(b);
    tovi_check(uuid);
    memset(uuid, 0, sizeof(*uuid));
    uuid->size = 16;
    uuid128_t& v = uuid->val.val128;
    v.data1 = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    v.data2 = (uint16_t)(b[4] << 8 | b[5]);
    v.data3 = (uint16_t)(b[6] << 8 | b[7]);
    // The last eight bytes are swapped within the first two pairs and reversed within the final
    // four: E0 A9 E5 0E 24 DC CA 9E becomes A9 E0 0E E5 9E CA DC 24. A UUID copied in straight
    // would not match the one the peer looks for.
    const uint8_t data4[8] = {b[9], b[8], b[11], b[10], b[15], b[14], b[13], b[12]};
    memcpy(v.data4, data4, sizeof(data4));
}

// Adds the declaration (type 0x2803) that tells a client the properties, value handle and UUID of
// a characteristic. The value attribute itself must then be added at att_val_handle, which
// ble_usart_echo_app_add_char_val_att does.
int32_t ble_usart_echo_app_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t val_prop,
                                             uint16_t att_val_handle, uuid_t att_val_uuid) {
    rsi_ble_req_add_att_t request = {};
    request.serv_handler = serv_handler;
    request.handle = handle;
    request.att_uuid = uuid16(0x2803);
    request.property = 0x02;  // the declaration is read only
    request.data[0] = val_prop;
    request.data[1] = 0;
    rsi_uint16_to_2bytes(&request.data[2], att_val_handle);
    // Four bytes come before the UUID: the properties, a zero and the value handle. The length is
    // therefore 4 + 2 = 6 for a short UUID and 4 + 16 = 20 for a long one; any size other than 2
    // is treated as long.
    if (att_val_uuid.size == 2) {
        rsi_uint16_to_2bytes(&request.data[4], att_val_uuid.val.val16);
        request.data_len = 6;
    } else {
        memcpy(&request.data[4], &att_val_uuid.val.val128, sizeof(att_val_uuid.val.val128));
        request.data_len = 20;
    }
    return rsi_ble_add_attribute(&request);
}

int32_t ble_usart_echo_app_add_char_val_att(void* serv_handler, uint16_t handle, uuid_t att_type_uuid,
                                            uint8_t val_prop, const uint8_t* data, uint8_t data_len,
                                            uint8_t config_bitmap) {
    rsi_ble_req_add_att_t request = {};
    request.serv_handler = serv_handler;
    request.handle = handle;
    request.config_bitmap = config_bitmap;
    request.att_uuid = att_type_uuid;
    request.property = val_prop;
    // Limits the copy to the request's data array. With null data the length is kept and the value
    // starts as zeros.
    request.data_len = data_len < RSI_BLE_MAX_ATT_DATA ? data_len : RSI_BLE_MAX_ATT_DATA;
    if (data) memcpy(request.data, data, request.data_len);
    int32_t status = rsi_ble_add_attribute(&request);
    // 0x30 joins the notify bit 0x10 and the indicate bit 0x20. Properties 0x0A give 0 and end
    // here, while 0x12 gives 0x10 and goes on to the descriptor.
    if (status != 0 || !(val_prop & 0x30)) return status;
    // A value that notifies or indicates gets its client characteristic configuration next.
    rsi_ble_req_add_att_t cccd = {};
    cccd.serv_handler = serv_handler;
    // The descriptor takes the handle right after the value, so the caller must keep that one
    // free.
    cccd.handle = (uint16_t)(handle + 1);
    cccd.config_bitmap = config_bitmap;
    cccd.att_uuid = uuid16(0x2902);
    cccd.property = 0x0A;  // read, write
    // The two bytes are zero from the initialisation, which means notifications are off until the
    // client turns them on.
    cccd.data_len = 2;
    return rsi_ble_add_attribute(&cccd);
}

// Lays the attributes out from the start handle s: first declaration s+1 and value s+2, second
// declaration s+3, value s+4 and descriptor s+5. With s = 10 the values are at 12 and 14 and the
// descriptor at 15. The first failing step returns its status at once, and a value handle is
// stored only after its attribute was added.
int32_t ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* app) {
    uuid_t service = {};
    ble_usart_echo_app_prepare_128bit_uuid(kServiceUuid, &service);
    rsi_ble_resp_add_serv_t answer = {};
    int32_t status = rsi_ble_add_service(service, &answer);
    if (status != 0) return status;
    const uint16_t s = answer.start_handle;
    uint8_t initial[BLE_USART_ECHO_MAX_DATA] = {};
    // Copied without its terminating zero; the rest of the buffer is zero, and both values are
    // created with the full buffer length.
    memcpy(initial, kInitialValue, sizeof(kInitialValue) - 1);

    uuid_t rx = {};
    ble_usart_echo_app_prepare_128bit_uuid(kRxUuid, &rx);
    // 0x0A is read (0x02) plus write (0x08).
    status = ble_usart_echo_app_add_char_serv_att(answer.serv_handler, (uint16_t)(s + 1), 0x0A,
                                                  (uint16_t)(s + 2), rx);
    if (status != 0) return status;
    status = ble_usart_echo_app_add_char_val_att(answer.serv_handler, (uint16_t)(s + 2), rx, 0x0A, initial,
                                                 sizeof(initial), 1);
    if (status != 0) return status;
    app->ble_att1_val_hndl = (uint16_t)(s + 2);

    uuid_t tx = {};
    ble_usart_echo_app_prepare_128bit_uuid(kTxUuid, &tx);
    // 0x12 is read (0x02) plus notify (0x10); the notify bit makes the value step below add the
    // descriptor too.
    status = ble_usart_echo_app_add_char_serv_att(answer.serv_handler, (uint16_t)(s + 3), 0x12,
                                                  (uint16_t)(s + 4), tx);
    if (status != 0) return status;
    status = ble_usart_echo_app_add_char_val_att(answer.serv_handler, (uint16_t)(s + 4), tx, 0x12, initial,
                                                 sizeof(initial), 0);
    if (status != 0) return status;
    app->ble_att2_val_hndl = (uint16_t)(s + 4);
    return 0;
}

// The buffer out needs BLE_USART_ECHO_MAX_DATA + 1 bytes, the last for the terminator. Bytes
// outside 0x20 to 0x7E become '?', so a peer cannot send control sequences to the terminal: 'H',
// 'i', 0x0D gives "Hi?". A write of length 0 gives an empty string.
void ble_usart_echo_app_printable(const rsi_ble_event_write_t* write, char* out) {
    const size_t length = write->length < BLE_USART_ECHO_MAX_DATA ? write->length : BLE_USART_ECHO_MAX_DATA;
    for (size_t i = 0; i < length; i++) {
        const uint8_t c = write->att_value[i];
        out[i] = c >= 0x20 && c <= 0x7E ? (char)c : '?';
    }
    out[length] = '\0';
}

void ble_usart_echo_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kBleUsartEchoApp, pipe);
}

void ble_usart_echo_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to BLE USART shell! |\r");
    printf("This application emulates an BLE USART named \"%s\" with the ability to connect to it.\r\n",
           kLocalName);
}

void ble_usart_echo_app_on_adv_report_event(rsi_ble_event_adv_report_t* report) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    // Once the wanted name has been found, later reports are ignored, so the stored name and
    // addresses stay those of the match until on_disconnected clears device_found.
    if (!app || !report || app->device_found == 1) return;
    // Clears what a longer name from an earlier report left behind, which would otherwise spoil
    // the comparison below.
    memset(app->remote_name, 0, sizeof(app->remote_name));
    const uint8_t length =
        report->adv_data_len < RSI_BLE_MAX_ADV_DATA ? report->adv_data_len : RSI_BLE_MAX_ADV_DATA;
    BT_LE_ADPacketExtract(app->remote_name, report->adv_data, length);
    app->remote_addr_type = report->dev_addr_type;
    rsi_6byte_dev_address_to_ascii(app->remote_dev_str_addr, report->dev_addr);
    memcpy(app->remote_dev_bd_addr, report->dev_addr, RSI_DEV_ADDR_LEN);
    // The whole name must match, including upper and lower case.
    if (strcmp((const char*)app->remote_name, kWantedPeer) == 0) {
        app->device_found = 1;
        ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_DEVICE_FOUND);
    }
}

void ble_usart_echo_app_on_connect_event(rsi_ble_event_conn_status_t* conn) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !conn) return;
    // Kept in binary for the requests to the peer and as text for the messages.
    memcpy(app->remote_dev_address, conn->dev_addr, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, conn->dev_addr);
    // Raised last, here as in the other callbacks that store an event, so the worker finds the
    // record already filled when it wakes.
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_CONNECTED);
}

// Does the same as the plain connection event, so the worker has one path for both.
void ble_usart_echo_app_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* conn) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !conn) return;
    memcpy(app->remote_dev_address, conn->dev_addr, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, conn->dev_addr);
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_CONNECTED);
}

void ble_usart_echo_app_on_disconnect_event(rsi_ble_event_disconnect_t* disconn, uint16_t reason) {
    (void)reason;
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !disconn) return;
    // Stored before the flag, since on_disconnected prints the address from the record.
    memcpy(app->remote_dev_address, disconn->dev_addr, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, disconn->dev_addr);
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_DISCONNECTED);
}

void ble_usart_echo_app_phy_update_complete_event(rsi_ble_event_phy_update_t* phy) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !phy) return;
    memcpy(&app->app_phy_update_complete, phy, sizeof(*phy));
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_PHY_UPDATE);
}

void ble_usart_echo_app_data_length_change_event(rsi_ble_event_data_length_update_t* data_length) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !data_length) return;
    memcpy(&app->data_length_update, data_length, sizeof(*data_length));
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_DATA_LENGTH);
}

void ble_usart_echo_app_on_conn_update_complete_event(rsi_ble_event_conn_update_t* update, uint16_t status) {
    (void)status;
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !update) return;
    memcpy(&app->event_conn_update_complete, update, sizeof(*update));
    // Refreshes only the binary address; the text form keeps its earlier value.
    memcpy(app->remote_dev_address, update->dev_addr, RSI_DEV_ADDR_LEN);
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_CONN_UPDATE);
}

void ble_usart_echo_app_simple_peripheral_on_remote_features_event(
    rsi_ble_event_remote_features_t* features) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !features) return;
    // Both on_remote_features and, later, peer_has_2m read this copy.
    memcpy(&app->remote_dev_feature, features, sizeof(*features));
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_REMOTE_FEATURES);
}

void ble_usart_echo_app_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t* buffers) {
    (void)buffers;
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (app) ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_MORE_DATA);
}

void ble_usart_echo_app_on_gatt_write_event(uint16_t event_id, rsi_ble_event_write_t* write) {
    (void)event_id;
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !write) return;
    // The whole event is copied because the worker handles it after this callback has returned.
    memcpy(&app->app_ble_write_event, write, sizeof(*write));
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_WRITE);
}

void ble_usart_echo_app_on_mtu_event(rsi_ble_event_mtu_t* mtu) {
    BLEUsartEchoApp* app = ble_usart_echo_app_instance;
    if (!app || !mtu) return;
    memcpy(&app->app_ble_mtu_event, mtu, sizeof(*mtu));
    // Brought up to date here because on_mtu names the peer in its message.
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, mtu->dev_addr);
    ble_app_frame_wake(&app->frame, BLE_USART_ECHO_FLAG_MTU);
}
