// The worker of the BLE peripheral, one record and its thread "BleWorker". On the service's thread
// ("BleSrv"): the record's creation, the radio set-up (the processor held for BLE, local name,
// advertising data, the GAP appearance value), start, stop and the value push to a subscribed peer.
// On the kit's event thread: the event callbacks, which copy the event and raise a flag. On the
// worker's thread: what the flags call for, the bounded retries of the data-length and PHY requests
// and the hand-over of a central's writes to the service. The record's functions are these; the
// service reaches the worker through ble_worker_i.h only.
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/thread.h>

#include "ble_gatt_i.h"
#include "ble_worker_i.h"
#include "rsi_bt_common.h"
#include <tovi_hal/tovi_hal_nwp.h>

#define TAG "BleWorker"

// The Bluetooth company identifier in the advertising data (a build setting; 0xFFFF is the value
// reserved for tests).
#ifndef BLE_ADVERTISE_COMPANY_ID
#define BLE_ADVERTISE_COMPANY_ID 0xFFFFu
#endif

#define BLE_WORKER_STACK_SIZE 2048u
// At most four writes wait between two drains by the worker's thread; a fifth is dropped in the
// event callback.
#define BLE_WORKER_WRITE_QUEUE 4u
#define BLE_APPEARANCE_SEARCH_LAST_HANDLE 30u
// Ticks the worker's thread waits for room in the service's queue. The event callback, by
// contrast, puts with a wait of 0.
#define BLE_WRITE_HANDOVER_TIMEOUT 100u

// Each length byte counts the type byte and the value, not itself: "Harnelo" has 7 characters, 8
// with the NUL, 9 with the type. A name of another length needs a new length byte. The 16-bit
// values lie in memory low byte first, as advertising data requires, so 0x308A goes out as 8A 30.
const BleAdvertiseConfig advertise_config = {
    {2, 0x01}, 0x06,                      // flags: LE general discoverable, BR/EDR not supported
    {3, 0x19}, 0x0880,                    // appearance
    {9, 0x09}, "Harnelo",                 // complete local name, with its NUL
    {3, 0xFF}, BLE_ADVERTISE_COMPANY_ID,  // manufacturer specific data
    {3, 0x02}, 0x308A,                    // incomplete list of 16-bit service UUIDs
};
// The length bytes add up to 2 + 3 + 9 + 3 + 3 = 20, and the five length bytes themselves make 25.
// Padding between the members would break the packet and is caught here. Legacy advertising data
// has room for 31 bytes.
static_assert(sizeof(BleAdvertiseConfig) == 25, "advertising data");

// The kit's event callbacks carry no context: they find the one worker here.
static BleWorker* ble_worker_instance;

// NULL until ble_worker_alloc has run. The callbacks use the result unchecked, which holds because
// they are registered only during the radio set-up, and that asserts the instance first.
static BleWorker* ble_worker_get(void) {
    return ble_worker_instance;
}

// ---- Event callbacks (the kit's event thread) ----

static void raise_flags(BleWorker* worker, uint32_t flags) {
    // While the thread is stopped, events still update the record but raise no flag, as nobody
    // would take it.
    if (worker->thread_active) tovi_thread_flags_set(tovi_thread_get_id(worker->thread), flags);
}

