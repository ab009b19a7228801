// "BleSrv": the channel-5 protocol with the main controller. The link's receive thread checks and
// copies one frame into the mailbox and signals the event loop; the loop dispatches it and frees the
// mailbox. Every channel-5 frame of this side leaves from here: the replies to the radio commands,
// the answers the GATT service objects leave in their `output`, and the values a central wrote,
// which the worker hands over through `central_writes`.
#include "ble_i.h"

#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/record.h>

#include "ble_service_i.h"
#include "ble_worker_i.h"

#define BLE_MAILBOX_TIMEOUT 100u
#define BLE_TX_TIMEOUT 100u
#define BLE_EVENT_MAILBOX 1u
#define BLE_CENTRAL_WRITE_QUEUE 4u

// The one send of channel 5, from the service's loop only: bounded, a lost frame counted and logged
// once per outage (see intercom_sender.h).
static void ble_send(Ble* ble, const void* frame, size_t size) {
    intercom_sender_send(&ble->sender, ble->intercom, IntercomChannelBle, frame, size, BLE_TX_TIMEOUT);
}

// The answer a GATT service object left, if any.
static void ble_send_service_answer(Ble* ble, BleServiceObject* service) {
    size_t size = 0;
    const uint8_t* answer = ble_service_take_answer(service, &size);
    if (answer) ble_send(ble, answer, size);
}

// On "IntercomRxSrv": checks the frame, then copies it into the mailbox once that is free, waiting a
// bounded time; a frame that finds the mailbox taken for 100 ticks is lost, counted and logged.
void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    tovi_assert(context);
    Ble* ble = (Ble*)context;
    // The mailbox holds 512 bytes; the main controller sends at most 503.
    if (data_size > BLE_INTERCOM_FRAME_MAX_SIZE) return;
    BleIntercomFrameHeader header;
    if (data_size < sizeof(header)) return;
    memcpy(&header, data, sizeof(header));
    if (header.data_size > data_size - sizeof(header)) return;
    if (tovi_semaphore_acquire(ble->mailbox_lock, BLE_MAILBOX_TIMEOUT) != ToviStatusOk) {
        ble->rx_lost++;
        TOVI_LOG_W("BLE", "Packet lost!");
        return;
    }
    memcpy(&ble->mailbox, data, sizeof(header) + header.data_size);
    tovi_event_loop_set_custom_event(ble->event_loop, BLE_EVENT_MAILBOX);
}

BleIntercomFrameGeneric* ble_command_preprocess(Ble* ble, uint32_t events) {
    (void)events;
    return &ble->mailbox;
}

void ble_command_postprocess(Ble* ble, uint32_t events, bool result) {
    (void)result;
    if (events == BLE_EVENT_MAILBOX) tovi_semaphore_release(ble->mailbox_lock);
}

static void ble_echo(Ble* ble, BleIntercomFrameGeneric* frame) {
    frame->header.frame_type = BleIntercomFrameTypeResponse;
    ble_send(ble, frame, frame->header.data_size + sizeof(BleIntercomFrameHeader));
}

void ble_command_handler_enable(Ble* ble, BleIntercomFrameGeneric* frame) {
    if (frame->header.frame_type == BleIntercomFrameTypeResponse) return;
    ble_worker_start();
    ble_echo(ble, frame);
}

void ble_command_handler_disable(Ble* ble, BleIntercomFrameGeneric* frame) {
    if (frame->header.frame_type == BleIntercomFrameTypeResponse) return;
    ble_worker_stop();
    ble_echo(ble, frame);
}

void ble_command_handler_get_status(Ble* ble, BleIntercomFrameGeneric* frame) {
    if (frame->header.frame_type == BleIntercomFrameTypeResponse) {
        TOVI_LOG_W("BLE_917", "No need response");
        return;
    }
    frame->header.frame_type = BleIntercomFrameTypeResponse;
    frame->header.data_size = 1;
    // The mailbox still holds the bytes of the frames before: the reserved bytes after the state are
    // sent too, and must not carry them.
    memset(frame->data, 0, sizeof(BleIntercomFrameStatus) - sizeof(BleIntercomFrameHeader));
    frame->data[0] = (uint8_t)ble->state;
    ble_worker_init();
    ble_send(ble, frame, sizeof(BleIntercomFrameStatus));
}

