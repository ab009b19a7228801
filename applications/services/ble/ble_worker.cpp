// The BLE worker: radio set-up, advertising, the connection handling of "BleWorker", the kit's event
// callbacks, and the GATT registration and value push of the service objects.
#include "ble_worker.h"

#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/thread.h>

#include "rsi_bt_common.h"
#include "tovi_hal_nwp.h"

#define TAG "BleWorker"

// The Bluetooth company identifier in the advertising data (a build setting; 0xFFFF is the value
// reserved for tests).
#ifndef BLE_ADVERTISE_COMPANY_ID
#define BLE_ADVERTISE_COMPANY_ID 0xFFFFu
#endif

#define BLE_WORKER_STACK_SIZE 2048u
#define BLE_WORKER_WRITE_QUEUE 4u
#define BLE_APPEARANCE_SEARCH_LAST_HANDLE 30u
#define BLE_WRITE_FORWARD_TIMEOUT 100u

const BleAdvertiseConfig advertise_config = {
    {2, 0x01}, 0x06,                      // flags: LE general discoverable, BR/EDR not supported
    {3, 0x19}, 0x0880,                    // appearance
    {9, 0x09}, "Harnelo",                 // complete local name, with its NUL
    {3, 0xFF}, BLE_ADVERTISE_COMPANY_ID,  // manufacturer specific data
    {3, 0x02}, 0x308A,                    // incomplete list of 16-bit service UUIDs
};
static_assert(sizeof(BleAdvertiseConfig) == 25, "advertising data");

typedef struct {
    ToviThread* thread;
    bool connected;
    uint8_t device_found;
    uint8_t conn_params_updated;
    uint8_t remote_name[31];
    uint8_t remote_addr_type;
    uint8_t remote_dev_str_addr[18];
    uint8_t remote_dev_bd_addr[6];
    uint8_t str_remote_address[18];
    uint8_t remote_dev_address[6];
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    // The radio set-up succeeded.
    bool ready;
    // The thread was started and has not finished; only then do the callbacks raise its flags.
    volatile bool thread_active;
    // The writes of a central in arrival order (the callback copies each; the thread forwards them).
    ToviMessageQueue* writes;
    // A failed data-length or PHY request waiting for its next try.
    bool data_length_retry;
    uint8_t data_length_tries;
    uint32_t data_length_retry_at;
    bool phy_retry;
    uint8_t phy_tries;
    uint32_t phy_retry_at;
} BleWorker;

static BleWorker* ble_worker_instance;
// The registered services, for the writes of a central and the CCCDs.
static BleServiceObject* registered_services[BleServiceIndexCount];

// ---- Event callbacks (kit's event thread) ----

static void raise_flags(BleWorker* worker, uint32_t flags) {
    if (worker->thread_active) tovi_thread_flags_set(tovi_thread_get_id(worker->thread), flags);
}

static void take_peer(BleWorker* worker, const uint8_t* address) {
    memcpy(worker->remote_dev_address, address, RSI_DEV_ADDR_LEN);
    rsi_6byte_dev_address_to_ascii(worker->str_remote_address, worker->remote_dev_address);
}

static void ble_worker_on_adv_report_event(rsi_ble_event_adv_report_t* report) {
    BleWorker* worker = ble_worker_instance;
    if (!worker || worker->device_found == 1) return;
    memset(worker->remote_name, 0, sizeof(worker->remote_name));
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
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    take_peer(worker, conn->dev_addr);
    worker->connected = true;
    raise_flags(worker, BleWorkerFlagConnected);
}

static void ble_worker_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* conn) {
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    take_peer(worker, conn->dev_addr);
    worker->connected = true;
    raise_flags(worker, BleWorkerFlagConnected);
}

static void ble_worker_on_disconnect_event(rsi_ble_event_disconnect_t* disconn, uint16_t reason) {
    (void)reason;
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    take_peer(worker, disconn->dev_addr);
    worker->connected = false;
    // Subscriptions end with the connection.
    for (unsigned s = 0; s < BleServiceIndexCount; s++) {
        BleServiceObject* service = registered_services[s];
        if (!service) continue;
        for (uint8_t c = 0; c < service->desc->char_count; c++) service->chars[c]->notify_enabled = false;
    }
    raise_flags(worker, BleWorkerFlagDisconnected);
}