// Keeps the address that later requests and value pushes are sent to, and its text form for the
// logs.
static void take_peer(BleWorker* worker, const uint8_t* address) {
    memcpy(worker->remote_dev_address, address, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(worker->str_remote_address, worker->remote_dev_address);
}

static void ble_worker_on_adv_report_event(rsi_ble_event_adv_report_t* report) {
    BleWorker* worker = ble_worker_get();
    // After a match, further reports are skipped until on_disconnected clears device_found.
    if (worker->device_found == 1) return;
    memset(worker->remote_name, 0, sizeof(worker->remote_name));
    // The reported length is cut to the size of the kit's data buffer, so the name search does not
    // run past it.
    uint8_t length =
        report->adv_data_len < RSI_BLE_MAX_ADV_DATA ? report->adv_data_len : RSI_BLE_MAX_ADV_DATA;
    BT_LE_ADPacketExtract(worker->remote_name, report->adv_data, length);
    worker->remote_addr_type = report->dev_addr_type;
    memcpy(worker->remote_dev_bd_addr, report->dev_addr, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(worker->remote_dev_str_addr, worker->remote_dev_bd_addr);
    if (strcmp((const char*)worker->remote_name, "Note10") == 0) {
        worker->device_found = 1;
        raise_flags(worker, BleWorkerFlagAdvReport);
    }
}

static void ble_worker_on_connect_event(rsi_ble_event_conn_status_t* conn) {
    BleWorker* worker = ble_worker_get();
    take_peer(worker, conn->dev_addr);
    worker->connected = true;
    raise_flags(worker, BleWorkerFlagConnected);
}

// Does the same as the plain connect event, so whichever of the two the host raises, the worker's
// thread sees one and the same flag.
static void ble_worker_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* conn) {
    BleWorker* worker = ble_worker_get();
    take_peer(worker, conn->dev_addr);
    worker->connected = true;
    raise_flags(worker, BleWorkerFlagConnected);
}

static void ble_worker_on_disconnect_event(rsi_ble_event_disconnect_t* disconn, uint16_t reason) {
    (void)reason;
    BleWorker* worker = ble_worker_get();
    take_peer(worker, disconn->dev_addr);
    // Cleared here and not on the worker's thread, so value pushes and due retries stop at once,
    // even before the flag is handled.
    worker->connected = false;
    ble_gatt_end_subscriptions();
    raise_flags(worker, BleWorkerFlagDisconnected);
}

static void ble_worker_phy_update_complete_event(rsi_ble_event_phy_update_t* phy) {
    BleWorker* worker = ble_worker_get();
    // Only the latest event is kept: a second one before the worker wakes overwrites the first.
    // That is enough for a state that is merely logged, but not for writes, which go through a
    // queue.
    worker->app_phy_update_complete = *phy;
    raise_flags(worker, BleWorkerFlagPhyUpdate);
}

static void ble_worker_on_conn_update_complete_event(rsi_ble_event_conn_update_t* update, uint16_t status) {
    (void)status;
    BleWorker* worker = ble_worker_get();
    worker->event_conn_update_complete = *update;
    memcpy(worker->remote_dev_address, update->dev_addr, RSI_DEV_ADDR_LEN);
    raise_flags(worker, BleWorkerFlagConnUpdate);
}

static void ble_worker_data_length_change_event(rsi_ble_event_data_length_update_t* data_length) {
    BleWorker* worker = ble_worker_get();
    worker->data_length_update = *data_length;
    raise_flags(worker, BleWorkerFlagDataLength);
}

static void ble_worker_simple_peripheral_on_remote_features_event(rsi_ble_event_remote_features_t* features) {
    BleWorker* worker = ble_worker_get();
    worker->remote_dev_feature = *features;
    raise_flags(worker, BleWorkerFlagRemoteFeatures);
}

static void ble_worker_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t* buffers) {
    (void)buffers;
    BleWorker* worker = ble_worker_get();
    raise_flags(worker, BleWorkerFlagMoreData);
}

static void ble_worker_on_gatt_write_event(uint16_t event_id, rsi_ble_event_write_t* write) {
    (void)event_id;
    BleWorker* worker = ble_worker_get();
    // This copy holds just the last write. The worker's thread reads the queue, where several
    // writes can wait in order.
    worker->app_ble_write_event = *write;
    // The callback never waits: a write that finds the queue full is lost, and said so.
    if (tovi_message_queue_put(worker->writes, write, 0) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "Write of handle 0x%04X lost", (unsigned)(write->handle[0] | write->handle[1] << 8));
    }
    // Raised even if the put failed, since a full queue is one the worker has to drain.
    raise_flags(worker, BleWorkerFlagWrite);
}

static void ble_worker_on_mtu_event(rsi_ble_event_mtu_t* mtu) {
    BleWorker* worker = ble_worker_get();
    worker->app_ble_mtu_event = *mtu;
    rsi_6byte_dev_address_to_ascii(worker->str_remote_address, mtu->dev_addr);
    raise_flags(worker, BleWorkerFlagMtu);
}