void ble_custom_event_callback(uint32_t events, void* context) {
    Ble* ble = (Ble*)context;
    if (!(events & BLE_EVENT_MAILBOX)) return;
    BleIntercomFrameGeneric* frame = ble_command_preprocess(ble, events);
    switch (frame->header.command) {
        case BleCommandEnable:
            ble_command_handler_enable(ble, frame);
            break;
        case BleCommandDisable:
            ble_command_handler_disable(ble, frame);
            break;
        case BleCommandGetStatus:
            ble_command_handler_get_status(ble, frame);
            break;
        default:
            if (frame->header.service_index < BleServiceIndexCount) {
                BleServiceObject* service = ble->services[frame->header.service_index];
                ble_service_process_mailbox(service, frame);
                ble_send_service_answer(ble, service);
            }
            break;
    }
    ble_command_postprocess(ble, BLE_EVENT_MAILBOX, true);
}

void ble_event_loop_msg_queue_handler(ToviEventLoopObject object, void* context) {
    tovi_assert(context);
    Ble* ble = (Ble*)context;
    tovi_assert(object == ble->message_queue);
    BleServiceCommand msg;
    if (tovi_message_queue_get(ble->message_queue, &msg, ToviWaitForever) != ToviStatusOk) return;
    if (msg.service_index >= BleServiceIndexCount) return;
    BleServiceObject* service = ble->services[msg.service_index];
    ble_service_process(service, &msg);
    ble_send_service_answer(ble, service);
}

// A value a central wrote, to the main controller as a ServiceWrite notification carrying
// {characteristic index, size, bytes}.
static void ble_central_write_handler(ToviEventLoopObject object, void* context) {
    Ble* ble = (Ble*)context;
    static BleCentralWrite write;
    if (tovi_message_queue_get(ble->central_writes, &write, 0) != ToviStatusOk) return;
    static uint8_t frame[BLE_INTERCOM_FRAME_HEADER_SIZE + 2 + sizeof(write.value)];
    BleIntercomFrameHeader header = {BleIntercomFrameTypeNotification, BleCommandServiceWrite,
                                     write.service_index, 0, (uint32_t)(2u + write.length)};
    memcpy(frame, &header, sizeof(header));
    frame[sizeof(header)] = write.char_index;
    frame[sizeof(header) + 1] = write.length;
    memcpy(frame + sizeof(header) + 2, write.value, write.length);
    ble_send(ble, frame, sizeof(header) + 2u + write.length);
}

void ble_init_timer_handler(void* context) {
    Ble* ble = (Ble*)context;
    if (tovi_semaphore_acquire(ble->mailbox_lock, BLE_MAILBOX_TIMEOUT) != ToviStatusOk) return;
    BleIntercomFrameHeader header = {BleIntercomFrameTypeRequest, BleCommandGetStatus, 0, 0, 0};
    memcpy(&ble->mailbox.header, &header, sizeof(header));
    ble_send(ble, &ble->mailbox, sizeof(header));
    tovi_semaphore_release(ble->mailbox_lock);
}

Ble* ble_alloc(void) {
    Ble* ble = new Ble();
    ble->state = BleServiceStateReset;
    ble->event_loop = tovi_event_loop_alloc();
    ble->mailbox_lock = tovi_semaphore_alloc(1, 1);
    ble->access_semaphore = tovi_semaphore_alloc(1, 1);
    ble->message_queue = tovi_message_queue_alloc(4, sizeof(BleServiceCommand));
    tovi_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    ble->init_timer = tovi_event_loop_timer_alloc(ble->event_loop, ble_init_timer_handler,
                                                  ToviEventLoopTimerTypePeriodic, ble);
    tovi_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, ToviEventLoopEventIn,
                                            ble_event_loop_msg_queue_handler, ble);
    ble->central_writes = tovi_message_queue_alloc(BLE_CENTRAL_WRITE_QUEUE, sizeof(BleCentralWrite));
    tovi_event_loop_subscribe_message_queue(ble->event_loop, ble->central_writes, ToviEventLoopEventIn,
                                            ble_central_write_handler, ble);
    ble->intercom = (Intercom*)tovi_record_open("intercom");
    ble->sender = INTERCOM_SENDER_INIT("BLE", "Frame");
    for (unsigned i = 0; i < BleServiceIndexCount; i++) {
        ble->services[i] = ble_service_alloc(&service_config[i], ble->message_queue, ble->intercom);
    }
    // The worker exists from the start; its radio stays untouched until the first GetStatus.
    ble_worker_alloc(ble->central_writes);
    // The receiver goes in last: a service frame may arrive at once.
    intercom_set_rx_callback(ble->intercom, IntercomChannelBle, ble_backend_intercom_rx_callback, ble);
    tovi_record_create("ble", ble);
    return ble;
}

int32_t ble_srv(void* arg) {
    (void)arg;
    Ble* ble = ble_alloc();
    tovi_event_loop_run(ble->event_loop);
    return 0;
}
