// The GATT database of the BLE peripheral in the network processor: UUID conversion into the kit's
// record, the walk over the local database for a characteristic's value handle, the registration of
// a service object with its handle layout, and the lookup of a registered characteristic by the
// handle of its value or of its client configuration descriptor. Runs on whichever thread asks; the
// registered table is written by "BleSrv" only.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble_service_i.h"
#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

// The kit's UUID record of a descriptor's UUID.
void ble_prepare_uuid(const Char_UUID_t* uuid, uint8_t uuid_size, uuid_t* out);

// Walks the local database from handle 1 to `last_handle` for the declaration of `uuid`.
bool ble_find_characteristic_value_handle_by_uiid(const uuid_t* uuid, uint16_t last_handle, uint16_t* handle);

// Adds the service, its declarations, values and descriptors; false when any was refused. Needs the
// processor's BLE host up.
bool ble_gatt_add_service(BleServiceObject* service);

// The characteristic of a registered service whose value is at `handle` (with its service in
// `service_out` when not NULL), or whose client configuration descriptor is at `handle`.
BleCharacteristicObject* ble_gatt_find_value(uint16_t handle, BleServiceObject** service_out);
BleCharacteristicObject* ble_gatt_find_cccd(uint16_t handle);

// Every subscription ends with the connection.
void ble_gatt_end_subscriptions(void);

#ifdef __cplusplus
}
#endif