static void ble_worker_phy_update_complete_event(rsi_ble_event_phy_update_t* phy) {
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    worker->app_phy_update_complete = *phy;
    raise_flags(worker, BleWorkerFlagPhyUpdate);
}

static void ble_worker_on_conn_update_complete_event(rsi_ble_event_conn_update_t* update, uint16_t status) {
    (void)status;
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    worker->event_conn_update_complete = *update;
    memcpy(worker->remote_dev_address, update->dev_addr, RSI_DEV_ADDR_LEN);
    raise_flags(worker, BleWorkerFlagConnUpdate);
}

static void ble_worker_data_length_change_event(rsi_ble_event_data_length_update_t* data_length) {
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    worker->data_length_update = *data_length;
    raise_flags(worker, BleWorkerFlagDataLength);
}

static void ble_worker_simple_peripheral_on_remote_features_event(rsi_ble_event_remote_features_t* features) {
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    worker->remote_dev_feature = *features;
    raise_flags(worker, BleWorkerFlagRemoteFeatures);
}

static void ble_worker_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t* buffers) {
    (void)buffers;
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    raise_flags(worker, BleWorkerFlagMoreData);
}

static void ble_worker_on_gatt_write_event(uint16_t event_id, rsi_ble_event_write_t* write) {
    (void)event_id;
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    worker->app_ble_write_event = *write;
    // The callback never waits: a write that finds the queue full is lost, and said so.
    if (tovi_message_queue_put(worker->writes, write, 0) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "Write of handle 0x%04X lost", (unsigned)(write->handle[0] | write->handle[1] << 8));
    }
    raise_flags(worker, BleWorkerFlagWrite);
}

static void ble_worker_on_mtu_event(rsi_ble_event_mtu_t* mtu) {
    BleWorker* worker = ble_worker_instance;
    if (!worker) return;
    worker->app_ble_mtu_event = *mtu;
    rsi_6byte_dev_address_to_ascii(worker->str_remote_address, mtu->dev_addr);
    raise_flags(worker, BleWorkerFlagMtu);
}

// ---- UUIDs and the local database ----

void ble_prepare_uuid(const Char_UUID_t* uuid, uint8_t uuid_size, uuid_t* out) {
    memset(out, 0, sizeof(*out));
    out->size = uuid_size;
    if (uuid_size == 2) {
        out->val.val16 = uuid->Char_UUID_16;
    } else if (uuid_size == 16) {
        const uint8_t* b = uuid->Char_UUID_128;
        out->val.val128.data1 = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
        out->val.val128.data2 = (uint16_t)(b[4] << 8 | b[5]);
        out->val.val128.data3 = (uint16_t)(b[6] << 8 | b[7]);
        const uint8_t data4[8] = {b[9], b[8], b[11], b[10], b[15], b[14], b[13], b[12]};
        memcpy(out->val.val128.data4, data4, sizeof(data4));
    }
}

static bool ble_compare_uuid(const uuid_t* a, const uuid_t* b) {
    tovi_assert(a);
    tovi_assert(b);
    if (a->size != b->size) return false;
    if (a->size == 2) return a->val.val16 == b->val.val16;
    if (a->size == 16) return memcmp(&a->val.val128, &b->val.val128, 16) == 0;
    return false;
}

static void uuid_from_bytes(const uint8_t* bytes, uint16_t size, uuid_t* out) {
    memset(out, 0, sizeof(*out));
    out->size = (uint8_t)size;
    if (size == 2) {
        out->val.val16 = (uint16_t)(bytes[0] | bytes[1] << 8);
    } else if (size <= sizeof(out->val)) {
        memcpy(&out->val, bytes, size);
    }
}

