// The radio side of the BLE peripheral, the worker (ble_worker.cpp): set-up of the network processor's
// BLE host (it holds the processor through the one hold count), the GAP values and advertising data,
// advertising, the connection handling of the thread "BleWorker" and the kit's event callbacks. The
// GATT database is ble_gatt_i.h. A value a central writes goes back to the service as a
// BleCentralWrite on the service's queue; the worker never sends on the link.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <tovi/core/message_queue.h>
#include <tovi/core/thread.h>

#include "ble_service_i.h"
#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __attribute__((packed)) {
    uint8_t length;
    uint8_t type;
} BleAdvertiseHeader;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader flags_header;
    uint8_t flags;
    BleAdvertiseHeader appearance_header;
    uint16_t appearance;
    BleAdvertiseHeader local_name_header;
    char local_name[8];
    BleAdvertiseHeader manufacturer_header;
    uint16_t manufacturer;
    BleAdvertiseHeader service_class_header;
    uint16_t service_class;
} BleAdvertiseConfig;

extern const BleAdvertiseConfig advertise_config;

typedef enum {
    BleWorkerFlagExit = 0x001,
    BleWorkerFlagAdvReport = 0x002,
    BleWorkerFlagConnected = 0x004,
    BleWorkerFlagDisconnected = 0x008,
    BleWorkerFlagPhyUpdate = 0x010,
    BleWorkerFlagConnUpdate = 0x020,
    BleWorkerFlagDataLength = 0x040,
    BleWorkerFlagRemoteFeatures = 0x080,
    BleWorkerFlagMoreData = 0x100,
    BleWorkerFlagWrite = 0x200,
    BleWorkerFlagMtu = 0x800,
    BleWorkerFlagAll = 0xFFF,
} BleWorkerFlag;

// Tries of a failed data-length or PHY request after the first, and the ticks between them.
#define BLE_WORKER_RETRY_LIMIT 5u
#define BLE_WORKER_DATA_LENGTH_RETRY_TICKS 100u
#define BLE_WORKER_PHY_RETRY_TICKS 500u

// A value a central wrote into a characteristic, for the service to forward to the main controller.
typedef struct {
    uint8_t service_index;  // BleServiceIndex
    uint8_t char_index;     // the characteristic's intercom_index
    uint8_t length;         // 1 to sizeof(value)
    uint8_t value[sizeof(((rsi_ble_event_write_t*)0)->att_value)];
} BleCentralWrite;

// The worker record. The kit's callbacks copy each event into its own area and raise a flag; the
// thread reads the area after the flag. The advertising-report, PHY, data-length and MTU copies, and
// the peer name and address fields, are kept by the documented layout; several are only logged.
typedef struct {
    ToviThread* thread;
    bool connected;
    uint8_t device_found;
    uint8_t conn_params_updated;  // kept by the documented layout: nothing sets it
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
    rsi_ble_event_write_t app_ble_write_event;  // kept by the documented layout: `writes` carries them
    rsi_ble_event_mtu_t app_ble_mtu_event;
    // The radio set-up succeeded.
    bool ready;
    // The thread was started and has not finished; only then do the callbacks raise its flags.
    volatile bool thread_active;
    // The writes of a central in arrival order (the callback copies each; the thread hands them on).
    ToviMessageQueue* writes;
    // The service's queue of BleCentralWrite.
    ToviMessageQueue* central_writes;
    // A failed data-length or PHY request waiting for its next try.
    bool data_length_retry;
    uint8_t data_length_tries;
    uint32_t data_length_retry_at;
    bool phy_retry;
    uint8_t phy_tries;
    uint32_t phy_retry_at;
} BleWorker;

// Creation, by the service's ble_alloc: the record and its thread (not started); the values a
// central writes go to `central_writes` (BleCentralWrite messages).
void ble_worker_alloc(ToviMessageQueue* central_writes);
// Initialisation (GetStatus): the radio set-up, repeated only while it has not succeeded. True once
// the set-up has succeeded.
bool ble_worker_init(void);
// Enable: advertising and the worker thread. Nothing without a set-up radio, or while running.
void ble_worker_start(void);
// Disable: the thread stops advertising and ends. Nothing while it is not running.
void ble_worker_stop(void);
// True once the radio set-up succeeded (the kit's BLE host can be called).
bool ble_worker_is_ready(void);
bool ble_worker_register_service(BleServiceObject* service);
// The new value of the characteristic at `handle`, into the local database and to a subscribed peer.
void ble_worker_notify(uint16_t handle, uint16_t data_size, const uint8_t* data);

#ifdef __cplusplus
}
#endif
