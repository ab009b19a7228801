// GATT service objects and the processing of service frames on "BleSrv". Nothing here sends on the
// link: an answer is left in the object's `output` for the service loop to send.
#include "ble_service_i.h"

#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include "ble_worker_i.h"

// Takes a service's frames from the mailbox to their handlers. ble_service_process_mailbox copies
// a frame into the object under the frame lock and queues a short message; ble_service_process
// later handles the frame under the service lock and frees the buffer. A ServiceInit request
// stores the initial values, registers the service and leaves an answer, which
// ble_service_take_answer hands out once. A ServiceNotify frame updates one value and passes it to
// the worker, without an answer.
#define TAG "BleServiceBase"
#define BLE_SERVICE_LOCK_TIMEOUT 100u
#define BLE_SERVICE_MAX_DATA (BLE_SERVICE_FRAME_SIZE - BLE_INTERCOM_FRAME_HEADER_SIZE)

// ---- Service objects ----

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, ToviMessageQueue* dest_queue,
                                    Intercom* intercom) {
    tovi_assert(config);
    tovi_assert(dest_queue);
    BleServiceObject* service = new BleServiceObject();
    service->state = BleServiceStateReset;
    service->desc = config;
    service->message_queue = dest_queue;
    service->intercom = intercom;
    // Starts available, meaning that frame_buf is free. It stays taken from the copy until the
    // queued message has been processed.
    service->frame_lock = tovi_semaphore_alloc(1, 1);
    service->service_lock = tovi_mutex_alloc(ToviMutexTypeNormal);
    service->frame_size = BLE_SERVICE_FRAME_SIZE;
    if (config->char_count) {
        service->chars =
            (BleCharacteristicObject**)malloc(config->char_count * sizeof(BleCharacteristicObject*));
        for (uint8_t i = 0; i < config->char_count; i++) {
            const BleCharacteristicDescriptor* d = &config->char_descriptors[i];
            // The index in the frames is the slot in chars, and handles are later assigned in slot
            // order. Indices must also be distinct: a duplicate would replace the earlier object
            // and leave another slot NULL.
            tovi_assert(d->intercom_index < config->char_count);
            service->chars[d->intercom_index] = ble_characteristic_alloc(d);
        }
    }
    return service;
}

bool ble_service_lock(BleServiceObject* instance) {
    if (tovi_mutex_acquire(instance->service_lock, BLE_SERVICE_LOCK_TIMEOUT) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "%s - service lock failed", instance->desc->name);
        return false;
    }
    return true;
}

void ble_service_unlock(BleServiceObject* instance) {
    if (tovi_mutex_release(instance->service_lock) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "%s - service unlock failed", instance->desc->name);
    }
}

bool ble_service_lock_input_frame(BleServiceObject* instance) {
    if (tovi_semaphore_acquire(instance->frame_lock, BLE_SERVICE_LOCK_TIMEOUT) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "%s - frame lock failed", instance->desc->name);
        return false;
    }
    return true;
}

void ble_service_unlock_input_frame(BleServiceObject* instance) {
    if (tovi_semaphore_release(instance->frame_lock) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "%s - frame unlock failed", instance->desc->name);
    }
}

bool ble_service_enqueue_message(BleServiceObject* instance, BleCommand command, const void* data,
                                 size_t data_size) {
    (void)data;
    (void)data_size;
    // The message carries just the command and the service index; the frame itself waits in
    // frame_buf, and the data arguments are not used.
    BleServiceCommand msg = {(uint8_t)command, (uint16_t)instance->desc->index};
    if (tovi_message_queue_put(instance->message_queue, &msg, BLE_SERVICE_LOCK_TIMEOUT) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "%s - unable to enqueue for processing", instance->desc->name);
        return false;
    }
    return true;
}

void ble_service_prepare_frame(BleServiceObject* instance, BleIntercomFrameType frame_type,
                               uint8_t command_event, size_t data_size, const void* data) {
    tovi_assert(data_size <= BLE_SERVICE_MAX_DATA);
    // The reserved byte starts at 0, so a result has to be written after this call.
    BleIntercomFrameHeader header = {(uint8_t)frame_type, command_event, (uint8_t)instance->desc->index, 0,
                                     (uint32_t)data_size};
    memcpy(instance->output, &header, sizeof(header));
    if (data_size && data) memcpy(instance->output + sizeof(header), data, data_size);
}