// Walks the local database from handle 1 for the declaration of the characteristic `uuid`.
static bool ble_find_characteristic_value_handle_by_uiid(const uuid_t* uuid, uint16_t last_handle,
                                                         uint16_t* handle) {
    static rsi_ble_resp_local_att_value_t value;
    uint16_t h = 1;
    int phase = 0;
    bool result = false;
    for (;;) {
        int32_t status = rsi_ble_get_local_att_value(h, &value);
        if (h > last_handle) {
            TOVI_LOG_I("BLE", "Exit");
            return result;
        }
        if (status != 0 || value.handle == 0) {
            TOVI_LOG_I("BLE", "Take next handle");
            h++;
            continue;
        }
        if (phase == 0) {
            if (value.data_len == 2 || value.data_len == 16 || value.data_len == 32) {
                uuid_t found;
                uuid_from_bytes(value.data, value.data_len, &found);
                result = ble_compare_uuid(&found, uuid);
                phase = 1;
                h++;
                continue;
            }
            phase = 1;
        }
        if (phase == 1) {
            if (value.data_len < 3) {
                phase = 3;
                h++;
                continue;
            }
            uuid_t found;
            uuid_from_bytes(value.data + 3, (uint16_t)(value.data_len - 3), &found);
            uint16_t value_handle = (uint16_t)(value.data[1] | value.data[2] << 8);
            if (ble_compare_uuid(&found, uuid)) {
                *handle = value_handle;
                return true;
            }
            phase = (value.data[0] & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE)) ? 2 : 3;
            h = value_handle ? value_handle : (uint16_t)(h + 1);
            continue;
        }
        phase = phase == 2 ? 3 : 0;
        h++;
    }
}

static bool ble_hw_config(void) {
    uint32_t status = tovi_hal_nwp_hold(ToviHalNwpUserBle);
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
    uint8_t text[18] = {0};
    rsi_6byte_dev_address_to_ascii(text, address);
    TOVI_LOG_I(TAG, "Local device address %s", (const char*)text);

    rsi_ble_gap_register_callbacks(
        ble_worker_on_adv_report_event, ble_worker_on_connect_event, ble_worker_on_disconnect_event, NULL,
        ble_worker_phy_update_complete_event, ble_worker_data_length_change_event,
        ble_worker_on_enhance_conn_status_event, NULL, ble_worker_on_conn_update_complete_event, NULL);
    rsi_ble_gap_extended_register_callbacks(ble_worker_simple_peripheral_on_remote_features_event,
                                            ble_worker_more_data_req_event);
    rsi_ble_gatt_register_callbacks(NULL, NULL, NULL, NULL, NULL, NULL, NULL, ble_worker_on_gatt_write_event,
                                    NULL, NULL, NULL, ble_worker_on_mtu_event, NULL, NULL);

    result = rsi_bt_set_local_name((const uint8_t*)advertise_config.local_name);
    if (result != 0) {
        TOVI_LOG_W(TAG, "Failed to set local name, error code : 0x%08lx", (unsigned long)result);
        return false;
    }
    TOVI_LOG_I(TAG, "Flags: %d", advertise_config.flags);
    TOVI_LOG_I(TAG, "Appearance: %04X", (unsigned)advertise_config.appearance);
    TOVI_LOG_I(TAG, "Manufacturer: %04X", (unsigned)advertise_config.manufacturer);
    TOVI_LOG_I(TAG, "Local Name: %s", advertise_config.local_name);
    rsi_ble_set_advertise_data((const uint8_t*)&advertise_config, sizeof(advertise_config));
    TOVI_LOG_I(TAG, "Wireless Initialization Success");
    return true;
}

// ---- Connection handling ("BleWorker") ----

static bool tick_reached(uint32_t now, uint32_t at) {
    return (int32_t)(now - at) >= 0;
}

static void cancel_retries(BleWorker* worker) {
    worker->data_length_retry = false;
    worker->data_length_tries = 0;
    worker->phy_retry = false;
    worker->phy_tries = 0;
}

// A failed request tries again after `delay` ticks, at most BLE_WORKER_RETRY_LIMIT times.
static void schedule_retry(bool* pending, uint8_t* tries, uint32_t* at, uint32_t delay, const char* what) {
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
    return worker->remote_dev_feature.remote_features[1] & 0x01;
}