// The kit tells the events apart by argument position, and NULL marks those the worker does not
// handle. Keep the positions when adding a callback.
static void ble_worker_register_callbacks(void) {
    rsi_ble_gap_register_callbacks(
        ble_worker_on_adv_report_event, ble_worker_on_connect_event, ble_worker_on_disconnect_event, NULL,
        ble_worker_phy_update_complete_event, ble_worker_data_length_change_event,
        ble_worker_on_enhance_conn_status_event, NULL, ble_worker_on_conn_update_complete_event, NULL);
    rsi_ble_gap_extended_register_callbacks(ble_worker_simple_peripheral_on_remote_features_event,
                                            ble_worker_more_data_req_event);
    rsi_ble_gatt_register_callbacks(NULL, NULL, NULL, NULL, NULL, NULL, NULL, ble_worker_on_gatt_write_event,
                                    NULL, NULL, NULL, ble_worker_on_mtu_event, NULL, NULL);
}

// ---- Advertising and the connection's requests ----

static bool tick_reached(uint32_t now, uint32_t at) {
    // The signed difference stays right when the tick counter wraps, for distances below 2^31
    // ticks. With at = 0x10 and now = 0xFFFFFFF0 the difference is -32, so not yet reached; at now
    // = 0x12 it is 2, so reached.
    return (int32_t)(now - at) >= 0;
}

// The only place where the try counters return to 0. A successful request leaves them as they are,
// so the allowance covers a whole connection.
static void cancel_retries(BleWorker* worker) {
    worker->data_length_retry = false;
    worker->data_length_tries = 0;
    worker->phy_retry = false;
    worker->phy_tries = 0;
}

// A failed request tries again after `delay` ticks, at most BLE_WORKER_RETRY_LIMIT times.
static void schedule_retry(bool* pending, uint8_t* tries, uint32_t* at, uint32_t delay, const char* what) {
    // The counter holds the retries already scheduled, and the first request is not among them,
    // hence the + 1 in the log. Were the limit 3, the first three failures would each schedule a
    // retry and the fourth would give up, reporting 4 tries.
    if (*tries >= BLE_WORKER_RETRY_LIMIT) {
        TOVI_LOG_W(TAG, "Giving up %s after %u tries", what, (unsigned)(*tries + 1));
        *pending = false;
        return;
    }
    (*tries)++;
    *pending = true;
    *at = tovi_get_tick() + delay;
}

static bool peer_has_2m_phy(const BleWorker* worker) {
    // Bit 0 of the second byte is bit 8 of the LE feature set, the 2M PHY.
    return worker->remote_dev_feature.remote_features[1] & 0x01;
}

static void request_phy(BleWorker* worker) {
    // The value 2 asks for the 2M PHY, once for sending and once for receiving.
    int32_t status = rsi_ble_setphy(worker->remote_dev_address, 2, 2, 0);
    if (status == 0) return;
    // This error is final for the connection, so it is logged and not retried; other errors may
    // pass and get another try.
    if ((uint32_t)status == RSI_ERROR_BLE_PHY_UPDATE_NOT_SUPPORTED) {
        TOVI_LOG_W(TAG, "Failed to set phy, error code : 0x%08lx", (unsigned long)status);
        return;
    }
    schedule_retry(&worker->phy_retry, &worker->phy_tries, &worker->phy_retry_at, BLE_WORKER_PHY_RETRY_TICKS,
                   "the PHY request");
}

static void request_data_length_or_phy(BleWorker* worker) {
    // Bit 5 of the feature set is the data length extension. Such a peer is asked for the longer
    // packets first, and on_data_length brings up the PHY afterwards. Feature bytes 0x20, 0x01
    // thus lead to both requests in turn, 0x00, 0x01 to the PHY request alone, and 0x00, 0x00 to
    // none.
    if (worker->remote_dev_feature.remote_features[0] & 0x20) {
        // 251 bytes and 17040 microseconds are the largest values Bluetooth allows; the link
        // settles on what both sides support.
        int32_t status = rsi_ble_set_data_len(worker->remote_dev_address, 251, 17040);
        if (status != 0) {
            TOVI_LOG_W(TAG, "Failed to set data length, error code : 0x%08lx", (unsigned long)status);
            schedule_retry(&worker->data_length_retry, &worker->data_length_tries,
                           &worker->data_length_retry_at, BLE_WORKER_DATA_LENGTH_RETRY_TICKS,
                           "the data length request");
        }
    } else if (peer_has_2m_phy(worker)) {
        request_phy(worker);
    }
}

