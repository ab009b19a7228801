// The GATT database in the network processor: UUIDs, the local database walk, registration of the
// service objects and the lookup of their characteristics by handle.
#include "ble_gatt_i.h"

#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include "rsi_bt_common.h"

// Turns service objects into attributes of the network processor and maps attribute handles back
// to those objects. Registration converts the UUIDs, adds the service and then gives its
// characteristics consecutive handles, storing each value handle in its object. The lookups scan
// the table that registration fills and derive the CCCD's place from the value handle, so the
// layout and the lookups must change together. The database walk is independent of that table: it
// queries the processor, and so can also find attributes that were not registered here.
#define TAG "BleWorker"

// The registered services, for the writes of a central and the CCCDs.
static BleServiceObject* registered_services[BleServiceIndexCount];

// ---- UUIDs and the local database ----

void ble_prepare_uuid(const Char_UUID_t* uuid, uint8_t uuid_size, uuid_t* out) {
    // Clearing first means that a size other than 2 or 16 yields a zero value rather than stack
    // contents.
    memset(out, 0, sizeof(*out));
    out->size = uuid_size;
    if (uuid_size == 2) {
        out->val.val16 = uuid->Char_UUID_16;
    } else if (uuid_size == 16) {
        const uint8_t* b = uuid->Char_UUID_128;
        // The 16 bytes are regrouped into the kit's fields, not copied straight. Bytes 00 01 02 up
        // to 0F give data1 0x00010203, data2 0x0405, data3 0x0607 and data4 09 08 0B 0A 0F 0E 0D
        // 0C.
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
    // Records of another size do not match, even when their bytes are equal.
    return false;
}

static void uuid_from_bytes(const uint8_t* bytes, uint16_t size, uuid_t* out) {
    memset(out, 0, sizeof(*out));
    out->size = (uint8_t)size;
    if (size == 2) {
        // Attribute data is little-endian: 01 2A becomes 0x2A01.
        out->val.val16 = (uint16_t)(bytes[0] | bytes[1] << 8);
    } else if (size <= sizeof(out->val)) {
        memcpy(&out->val, bytes, size);
    }
}

// Walks the local database from handle 1 for the declaration of the characteristic `uuid`.
bool ble_find_characteristic_value_handle_by_uiid(const uuid_t* uuid, uint16_t last_handle,
                                                  uint16_t* handle) {
    static rsi_ble_resp_local_att_value_t value;
    uint16_t h = 1;
    // Phase 0 expects a service or a further characteristic, 1 a characteristic declaration, 2 the
    // value of one that notifies or indicates, and 3 the last attribute before starting again at
    // 0.
    int phase = 0;
    bool result = false;
    for (;;) {
        int32_t status = rsi_ble_get_local_att_value(h, &value);
        if (h > last_handle) {
            TOVI_LOG_I("BLE", "Exit");
            return result;
        }
        // A gap in the handles is stepped over without changing the phase.
        if (status != 0 || value.handle == 0) {
            TOVI_LOG_I("BLE", "Take next handle");
            h++;
            continue;
        }
        if (phase == 0) {
            // The length tells the two declarations apart: a service's value is a bare UUID, while
            // a characteristic's has 3 bytes in front, making 5 or 19. The latter falls through to
            // phase 1 at the same handle.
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
            // The declaration is properties, value handle, UUID: 02 03 00 00 2A means properties
            // 0x02, value at 0x0003, UUID 0x2A00.
            uint16_t value_handle = (uint16_t)(value.data[1] | value.data[2] << 8);
            if (ble_compare_uuid(&found, uuid)) {
                *handle = value_handle;
                return true;
            }
            phase = (value.data[0] & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE)) ? 2 : 3;
            // Continues at the value the declaration points to. A value handle of 0 would send the
            // walk to an invalid handle, so it then takes the next one.
            h = value_handle ? value_handle : (uint16_t)(h + 1);
            continue;
        }
        // For a notifying characteristic with its value at 3, handle 3 is passed in phase 2, the
        // CCCD at 4 in phase 3, and phase 0 resumes at 5.
        phase = phase == 2 ? 3 : 0;
        h++;
    }
}

// ---- Registration ----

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
    // The static record still holds the previous attribute, so it is cleared before each use.
    memset(&attribute, 0, sizeof(attribute));
    attribute.serv_handler = serv_handler;
    attribute.handle = handle;
    attribute.att_uuid.size = 2;
    attribute.att_uuid.val.val16 = 0x2803;
    attribute.property = BLE_CHAR_PROP_READ;
    // The characteristic's own properties travel in the data, while the declaration attribute
    // itself is just readable. The kit's layout puts the value handle at byte 2 and the UUID at
    // byte 4, giving 6 bytes for a 16-bit UUID and 20 for a 128-bit one.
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
    // A value longer than the kit's data array is cut to fit; an empty one still gets its
    // attribute, with length 0.
    attribute.data_len = data_size < RSI_BLE_MAX_ATT_DATA ? data_size : RSI_BLE_MAX_ATT_DATA;
    if (data && attribute.data_len) memcpy(attribute.data, data, attribute.data_len);
    return ble_worker_add_attribute(&attribute);
}

