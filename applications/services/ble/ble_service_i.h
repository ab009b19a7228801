// Inside "BleSrv": the GATT services of the BLE peripheral. Their shape is fixed at build time in
// `service_config`, their values come from the main controller. One service object per descriptor, holding
// one characteristic object per characteristic. A service frame is copied into its service object and
// processed in order from the BLE service's queue: ServiceInit sets the initial values and registers
// the service in the network processor's GATT database; ServiceNotify changes a value and pushes it
// to a subscribed peer.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ble_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// A UUID of a descriptor: 16 bits (little-endian) or 128 bits in the order written.
typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[16];
} Char_UUID_t;

typedef enum {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef struct {
    uint16_t intercom_index;  // number in service frames and slot in the service object
    Char_UUID_t uuid;
    uint8_t uuid_size;  // 2 or 16
    uint8_t char_properties;
    uint8_t initial_data_size;     // 0: sized by the first value set
    uint8_t security_permissions;  // kept by the documented layout: 0 everywhere, not used
    const char* name;
} BleCharacteristicDescriptor;

typedef struct BleServiceDescriptor BleServiceDescriptor;
typedef bool (*BleServiceInit)(BleServiceObject* service);
typedef bool (*BleServiceRead)(BleServiceObject* service);
typedef bool (*BleServiceWrite)(BleServiceObject* service);
typedef bool (*BleServiceNotify)(BleServiceObject* service);

struct BleServiceDescriptor {
    Char_UUID_t uuid;
    uint8_t uuid_size;
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;  // kept by the documented layout: not acted upon
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
    BleServiceInit init;  // kept by the documented layout: set, never called
    BleServiceRead read;  // kept by the documented layout, with write and notify: NULL
    BleServiceWrite write;
    BleServiceNotify notify;
};

#define BLE_CHAR_PROP_READ 0x02u
#define BLE_CHAR_PROP_WRITE_NO_RESPONSE 0x04u
#define BLE_CHAR_PROP_WRITE 0x08u
#define BLE_CHAR_PROP_NOTIFY 0x10u
#define BLE_CHAR_PROP_INDICATE 0x20u

extern const BleServiceDescriptor service_config[BleServiceIndexCount];

typedef struct {
    uint16_t handle;  // value attribute's handle; 0 until registered
    bool modified;    // kept by the documented layout: set by every change, never read
    uint8_t max_data_size;
    uint8_t data_size;
    void* data;
    const BleCharacteristicDescriptor* descriptor;
    bool notify_enabled;  // the connected peer enabled notifications or indications in the CCCD
} BleCharacteristicObject;

#define BLE_SERVICE_FRAME_SIZE 70u

typedef void (*BleServiceStateChangeCallback)(BleServiceObject* service, BleServiceState state,
                                              void* context);

struct BleServiceObject {
    BleServiceState state;
    const BleServiceDescriptor* desc;
    BleCharacteristicObject** chars;
    ToviMessageQueue* message_queue;
    ToviMutex* service_lock;
    Intercom* intercom;  // kept by the documented layout: the service loop sends the answers
    ToviSemaphore* frame_lock;
    size_t frame_size;
    uint8_t frame_buf[BLE_SERVICE_FRAME_SIZE];
    uint8_t output[BLE_SERVICE_FRAME_SIZE];
    BleServiceStateChangeCallback state_change_callback;  // kept by the documented layout: not set
    void* data_context;                                   // kept by the documented layout: not set
    void* service_handler;  // the network processor's handle of the registered service
    bool answer_pending;    // `output` holds an answer the service loop has not sent yet
};

// The ServiceInit answer's reserved byte: the result of the registration.
typedef enum {
    BleServiceInitResultOk = 0,
    BleServiceInitResultNotRegistered = 1,      // the service or one of its attributes was not added
    BleServiceInitResultAlreadyRegistered = 2,  // a second ServiceInit; nothing changed
    BleServiceInitResultRefused = 3,            // the frame was malformed; nothing changed
} BleServiceInitResult;

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* service_config, ToviMessageQueue* dest_queue,
                                    Intercom* intercom);
void ble_service_process_mailbox(BleServiceObject* instance, const BleIntercomFrameGeneric* input_frame);
bool ble_service_process(BleServiceObject* instance, const BleServiceCommand* msg);
bool ble_service_enqueue_message(BleServiceObject* instance, BleCommand command, const void* data,
                                 size_t data_size);
bool ble_service_lock(BleServiceObject* instance);
void ble_service_unlock(BleServiceObject* instance);
bool ble_service_lock_input_frame(BleServiceObject* instance);
void ble_service_unlock_input_frame(BleServiceObject* instance);
void ble_service_prepare_frame(BleServiceObject* instance, BleIntercomFrameType frame_type,
                               uint8_t command_event, size_t data_size, const void* data);
// Marks `output` as the answer to send; the service loop takes it (NULL when none waits) and sends it.
void ble_service_post_answer(BleServiceObject* instance);
const uint8_t* ble_service_take_answer(BleServiceObject* instance, size_t* size);
void ble_service_switch_state(BleServiceObject* instance, BleServiceState state);

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor);
const void* ble_characteristic_get_data(const BleCharacteristicObject* object);
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* object);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* object);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* object);
void ble_characteristic_set_handle(BleCharacteristicObject* object, uint16_t handle);
// False (nothing changed) for a size of 0 or above the capacity; the first value of a characteristic
// without an initial size sets its capacity.
bool ble_characteristic_set_data(BleCharacteristicObject* object, const void* data, size_t data_size);

// The descriptors' init hooks.
bool ble_service_device_info_init_917(BleServiceObject* service);
bool ble_service_battery_init(BleServiceObject* service);
bool ble_service_uart_init(BleServiceObject* service);

#ifdef __cplusplus
}
#endif
