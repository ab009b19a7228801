// The radio side of the BLE peripheral: set-up of the network processor's BLE host (it holds the
// processor through the one hold count), the GAP values and advertising data, the worker thread
// "BleWorker" that handles connections, and the GATT registration and value push of the services.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "rsi_ble.h"
#include "ble_service.h"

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

// Initialisation (GetStatus): the first call creates the worker and its thread; the radio set-up is
// repeated only while it has not succeeded. True once the set-up has succeeded.
bool ble_worker_init(void);
// Enable: advertising and the worker thread. Nothing without a set-up radio, or while running.
void ble_worker_start(void);
// Disable: the thread stops advertising and ends. Nothing while it is not running.
void ble_worker_stop(void);
// True once the radio set-up succeeded (the kit's BLE host can be called).
bool ble_worker_is_ready(void);
bool ble_worker_register_service(BleServiceObject* service);
void ble_worker_notify(uint16_t handle, uint16_t data_size, const uint8_t* data);

// The kit's UUID record of a descriptor's UUID.
void ble_prepare_uuid(const Char_UUID_t* uuid, uint8_t uuid_size, uuid_t* out);

#ifdef __cplusplus
}
#endif