static void request_phy(BleWorker* worker) {
    int32_t status = rsi_ble_setphy(worker->remote_dev_address, 2, 2, 0);
    if (status == 0) return;
    if ((uint32_t)status == RSI_ERROR_BLE_PHY_UPDATE_NOT_SUPPORTED) {
        TOVI_LOG_W(TAG, "Failed to set phy, error code : 0x%08lx", (unsigned long)status);
        return;
    }
    schedule_retry(&worker->phy_retry, &worker->phy_tries, &worker->phy_retry_at, BLE_WORKER_PHY_RETRY_TICKS,
                   "the PHY request");
}

static void request_data_length_or_phy(BleWorker* worker) {
    if (worker->remote_dev_feature.remote_features[0] & 0x20) {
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

static void start_advertising(void) {
    int32_t status = rsi_ble_start_advertising();
    if (status != 0) {
        TOVI_LOG_W(TAG, "Failed to start advertising, error code : 0x%08lx", (unsigned long)status);
    } else {
        TOVI_LOG_I(TAG, "Start advertising...");
    }
}

// The characteristic of a registered service whose value (or, with `cccd`, whose CCCD) is at `handle`.
static BleCharacteristicObject* find_characteristic(uint16_t handle, bool cccd,
                                                    BleServiceObject** service_out) {
    if (handle == 0) return NULL;
    for (unsigned s = 0; s < BleServiceIndexCount; s++) {
        BleServiceObject* service = registered_services[s];
        if (!service) continue;
        for (uint8_t c = 0; c < service->desc->char_count; c++) {
            BleCharacteristicObject* object = service->chars[c];
            if (object->handle == 0) continue;
            bool notifies =
                object->descriptor->char_properties & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE);
            if (cccd ? (notifies && object->handle + 1 == handle) : object->handle == handle) {
                if (service_out) *service_out = service;
                return object;
            }
        }
    }
    return NULL;
}

// A value a central wrote goes to the main controller as a ServiceWrite notification carrying
// {characteristic index, size, bytes}; a CCCD write turns the characteristic's notifications on or off.
static void handle_write(const rsi_ble_event_write_t* write) {
    TOVI_LOG_I(TAG, "Received packet type = %u", (unsigned)write->pkt_type);
    uint16_t handle = (uint16_t)(write->handle[0] | write->handle[1] << 8);
    BleServiceObject* service = NULL;
    BleCharacteristicObject* object = find_characteristic(handle, true, NULL);
    if (object) {
        object->notify_enabled = write->length >= 1 && (write->att_value[0] & 0x03);
        return;
    }
    object = find_characteristic(handle, false, &service);
    if (!object || write->length == 0 || write->length > sizeof(write->att_value)) return;
    uint8_t frame[BLE_INTERCOM_FRAME_HEADER_SIZE + 2 + sizeof(write->att_value)];
    BleIntercomFrameHeader header = {BleIntercomFrameTypeNotification, BleCommandServiceWrite,
                                     (uint8_t)service->desc->index, 0, (uint32_t)(2u + write->length)};
    memcpy(frame, &header, sizeof(header));
    frame[sizeof(header)] = (uint8_t)object->descriptor->intercom_index;
    frame[sizeof(header) + 1] = write->length;
    memcpy(frame + sizeof(header) + 2, write->att_value, write->length);
    size_t size = sizeof(header) + 2u + write->length;
    if (intercom_tx(service->intercom, IntercomChannelBle, frame, size, BLE_WRITE_FORWARD_TIMEOUT) != size) {
        TOVI_LOG_W(TAG, "Write of %u bytes not forwarded", (unsigned)write->length);
    }
}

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

static int32_t ble_worker_thread_callback(void* context) {
    BleWorker* worker = (BleWorker*)context;
    TOVI_LOG_D(TAG, "Worker Thread Start");
    for (;;) {
        uint32_t flags = tovi_thread_flags_wait(BleWorkerFlagAll, ToviFlagWaitAny, next_wait(worker));
        if (flags & ToviFlagError) flags = 0;

        if (flags & BleWorkerFlagConnected) {
            TOVI_LOG_I(TAG, "Connected, str_remote_address : %s", (const char*)worker->str_remote_address);
            cancel_retries(worker);
            int32_t status = rsi_ble_mtu_exchange_event(worker->remote_dev_address, 200);
            if (status != 0) {
                TOVI_LOG_W(TAG, "MTU request cmd failed with error code = 0x%08lx", (unsigned long)status);
            }
            if (worker->conn_params_updated == 0) {
                status = rsi_ble_conn_params_update(worker->remote_dev_address, 8, 8, 0, 2000);
                if (status != 0) {
                    TOVI_LOG_W(TAG, "Failed to update connection parameters, error code : 0x%08lx",
                               (unsigned long)status);
                }
            }
        }
        if (flags & BleWorkerFlagDisconnected) {
            TOVI_LOG_I(TAG, "Disconnected, str_remote_address : %s", (const char*)worker->str_remote_address);
            worker->device_found = 0;
            worker->conn_params_updated = 0;
            cancel_retries(worker);
            start_advertising();
        }
        if (flags & BleWorkerFlagRemoteFeatures) {
            TOVI_LOG_I(TAG, "Feature received is 0x%x", worker->remote_dev_feature.remote_features[0]);
            request_data_length_or_phy(worker);
        }
        if (flags & BleWorkerFlagDataLength) {
            const rsi_ble_event_data_length_update_t* d = &worker->data_length_update;
            TOVI_LOG_I(TAG, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
                       d->MaxTxOctets, d->MaxTxTime, d->MaxRxOctets, d->MaxRxTime);
            worker->data_length_retry = false;
            if (peer_has_2m_phy(worker)) {
                worker->phy_retry = true;
                worker->phy_retry_at = tovi_get_tick() + BLE_WORKER_PHY_RETRY_TICKS;
            }
        }
        if (flags & BleWorkerFlagPhyUpdate) {
            TOVI_LOG_I(TAG, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x",
                       worker->app_phy_update_complete.TxPhy, worker->app_phy_update_complete.RxPhy);
        }
        if (flags & BleWorkerFlagConnUpdate) {
            const rsi_ble_event_conn_update_t* u = &worker->event_conn_update_complete;
            TOVI_LOG_I(TAG,
                       "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
                       "Supervision Timeout = %d",
                       u->conn_interval, u->conn_latency, u->timeout);
        }
        if (flags & BleWorkerFlagMtu) {
            TOVI_LOG_I(TAG, "MTU size received from remote device(%s) is %u",
                       (const char*)worker->str_remote_address, (unsigned)worker->app_ble_mtu_event.mtu_size);
            int32_t status = rsi_ble_set_wo_resp_notify_buf_info(worker->remote_dev_address, 1, 25);
            if (status == 0) {
                TOVI_LOG_I(TAG,
                           "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff "
                           "count =%d",
                           1, 25);
            } else {
                TOVI_LOG_W(TAG, "Failed to set the buffer configuration mode, error: 0x%08lx",
                           (unsigned long)status);
            }
        }
        if (flags & BleWorkerFlagWrite) {
            static rsi_ble_event_write_t write;
            while (tovi_message_queue_get(worker->writes, &write, 0) == ToviStatusOk) handle_write(&write);
        }

        // Tries that came due; only while the peer is still there.
        uint32_t now = tovi_get_tick();
        if (worker->data_length_retry && tick_reached(now, worker->data_length_retry_at)) {
            worker->data_length_retry = false;
            if (worker->connected) request_data_length_or_phy(worker);
        }
        if (worker->phy_retry && tick_reached(now, worker->phy_retry_at)) {
            worker->phy_retry = false;
            if (worker->connected) request_phy(worker);
        }

        if (flags & BleWorkerFlagExit) {
            rsi_ble_stop_advertising();
            cancel_retries(worker);
            worker->thread_active = false;
            return 0;
        }
    }
}

// ---- Interface ----

bool ble_worker_init(void) {
    if (!ble_worker_instance) {
        BleWorker* worker = (BleWorker*)malloc(sizeof(BleWorker));
        worker->thread =
            tovi_thread_alloc_ex("BleWorker", BLE_WORKER_STACK_SIZE, ble_worker_thread_callback, worker);
        worker->writes = tovi_message_queue_alloc(BLE_WORKER_WRITE_QUEUE, sizeof(rsi_ble_event_write_t));
        ble_worker_instance = worker;
    }
    BleWorker* worker = ble_worker_instance;
    // The set-up runs until it has succeeded once; the worker and its thread exist once.
    if (worker->ready) return true;
    if (!ble_hw_config()) return false;
    uuid_t appearance;
    memset(&appearance, 0, sizeof(appearance));
    appearance.size = 2;
    appearance.val.val16 = 0x2A01;
    uint16_t handle = 0;
    if (ble_find_characteristic_value_handle_by_uiid(&appearance, BLE_APPEARANCE_SEARCH_LAST_HANDLE,
                                                     &handle)) {
        TOVI_LOG_I(TAG, "Handle found: %04X", (unsigned)handle);
        const uint8_t value[2] = {0xC0, 0x00};
        int32_t status = rsi_ble_set_local_att_value(handle, sizeof(value), value);
        TOVI_LOG_I(TAG, "Status: %lX", (unsigned long)status);
    }
    worker->ready = true;
    return true;
}

bool ble_worker_is_ready(void) {
    return ble_worker_instance && ble_worker_instance->ready;
}

void ble_worker_start(void) {
    BleWorker* worker = ble_worker_instance;
    if (!worker || !worker->ready) {
        TOVI_LOG_W(TAG, "Not initialized");
        return;
    }
    if (tovi_thread_get_state(worker->thread) != ToviThreadStateStopped) {
        TOVI_LOG_W(TAG, "Already started");
        return;
    }
    start_advertising();
    worker->thread_active = true;
    tovi_thread_start(worker->thread);
}

void ble_worker_stop(void) {
    BleWorker* worker = ble_worker_instance;
    if (!worker || tovi_thread_get_state(worker->thread) == ToviThreadStateStopped) {
        TOVI_LOG_W(TAG, "Not started");
        return;
    }
    TOVI_LOG_I(TAG, "Stopping BLE...");
    tovi_thread_flags_set(tovi_thread_get_id(worker->thread), BleWorkerFlagExit);
    tovi_thread_join(worker->thread);
    TOVI_LOG_I(TAG, "Stopped");
}

// ---- Registration and value push ----

static bool ble_worker_add_attribute(rsi_ble_req_add_att_t* attribute) {
    int32_t status = rsi_ble_add_attribute(attribute);
    if (status != 0) {
        TOVI_LOG_W(TAG, "Status: %04lX", (unsigned long)status);
        return false;
    }
    return true;
}

static bool ble_worker_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t properties,
                                         uint16_t value_handle, const uuid_t* uuid) {
    static rsi_ble_req_add_att_t attribute;
    memset(&attribute, 0, sizeof(attribute));
    attribute.serv_handler = serv_handler;
    attribute.handle = handle;
    attribute.att_uuid.size = 2;
    attribute.att_uuid.val.val16 = 0x2803;
    attribute.property = BLE_CHAR_PROP_READ;
    attribute.data[0] = properties;
    attribute.data[1] = 0x00;
    rsi_uint16_to_2bytes(&attribute.data[2], value_handle);
    if (uuid->size == 2) {
        rsi_uint16_to_2bytes(&attribute.data[4], uuid->val.val16);
    } else {
        memcpy(&attribute.data[4], &uuid->val.val128, 16);
    }
    attribute.data_len = (uint16_t)(uuid->size + 4);
    return ble_worker_add_attribute(&attribute);
}