void ble_service_post_answer(BleServiceObject* instance) {
    // There is one output buffer: preparing another frame overwrites an answer that has not been
    // taken.
    instance->answer_pending = true;
}

const uint8_t* ble_service_take_answer(BleServiceObject* instance, size_t* size) {
    tovi_assert(instance);
    tovi_assert(size);
    // Without a pending answer, size is left untouched. Otherwise the returned pointer refers to
    // the object's own buffer, whose contents last until the next frame is prepared.
    if (!instance->answer_pending) return NULL;
    instance->answer_pending = false;
    BleIntercomFrameHeader header;
    memcpy(&header, instance->output, sizeof(header));
    *size = header.data_size + sizeof(header);
    return instance->output;
}

void ble_service_switch_state(BleServiceObject* instance, BleServiceState state) {
    instance->state = state;
}

// The ServiceInit answer, with the result in the reserved byte (0 for success).
static void post_init_answer(BleServiceObject* instance, BleServiceInitResult result) {
    ble_service_prepare_frame(instance, BleIntercomFrameTypeResponse, BleCommandServiceInit, 0, NULL);
    instance->output[3] = (uint8_t)result;
    ble_service_post_answer(instance);
}

void ble_service_process_mailbox(BleServiceObject* instance, const BleIntercomFrameGeneric* input_frame) {
    tovi_assert(instance);
    tovi_assert(input_frame);
    const BleIntercomFrameHeader* header = &input_frame->header;
    // The header size is subtracted from the limit rather than added to data_size, because a
    // data_size of 0xFFFFFFFF plus 8 would wrap to 7 and pass.
    if (header->data_size > instance->frame_size - sizeof(BleIntercomFrameHeader)) {
        TOVI_LOG_W(TAG, "%s - frame of %lu bytes refused", instance->desc->name,
                   (unsigned long)(header->data_size + sizeof(BleIntercomFrameHeader)));
        // Every ServiceInit gets its one answer, so the main controller is not left waiting.
        if (header->frame_type == BleIntercomFrameTypeRequest && header->command == BleCommandServiceInit) {
            post_init_answer(instance, BleServiceInitResultRefused);
        }
        return;
    }
    // The buffer holds one frame, so a new one waits here for the previous one to be processed,
    // and is dropped if the wait runs out.
    if (!ble_service_lock_input_frame(instance)) return;
    // Bytes past this length may remain from an earlier frame, so handlers must keep to data_size.
    memcpy(instance->frame_buf, input_frame, sizeof(BleIntercomFrameHeader) + header->data_size);
    // With no message queued, ble_service_process would not run for this frame to release the
    // lock, so it is released here.
    if (!ble_service_enqueue_message(instance, BleCommandServiceProcessFrame, NULL, 0)) {
        ble_service_unlock_input_frame(instance);
    }
}

// The entries of a ServiceInit frame fit it and their characteristics; checked before any is set.
static bool init_entries_valid(const BleServiceObject* instance, const uint8_t* data, uint32_t data_size) {
    if (data_size < 1) return false;
    // A working copy of the capacities, with 0 for a characteristic that has no buffer yet. It
    // lets repeated entries be judged in storing order: 3 bytes and then 4 for the same empty
    // characteristic are refused.
    uint8_t capacity[UINT8_MAX + 1];
    uint8_t count = data[0];
    uint8_t n = instance->desc->char_count;
    for (uint8_t i = 0; i < n; i++)
        capacity[i] = instance->chars[i]->data ? instance->chars[i]->max_data_size : 0;
    uint32_t offset = 1;
    for (uint8_t e = 0; e < count; e++) {
        // An entry is index, size and then the value. In 01 00 02 AA BB, one entry starts at
        // offset 1 and ends at 1 + 2 + 2 = 5, exactly the data size. Bytes after the last entry
        // are ignored.
        if (offset + 2 > data_size) return false;
        uint8_t index = data[offset];
        uint8_t size = data[offset + 1];
        if (index >= n || size == 0 || offset + 2 + size > data_size) return false;
        if (capacity[index] == 0) capacity[index] = size;  // the first value sets the capacity
        if (size > capacity[index]) return false;
        offset += 2u + size;
    }
    return true;
}

