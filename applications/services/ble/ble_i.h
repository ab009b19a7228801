// Inside "BleSrv": the channel-5 frame format, the service object `Ble` (the record "ble") and its
// handlers. One receive mailbox; everything but the receiver runs on the service's event loop.
#pragma once

#include <ble/ble.h>
#include <stddef.h>
#include <stdint.h>

#include <intercom/intercom.h>
#include <intercom/intercom_sender.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/event_loop_timer.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/mutex.h>
#include <tovi/core/semaphore.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BleIntercomFrameTypeRequest = 0,
    BleIntercomFrameTypeResponse = 1,
    BleIntercomFrameTypeNotification = 2,
} BleIntercomFrameType;

typedef enum {
    BleCommandEnable = 0,
    BleCommandDisable = 1,
    BleCommandGetStatus = 2,
    BleCommandServiceInit = 3,
    BleCommandServiceRead = 4,
    BleCommandServiceWrite = 5,  // from this side: a value a central wrote
    BleCommandServiceNotify = 6,
    BleCommandServiceProcessFrame = 7,  // internal: a service frame waits in its service object
} BleCommand;

typedef enum {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexUart = 2,
    BleServiceIndexSilabsUart = 3,
    BleServiceIndexCount = 4,
} BleServiceIndex;

typedef enum {
    // The main controller's protocol keeps every state; GetStatus reports Reset, nothing changes it.
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
} BleServiceState;

// The header of every channel-5 frame, both ways (little-endian).
typedef struct __attribute__((packed)) {
    uint8_t frame_type;     // BleIntercomFrameType
    uint8_t command;        // BleCommand
    uint8_t service_index;  // BleServiceIndex, service commands only
    uint8_t reserved;       // copied back in echoes; ServiceInit answer: its result
    uint32_t data_size;     // data bytes after the header
} BleIntercomFrameHeader;

#define BLE_INTERCOM_FRAME_HEADER_SIZE 8u
#define BLE_INTERCOM_FRAME_DATA_SIZE 504u
// The largest frame the main controller may send on channel 5, header included.
#define BLE_INTERCOM_FRAME_MAX_SIZE 503u

typedef struct {
    BleIntercomFrameHeader header;
    uint8_t data[BLE_INTERCOM_FRAME_DATA_SIZE];
} BleIntercomFrameGeneric;

typedef struct {
    BleIntercomFrameHeader header;
    uint8_t state;  // BleServiceState
    uint8_t reserved[3];
} BleIntercomFrameStatus;

// A message of the service's queue.
typedef struct {
    uint8_t type;  // BleCommand
    uint16_t service_index;
} BleServiceCommand;

typedef struct BleServiceObject BleServiceObject;

// The service object. The single mailbox under a semaphore, in place of a queue, is the documented
// hand-over of this service (the main controller sends one frame at a time and waits for its answer).
typedef struct {
    BleServiceState state;            // kept by the main controller's protocol: always Reset
    ToviMessageQueue* message_queue;  // 4 BleServiceCommand, shared by the service objects
    ToviSemaphore* mailbox_lock;      // owns `mailbox` from receipt until dispatched
    BleIntercomFrameGeneric mailbox;
    ToviEventLoopTimer* init_timer;  // kept by the documented layout: created, never started
    ToviMutex* ble_lock;             // kept by the documented layout: not created
    ToviEventLoop* event_loop;
    Intercom* intercom;
    ToviSemaphore* access_semaphore;  // kept by the documented layout: created, not taken
    BleServiceObject* services[BleServiceIndexCount];
    ToviMessageQueue* central_writes;  // BleCentralWrite from the worker, forwarded on channel 5
    uint32_t rx_lost;                  // frames dropped on a mailbox taken for too long
    IntercomSender sender;             // answers for the main controller, from the service's loop
} Ble;

// Creates every object of the service, the worker's record with them, and sets the receiver last.
Ble* ble_alloc(void);

// Receiver of channel 5 (on "IntercomRxSrv").
void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context);
void ble_custom_event_callback(uint32_t events, void* context);
BleIntercomFrameGeneric* ble_command_preprocess(Ble* ble, uint32_t events);
void ble_command_postprocess(Ble* ble, uint32_t events, bool result);
void ble_command_handler_enable(Ble* ble, BleIntercomFrameGeneric* frame);
void ble_command_handler_disable(Ble* ble, BleIntercomFrameGeneric* frame);
void ble_command_handler_get_status(Ble* ble, BleIntercomFrameGeneric* frame);
void ble_event_loop_msg_queue_handler(ToviEventLoopObject object, void* context);
// Kept by the documented layout: the handler of `init_timer`, which is never started.
void ble_init_timer_handler(void* context);

#ifdef __cplusplus
}

static_assert(sizeof(BleIntercomFrameHeader) == 8, "frame header");
static_assert(sizeof(BleIntercomFrameGeneric) == 512, "mailbox frame");
static_assert(sizeof(BleIntercomFrameStatus) == 12, "status frame");
static_assert(sizeof(BleServiceCommand) == 4, "queue message");
#endif