// Runs on "BleSrv" when the worker starts and on the worker's thread after a disconnect. A failure
// is logged and not retried.
static void start_advertising(void) {
    int32_t status = rsi_ble_start_advertising();
    if (status != 0) {
        TOVI_LOG_W(TAG, "Failed to start advertising, error code : 0x%08lx", (unsigned long)status);
    } else {
        TOVI_LOG_I(TAG, "Start advertising...");
    }
}

// A value a central wrote goes back to the service, which forwards it to the main controller; a CCCD
// write turns the characteristic's notifications on or off.
static void handle_write(BleWorker* worker, const rsi_ble_event_write_t* write) {
    TOVI_LOG_I(TAG, "Received packet type = %u", (unsigned)write->pkt_type);
    // The handle arrives low byte first: bytes 0x12, 0x00 give 0x0012.
    uint16_t handle = (uint16_t)(write->handle[0] | write->handle[1] << 8);
    BleServiceObject* service = NULL;
    BleCharacteristicObject* object = ble_gatt_find_cccd(handle);
    if (object) {
        // Bit 0 of the CCCD stands for notifications, bit 1 for indications. A first byte of 0x01
        // or 0x02 turns the pushes on; 0x00 or an empty write turns them off. The write ends here
        // and is not forwarded to the main controller.
        object->notify_enabled = write->length >= 1 && (write->att_value[0] & 0x03);
        return;
    }
    object = ble_gatt_find_value(handle, &service);
    // Drops writes to handles outside the registered services as well as empty ones. The upper
    // bound keeps the copy below inside att_value.
    if (!object || write->length == 0 || write->length > sizeof(write->att_value)) return;
    // Static, so it takes nothing from the thread's 2048-byte stack. One buffer is enough because
    // only the worker's thread comes here.
    static BleCentralWrite handed;
    handed.service_index = (uint8_t)service->desc->index;
    handed.char_index = (uint8_t)object->descriptor->intercom_index;
    handed.length = write->length;
    memcpy(handed.value, write->att_value, write->length);
    if (tovi_message_queue_put(worker->central_writes, &handed, BLE_WRITE_HANDOVER_TIMEOUT) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "Write of %u bytes not forwarded", (unsigned)write->length);
    }
}

// ---- The thread "BleWorker" ----

static void on_connected(BleWorker* worker) {
    TOVI_LOG_I(TAG, "Connected, str_remote_address : %s", (const char*)worker->str_remote_address);
    // A new connection starts without retries left over from the last one and with the full
    // allowance.
    cancel_retries(worker);
    int32_t status = rsi_ble_mtu_exchange_event(worker->remote_dev_address, 200);
    if (status != 0) {
        TOVI_LOG_W(TAG, "MTU request cmd failed with error code = 0x%08lx", (unsigned long)status);
    }
    if (worker->conn_params_updated == 0) {
        // The interval counts in units of 1.25 ms and the timeout in units of 10 ms: 8 is 10 ms as
        // both minimum and maximum, 0 lets the peripheral skip no connection event, and 2000 is 20
        // s.
        status = rsi_ble_conn_params_update(worker->remote_dev_address, 8, 8, 0, 2000);
        if (status != 0) {
            TOVI_LOG_W(TAG, "Failed to update connection parameters, error code : 0x%08lx",
                       (unsigned long)status);
        }
    }
}

static void on_disconnected(BleWorker* worker) {
    TOVI_LOG_I(TAG, "Disconnected, str_remote_address : %s", (const char*)worker->str_remote_address);
    worker->device_found = 0;
    worker->conn_params_updated = 0;
    cancel_retries(worker);
    // Advertising ends when a central connects, so without this call the device could not be found
    // again after the first connection.
    start_advertising();
}

