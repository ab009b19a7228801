// The worker's radio set-up: the record and its thread, the processor held for BLE, the kit's event
// callbacks, local name, advertising data and the GAP appearance value.
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include "ble_gatt_i.h"
#include "ble_radio_i.h"
#include "rsi_bt_common.h"
#include <tovi_hal/tovi_hal_nwp.h>

#define TAG "BleWorker"

// The Bluetooth company identifier in the advertising data (a build setting; 0xFFFF is the value
// reserved for tests).
#ifndef BLE_ADVERTISE_COMPANY_ID
#define BLE_ADVERTISE_COMPANY_ID 0xFFFFu
#endif

#define BLE_WORKER_STACK_SIZE 2048u
#define BLE_WORKER_WRITE_QUEUE 4u
#define BLE_APPEARANCE_SEARCH_LAST_HANDLE 30u

const BleAdvertiseConfig advertise_config = {
    {2, 0x01}, 0x06,                      // flags: LE general discoverable, BR/EDR not supported
    {3, 0x19}, 0x0880,                    // appearance
    {9, 0x09}, "Harnelo",                 // complete local name, with its NUL
    {3, 0xFF}, BLE_ADVERTISE_COMPANY_ID,  // manufacturer specific data
    {3, 0x02}, 0x308A,                    // incomplete list of 16-bit service UUIDs
};
static_assert(sizeof(BleAdvertiseConfig) == 25, "advertising data");

// The kit's event callbacks carry no context: they find the one worker here.
static BleWorker* ble_worker_instance;

BleWorker* ble_worker_get(void) {
    return ble_worker_instance;
}

void ble_worker_alloc(ToviMessageQueue* central_writes) {
    tovi_assert(central_writes);
    tovi_assert(!ble_worker_instance);
    BleWorker* worker = new BleWorker();
    worker->thread =
        tovi_thread_alloc_ex("BleWorker", BLE_WORKER_STACK_SIZE, ble_worker_thread_callback, worker);
    worker->writes = tovi_message_queue_alloc(BLE_WORKER_WRITE_QUEUE, sizeof(rsi_ble_event_write_t));
    worker->central_writes = central_writes;
    ble_worker_instance = worker;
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
    rsi_ble_set_advertise_data((const uint8_t*)&advertise_config, sizeof(advertise_config));
    TOVI_LOG_I(TAG, "Wireless Initialization Success");
    return true;
}

// The GAP appearance value, where the processor's own GAP service keeps it.
static void set_appearance(void) {
    uuid_t appearance;
    memset(&appearance, 0, sizeof(appearance));
    appearance.size = 2;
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
    set_appearance();
    worker->ready = true;
    return true;
}

bool ble_worker_is_ready(void) {
    return ble_worker_instance && ble_worker_instance->ready;
}

bool ble_worker_register_service(BleServiceObject* service) {
    tovi_assert(service);
    TOVI_LOG_I(TAG, "register_service");
    // The processor's BLE host is not there before a successful set-up.
    if (!ble_worker_is_ready()) return false;
    return ble_gatt_add_service(service);
}