static void ble_service_target_init(BleServiceObject* instance, const uint8_t* data, uint32_t data_size) {
    // Registering again would trip the assertion in ble_characteristic_set_handle.
    if (instance->service_handler) {
        TOVI_LOG_W(TAG, "%s - already registered", instance->desc->name);
        post_init_answer(instance, BleServiceInitResultAlreadyRegistered);
        return;
    }
    // Checking the whole frame first means that a refused one leaves the characteristics
    // unchanged.
    if (!init_entries_valid(instance, data, data_size)) {
        TOVI_LOG_W(TAG, "%s - frame refused", instance->desc->name);
        post_init_answer(instance, BleServiceInitResultRefused);
        return;
    }
    uint32_t offset = 1;
    for (uint8_t e = 0; e < data[0]; e++) {
        uint8_t index = data[offset];
        uint8_t size = data[offset + 1];
        // The result needs no test, since the check above already covered index, empty size and
        // capacity.
        ble_characteristic_set_data(instance->chars[index], data + offset + 2, size);
        offset += 2u + size;
    }
    // The values must be in place by now, because registration copies them into the attributes. If
    // the radio is not set up, this fails before a handler is assigned, and a later ServiceInit
    // can try again.
    bool registered = ble_worker_register_service(instance);
    if (registered) ble_service_switch_state(instance, BleServiceStateReady);
    post_init_answer(instance, registered ? BleServiceInitResultOk : BleServiceInitResultNotRegistered);
}

static void ble_service_target_notify(BleServiceObject* instance, const uint8_t* data, uint32_t data_size) {
    // The length is tested first, so that index and size can be read. 01 03 and three value bytes
    // pass as 2 + 3 = 5.
    if (data_size < 2 || data[0] >= instance->desc->char_count || 2u + data[1] > data_size) {
        TOVI_LOG_W(TAG, "%s - frame refused", instance->desc->name);
        return;
    }
    BleCharacteristicObject* characteristic = instance->chars[data[0]];
    // An empty value or one above the capacity is refused here, and then nothing is passed to the
    // worker.
    if (!ble_characteristic_set_data(characteristic, data + 2, data[1])) {
        TOVI_LOG_W(TAG, "%s - value of %u bytes refused", instance->desc->name, (unsigned)data[1]);
        return;
    }
    ble_worker_notify(characteristic->handle, data[1], data + 2);
}

static void execute_handler(BleServiceObject* instance, uint8_t command, const uint8_t* data,
                            uint32_t data_size) {
    if (command == BleCommandServiceInit) {
        ble_service_target_init(instance, data, data_size);
        return;
    }
    // No other request has a handler; answering it would repeat a stale frame.
    TOVI_LOG_W(TAG, "%s - command %u not handled", instance->desc->name, (unsigned)command);
}

bool ble_service_process(BleServiceObject* instance, const BleServiceCommand* msg) {
    tovi_assert(instance);
    tovi_assert(msg);
    // On false nothing has been handled, and the frame still occupies its buffer.
    if (!ble_service_lock(instance)) return false;
    if (msg->type == BleCommandServiceProcessFrame) {
        BleIntercomFrameHeader header;
        memcpy(&header, instance->frame_buf, sizeof(header));
        // This points into frame_buf, so the frame lock must be held until the handler has
        // returned.
        const uint8_t* data = instance->frame_buf + sizeof(header);
        switch (header.frame_type) {
            case BleIntercomFrameTypeRequest:
                execute_handler(instance, header.command, data, header.data_size);
                break;
            case BleIntercomFrameTypeNotification:
                if (header.command == BleCommandServiceNotify) {
                    ble_service_target_notify(instance, data, header.data_size);
                }
                break;
            default:
                break;
        }
        // Ignored frame types release the buffer too; otherwise the next frame would wait in vain.
        ble_service_unlock_input_frame(instance);
    } else {
        // No frame belongs to such a message. A ServiceInit arriving this way has size 0, which is
        // refused before the NULL data is read.
        execute_handler(instance, msg->type, NULL, 0);
    }
    ble_service_unlock(instance);
    return true;
}
