// Characteristic objects: one value of a GATT service, its capacity and the handle it was registered
// at. The heap zero-fills every allocation, so a new object has no handle and no subscriber.
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>

#include "ble_service_i.h"

// Holds a characteristic's current value in a buffer whose capacity is settled once, by the
// descriptor's initial size or else by the first value stored. Later values may be shorter but not
// longer. The handle follows when the service is registered, and the getters just read what these
// steps left.
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor) {
    tovi_assert(descriptor);
    BleCharacteristicObject* object = new BleCharacteristicObject();
    object->descriptor = descriptor;
    if (descriptor->initial_data_size) {
        object->data = malloc(descriptor->initial_data_size);
        object->max_data_size = descriptor->initial_data_size;
        object->data_size = descriptor->initial_data_size;
    }
    return object;
}

const void* ble_characteristic_get_data(const BleCharacteristicObject* object) {
    tovi_assert(object);
    return object->data;
}

uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* object) {
    tovi_assert(object);
    return object->data_size;
}

const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* object) {
    tovi_assert(object);
    return object->descriptor;
}

uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* object) {
    tovi_assert(object);
    return object->handle;
}

void ble_characteristic_set_handle(BleCharacteristicObject* object, uint16_t handle) {
    tovi_assert(object);
    // Handle 0 means not registered, so registering the same object twice stops here.
    tovi_assert(object->handle == 0);
    object->handle = handle;
}

bool ble_characteristic_set_data(BleCharacteristicObject* object, const void* data, size_t data_size) {
    tovi_assert(object);
    tovi_assert(data);
    if (data_size == 0) return false;
    // Without a buffer, the first value fixes the capacity: after 5 bytes, 1 to 5 are accepted and
    // 6 refused. Sizes are kept as uint8_t, where 256 would become 0.
    if (object->data == NULL) {
        if (data_size > UINT8_MAX) return false;
        object->data = malloc(data_size);
        object->max_data_size = (uint8_t)data_size;
    } else if (data_size > object->max_data_size) {
        return false;
    }
    memcpy(object->data, data, data_size);
    object->data_size = (uint8_t)data_size;
    object->modified = true;
    return true;
}