static void on_data_length(BleWorker* worker) {
    const rsi_ble_event_data_length_update_t* d = &worker->data_length_update;
    TOVI_LOG_I(TAG, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
               d->MaxTxOctets, d->MaxTxTime, d->MaxRxOctets, d->MaxRxTime);
    // The event shows that the data length is settled, so a retry still waiting is dropped.
    worker->data_length_retry = false;
    if (peer_has_2m_phy(worker)) {
        // The retry slot doubles as a delay here: the first PHY request goes out from
        // run_due_retries after BLE_WORKER_PHY_RETRY_TICKS. It does not count as a retry, as
        // phy_tries stays untouched.
        worker->phy_retry = true;
        worker->phy_retry_at = tovi_get_tick() + BLE_WORKER_PHY_RETRY_TICKS;
    }
}

static void on_conn_update(const BleWorker* worker) {
    const rsi_ble_event_conn_update_t* u = &worker->event_conn_update_complete;
    TOVI_LOG_I(TAG,
               "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
               "Supervision Timeout = %d",
               u->conn_interval, u->conn_latency, u->timeout);
}

static void on_mtu(BleWorker* worker) {
    TOVI_LOG_I(TAG, "MTU size received from remote device(%s) is %u", (const char*)worker->str_remote_address,
               (unsigned)worker->app_ble_mtu_event.mtu_size);
    // The log below repeats 1 and 25 as literals, so change them together.
    int32_t status = rsi_ble_set_wo_resp_notify_buf_info(worker->remote_dev_address, 1, 25);
    if (status == 0) {
        TOVI_LOG_I(TAG,
                   "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff "
                   "count =%d",
                   1, 25);
    } else {
        TOVI_LOG_W(TAG, "Failed to set the buffer configuration mode, error: 0x%08lx", (unsigned long)status);
    }
}

// Tries that came due; only while the peer is still there.
static void run_due_retries(BleWorker* worker) {
    uint32_t now = tovi_get_tick();
    if (worker->data_length_retry && tick_reached(now, worker->data_length_retry_at)) {
        // Cleared before the request, because a failing request sets it again through
        // schedule_retry. Clearing it afterwards would wipe out the new try.
        worker->data_length_retry = false;
        if (worker->connected) request_data_length_or_phy(worker);
    }
    if (worker->phy_retry && tick_reached(now, worker->phy_retry_at)) {
        worker->phy_retry = false;
        if (worker->connected) request_phy(worker);
    }
}

// Gives the thread's sleep time, the shorter of the two waits. With the data length due in 300
// ticks and the PHY in 120 it returns 120; a try already due gives 0, so the thread does not
// sleep. The comparisons rely on ToviWaitForever being larger than any real wait.
static uint32_t next_wait(const BleWorker* worker) {
    uint32_t now = tovi_get_tick();
    uint32_t wait = ToviWaitForever;
    if (worker->data_length_retry) {
        uint32_t left =
            tick_reached(now, worker->data_length_retry_at) ? 0 : worker->data_length_retry_at - now;
        if (left < wait) wait = left;
    }
    if (worker->phy_retry) {
        uint32_t left = tick_reached(now, worker->phy_retry_at) ? 0 : worker->phy_retry_at - now;
        if (left < wait) wait = left;
    }
    return wait;
}

// The flags of one wake-up, in their order. The advertising report and more-data flags are taken
// and ignored.
static void handle_flags(BleWorker* worker, uint32_t flags) {
    // Connected has to come before the remote features: on_connected cancels the retries, and in
    // the reverse order it would erase one that the feature step had just scheduled.
    if (flags & BleWorkerFlagConnected) on_connected(worker);
    if (flags & BleWorkerFlagDisconnected) on_disconnected(worker);
    if (flags & BleWorkerFlagRemoteFeatures) {
        TOVI_LOG_I(TAG, "Feature received is 0x%x", worker->remote_dev_feature.remote_features[0]);
        request_data_length_or_phy(worker);
    }
    if (flags & BleWorkerFlagDataLength) on_data_length(worker);
    if (flags & BleWorkerFlagPhyUpdate) {
        TOVI_LOG_I(TAG, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", worker->app_phy_update_complete.TxPhy,
                   worker->app_phy_update_complete.RxPhy);
    }
    if (flags & BleWorkerFlagConnUpdate) on_conn_update(worker);
    if (flags & BleWorkerFlagMtu) on_mtu(worker);
    if (flags & BleWorkerFlagWrite) {
        static rsi_ble_event_write_t write;
        // A flag does not count, so one wake-up may stand for several writes. The loop therefore
        // takes them until the queue is empty, without waiting.
        while (tovi_message_queue_get(worker->writes, &write, 0) == ToviStatusOk)
            handle_write(worker, &write);
    }
}