static bool ble_worker_add_char_val_att(void* serv_handler, uint16_t handle, const uuid_t* uuid,
                                        uint8_t properties, const uint8_t* data, uint16_t data_size) {
    static rsi_ble_req_add_att_t attribute;
    memset(&attribute, 0, sizeof(attribute));
    attribute.serv_handler = serv_handler;
    attribute.handle = handle;
    attribute.config_bitmap = 0;
    attribute.att_uuid = *uuid;
    attribute.property = properties;
    attribute.data_len = data_size < RSI_BLE_MAX_ATT_DATA ? data_size : RSI_BLE_MAX_ATT_DATA;
    if (data && attribute.data_len) memcpy(attribute.data, data, attribute.data_len);
    return ble_worker_add_attribute(&attribute);
}

bool ble_worker_register_service(BleServiceObject* service) {
    tovi_assert(service);
    TOVI_LOG_I(TAG, "register_service");
    // The processor's BLE host is not there before a successful set-up.
    if (!ble_worker_is_ready()) return false;
    const BleServiceDescriptor* desc = service->desc;
    uuid_t uuid;
    ble_prepare_uuid(&desc->uuid, desc->uuid_size, &uuid);
    rsi_ble_resp_add_serv_t answer;
    memset(&answer, 0, sizeof(answer));
    if (rsi_ble_add_service(uuid, &answer) != 0) return false;
    service->service_handler = answer.serv_handler;
    registered_services[desc->index] = service;
    uint16_t h = answer.start_handle;
    TOVI_LOG_I(TAG, "Serv: 0x%04X", (unsigned)h);
    bool complete = true;
    for (uint8_t i = 0; i < desc->char_count; i++) {
        BleCharacteristicObject* object = service->chars[i];
        const BleCharacteristicDescriptor* c = object->descriptor;
        uuid_t char_uuid;
        ble_prepare_uuid(&c->uuid, c->uuid_size, &char_uuid);
        TOVI_LOG_I(TAG, "Add char %s att handle: %04X", c->name, (unsigned)(h + 1));
        complete &= ble_worker_add_char_serv_att(answer.serv_handler, (uint16_t)(h + 1), c->char_properties,
                                                 (uint16_t)(h + 2), &char_uuid);
        TOVI_LOG_I(TAG, "Add char %s val att handle: %04X", c->name, (unsigned)(h + 2));
        ble_characteristic_set_handle(object, (uint16_t)(h + 2));
        complete &=
            ble_worker_add_char_val_att(answer.serv_handler, (uint16_t)(h + 2), &char_uuid,
                                        c->char_properties, (const uint8_t*)object->data, object->data_size);
        uint16_t last = (uint16_t)(h + 2);
        if (c->char_properties & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE)) {
            static rsi_ble_req_add_att_t cccd;
            memset(&cccd, 0, sizeof(cccd));
            cccd.serv_handler = answer.serv_handler;
            cccd.handle = (uint16_t)(h + 3);
            cccd.att_uuid.size = 2;
            cccd.att_uuid.val.val16 = 0x2902;
            cccd.property = BLE_CHAR_PROP_READ | BLE_CHAR_PROP_WRITE;
            cccd.data_len = 2;
            int32_t status = rsi_ble_add_attribute(&cccd);
            TOVI_LOG_I(TAG, "Add CCCD handle: %04X, Ret: %lX", (unsigned)(h + 3), (unsigned long)status);
            if (status != 0) {
                TOVI_LOG_W(TAG, "Status: %04lX", (unsigned long)status);
                complete = false;
            }
            last = (uint16_t)(h + 3);
        }
        h = last;
    }
    return complete;
}

void ble_worker_notify(uint16_t handle, uint16_t data_size, const uint8_t* data) {
    // Before the processor's BLE host is up only the local copy of the value changes.
    if (!ble_worker_is_ready()) return;
    BleWorker* worker = ble_worker_instance;
    rsi_ble_set_local_att_value(handle, data_size, data);
    BleCharacteristicObject* object = find_characteristic(handle, false, NULL);
    if (!worker->connected || !object || !object->notify_enabled) return;
    TOVI_LOG_I(TAG, "Notify value of 0x%04X", (unsigned)handle);
    rsi_ble_notify_value(worker->remote_dev_address, handle, data_size, data);
}