// The client characteristic configuration descriptor of a notifying characteristic, value zero.
static bool ble_worker_add_cccd(void* serv_handler, uint16_t handle) {
    static rsi_ble_req_add_att_t cccd;
    memset(&cccd, 0, sizeof(cccd));
    cccd.serv_handler = serv_handler;
    cccd.handle = handle;
    cccd.att_uuid.size = 2;
    cccd.att_uuid.val.val16 = 0x2902;
    cccd.property = BLE_CHAR_PROP_READ | BLE_CHAR_PROP_WRITE;
    cccd.data_len = 2;
    int32_t status = rsi_ble_add_attribute(&cccd);
    TOVI_LOG_I(TAG, "Add CCCD handle: %04X, Ret: %lX", (unsigned)handle, (unsigned long)status);
    if (status != 0) {
        TOVI_LOG_W(TAG, "Status: %04lX", (unsigned long)status);
        return false;
    }
    return true;
}

// Call once per service object, because the characteristics refuse a second handle. A refused
// service returns false with nothing recorded; a refused attribute makes the result false, but the
// remaining ones are still added.
bool ble_gatt_add_service(BleServiceObject* service) {
    tovi_assert(service);
    const BleServiceDescriptor* desc = service->desc;
    uuid_t uuid;
    ble_prepare_uuid(&desc->uuid, desc->uuid_size, &uuid);
    rsi_ble_resp_add_serv_t answer;
    memset(&answer, 0, sizeof(answer));
    if (rsi_ble_add_service(uuid, &answer) != 0) return false;
    // ble_service_target_init takes a non-zero handler as already registered.
    service->service_handler = answer.serv_handler;
    registered_services[desc->index] = service;
    uint16_t h = answer.start_handle;
    TOVI_LOG_I(TAG, "Serv: 0x%04X", (unsigned)h);
    bool complete = true;
    // At the top of each round h is the last handle in use. From a start of 0x10, a notifying
    // characteristic takes 0x11 for its declaration, 0x12 for its value and 0x13 for its CCCD, and
    // the next declaration goes to 0x14.
    for (uint8_t i = 0; i < desc->char_count; i++) {
        BleCharacteristicObject* object = service->chars[i];
        const BleCharacteristicDescriptor* c = object->descriptor;
        uuid_t char_uuid;
        ble_prepare_uuid(&c->uuid, c->uuid_size, &char_uuid);
        TOVI_LOG_I(TAG, "Add char %s att handle: %04X", c->name, (unsigned)(h + 1));
        // The compound assignment does not short-circuit, so this call is made even after an
        // earlier refusal.
        complete &= ble_worker_add_char_serv_att(answer.serv_handler, (uint16_t)(h + 1), c->char_properties,
                                                 (uint16_t)(h + 2), &char_uuid);
        TOVI_LOG_I(TAG, "Add char %s val att handle: %04X", c->name, (unsigned)(h + 2));
        ble_characteristic_set_handle(object, (uint16_t)(h + 2));
        complete &=
            ble_worker_add_char_val_att(answer.serv_handler, (uint16_t)(h + 2), &char_uuid,
                                        c->char_properties, (const uint8_t*)object->data, object->data_size);
        uint16_t last = (uint16_t)(h + 2);
        if (c->char_properties & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE)) {
            complete &= ble_worker_add_cccd(answer.serv_handler, (uint16_t)(h + 3));
            last = (uint16_t)(h + 3);
        }
        h = last;
    }
    return complete;
}

// ---- Lookup ----

// The characteristic of a registered service whose value (or, with `cccd`, whose CCCD) is at `handle`.
static BleCharacteristicObject* find_characteristic(uint16_t handle, bool cccd,
                                                    BleServiceObject** service_out) {
    if (handle == 0) return NULL;
    for (unsigned s = 0; s < BleServiceIndexCount; s++) {
        BleServiceObject* service = registered_services[s];
        if (!service) continue;
        for (uint8_t c = 0; c < service->desc->char_count; c++) {
            BleCharacteristicObject* object = service->chars[c];
            // An unregistered characteristic must be skipped: with handle 0, its CCCD would seem
            // to be at handle 1.
            if (object->handle == 0) continue;
            bool notifies =
                object->descriptor->char_properties & (BLE_CHAR_PROP_NOTIFY | BLE_CHAR_PROP_INDICATE);
            // The CCCD directly follows the value. Without the property test, the next
            // characteristic's declaration, which sits there when no CCCD exists, would be taken
            // for one.
            if (cccd ? (notifies && object->handle + 1 == handle) : object->handle == handle) {
                if (service_out) *service_out = service;
                return object;
            }
        }
    }
    return NULL;
}

BleCharacteristicObject* ble_gatt_find_value(uint16_t handle, BleServiceObject** service_out) {
    return find_characteristic(handle, false, service_out);
}

BleCharacteristicObject* ble_gatt_find_cccd(uint16_t handle) {
    return find_characteristic(handle, true, NULL);
}

// Clears just the notify flags; handles and values stay, so the services remain registered for the
// next connection.
void ble_gatt_end_subscriptions(void) {
    for (unsigned s = 0; s < BleServiceIndexCount; s++) {
        BleServiceObject* service = registered_services[s];
        if (!service) continue;
        for (uint8_t c = 0; c < service->desc->char_count; c++) service->chars[c]->notify_enabled = false;
    }
}