static int32_t ble_worker_thread_callback(void* context) {
    BleWorker* worker = (BleWorker*)context;
    TOVI_LOG_D(TAG, "Worker Thread Start");
    for (;;) {
        uint32_t flags = tovi_thread_flags_wait(BleWorkerFlagAll, ToviFlagWaitAny, next_wait(worker));
        // A timeout is reported as an error value, whose bits must not be read as worker flags. It
        // is the normal way to wake for a retry, so the loop carries on with no flags.
        if (flags & ToviFlagError) flags = 0;
        handle_flags(worker, flags);
        run_due_retries(worker);
        // Checked last, so writes taken in the same wake-up are still handed over before the
        // thread ends. It clears thread_active itself, after which the callbacks raise no more
        // flags.
        if (flags & BleWorkerFlagExit) {
            rsi_ble_stop_advertising();
            cancel_retries(worker);
            worker->thread_active = false;
            return 0;
        }
    }
}

// ---- Creation and the radio set-up (on "BleSrv") ----

void ble_worker_alloc(ToviMessageQueue* central_writes) {
    tovi_assert(central_writes);
    // Meant to run once: a second worker would take the callbacks away from the first.
    tovi_assert(!ble_worker_instance);
    BleWorker* worker = new BleWorker();
    worker->thread =
        tovi_thread_alloc_ex("BleWorker", BLE_WORKER_STACK_SIZE, ble_worker_thread_callback, worker);
    worker->writes = tovi_message_queue_alloc(BLE_WORKER_WRITE_QUEUE, sizeof(rsi_ble_event_write_t));
    worker->central_writes = central_writes;
    // Set last, when the record is complete. The thread exists from here on but does not run until
    // ble_worker_start.
    ble_worker_instance = worker;
}

// Each failed step returns false and leaves the worker not ready, so the next GetStatus goes
// through the whole sequence again.
static bool ble_hw_config(void) {
    uint32_t status = tovi_hal_nwp_hold(ToviHalNwpUserBle);
    // Counts as success: the processor is already up, and the BLE set-up can continue on it.
    if (status == SL_STATUS_ALREADY_INITIALIZED) {
        TOVI_LOG_I(TAG, "Already initialized");
    } else if (status != SL_STATUS_OK) {
        TOVI_LOG_W(TAG, "Wi-Fi Initialization Failed, Error Code : 0x0x%08lx", (unsigned long)status);
        return false;
    }
    uint8_t address[RSI_DEV_ADDR_LEN];
    int32_t result = rsi_bt_get_local_device_address(address);
    if (result != 0) {
        TOVI_LOG_W(TAG, "Get local device address failed = 0x%08lx", (unsigned long)result);
        return false;
    }
    // Six bytes in hex with five colons take 17 characters, and the NUL makes 18.
    uint8_t text[18] = {0};
    rsi_6byte_dev_address_to_ascii(text, address);
    TOVI_LOG_I(TAG, "Local device address %s", (const char*)text);

    // Comes before any advertising, which ble_worker_start refuses until the set-up is done, so no
    // connection can arrive without its callback.
    ble_worker_register_callbacks();

    result = rsi_bt_set_local_name((const uint8_t*)advertise_config.local_name);
    if (result != 0) {
        TOVI_LOG_W(TAG, "Failed to set local name, error code : 0x%08lx", (unsigned long)result);
        return false;
    }
    TOVI_LOG_I(TAG, "Flags: %d", advertise_config.flags);
    TOVI_LOG_I(TAG, "Appearance: %04X", (unsigned)advertise_config.appearance);
    TOVI_LOG_I(TAG, "Manufacturer: %04X", (unsigned)advertise_config.manufacturer);
    TOVI_LOG_I(TAG, "Local Name: %s", advertise_config.local_name);
    // The structure goes out byte for byte as the advertising payload, which is why its layout is
    // checked at build time.
    rsi_ble_set_advertise_data((const uint8_t*)&advertise_config, sizeof(advertise_config));
    TOVI_LOG_I(TAG, "Wireless Initialization Success");
    return true;
}

// The GAP appearance value, where the processor's own GAP service keeps it.
static void set_appearance(void) {
    uuid_t appearance;
    memset(&appearance, 0, sizeof(appearance));
    appearance.size = 2;
    // 0x2A01 is the standard UUID of the Appearance characteristic.
    appearance.val.val16 = 0x2A01;
    uint16_t handle = 0;
    if (!ble_find_characteristic_value_handle_by_uiid(&appearance, BLE_APPEARANCE_SEARCH_LAST_HANDLE,
                                                      &handle))
        return;
    TOVI_LOG_I(TAG, "Handle found: %04X", (unsigned)handle);
    const uint8_t value[2] = {0xC0, 0x00};
    int32_t status = rsi_ble_set_local_att_value(handle, sizeof(value), value);
    TOVI_LOG_I(TAG, "Status: %lX", (unsigned long)status);
}

bool ble_worker_init(void) {
    BleWorker* worker = ble_worker_instance;
    tovi_assert(worker);
    // The set-up runs until it has succeeded once.
    if (worker->ready) return true;
    if (!ble_hw_config()) return false;
    // Returns no result: if the attribute is not found or cannot be set, the worker still becomes
    // ready.
    set_appearance();
    worker->ready = true;
    return true;
}

bool ble_worker_is_ready(void) {
    // The instance is tested too, so the question can be asked before the worker exists.
    return ble_worker_instance && ble_worker_instance->ready;
}

bool ble_worker_register_service(BleServiceObject* service) {
    tovi_assert(service);
    TOVI_LOG_I(TAG, "register_service");
    // The processor's BLE host is not there before a successful set-up.
    if (!ble_worker_is_ready()) return false;
    return ble_gatt_add_service(service);
}

// ---- Start, stop and value push (on "BleSrv") ----

void ble_worker_start(void) {
    BleWorker* worker = ble_worker_get();
    if (!worker->ready) {
        TOVI_LOG_W(TAG, "Not initialized");
        return;
    }
    // Only a fully stopped thread may be started, so a repeated Enable changes nothing.
    if (tovi_thread_get_state(worker->thread) != ToviThreadStateStopped) {
        TOVI_LOG_W(TAG, "Already started");
        return;
    }
    start_advertising();
    // Set before the start, so the thread never runs with its own events held back.
    worker->thread_active = true;
    tovi_thread_start(worker->thread);
}

void ble_worker_stop(void) {
    BleWorker* worker = ble_worker_get();
    if (tovi_thread_get_state(worker->thread) == ToviThreadStateStopped) {
        TOVI_LOG_W(TAG, "Not started");
        return;
    }
    TOVI_LOG_I(TAG, "Stopping BLE...");
    // Set directly and not through raise_flags, so the request does not depend on thread_active.
    tovi_thread_flags_set(tovi_thread_get_id(worker->thread), BleWorkerFlagExit);
    // Blocks "BleSrv" until the worker has finished its current round. Meanwhile nobody empties
    // central_writes, so the worker may be waiting there for room; the bounded hand-over wait is
    // what lets this join end. Waiting without limit there would lock both threads.
    tovi_thread_join(worker->thread);
    TOVI_LOG_I(TAG, "Stopped");
}

void ble_worker_notify(uint16_t handle, uint16_t data_size, const uint8_t* data) {
    // Before the processor's BLE host is up only the local copy of the value changes.
    BleWorker* worker = ble_worker_get();
    if (!worker->ready) return;
    // The local attribute is set whether or not a peer is connected, so a later read finds the new
    // value.
    rsi_ble_set_local_att_value(handle, data_size, data);
    BleCharacteristicObject* object = ble_gatt_find_value(handle, NULL);
    // A push needs a live connection, a handle that belongs to a registered characteristic, and a
    // peer that has switched it on through the CCCD.
    if (!worker->connected || !object || !object->notify_enabled) return;
    TOVI_LOG_I(TAG, "Notify value of 0x%04X", (unsigned)handle);
    rsi_ble_notify_value(worker->remote_dev_address, handle, data_size, data);
}
