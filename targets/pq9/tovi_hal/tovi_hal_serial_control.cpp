// Serial control (see tovi_hal_serial_control.h).
//
// The log rate is checked against the log's own range before anything else, without a handle: the
// serial driver's range is the same for every port, and "no log port" has no handle to ask.
#include <tovi_hal/tovi_hal_serial_control.h>

#include <stdlib.h>

#include <tovi/core/check.h>

namespace {

// Port ownership and the log port are managed on one control thread, so changes to them cannot
// overlap. A public call packs its arguments into a message, queues it and sleeps until the thread
// has run the handler picked by message type. The handlers share the state behind
// tovi_hal_serial_control: a handle with an in_use flag per port, the port the log is writing to
// now, and the configured log port and rate. The configuration outlives a loan of the port:
// acquiring the log port silences the log, and releasing it brings the log back.
constexpr uint32_t kDoneBit = 1u;

// The layout the queue item has on the chip; the queue is sized from the type, never from this.
static_assert(sizeof(void*) != 4 || sizeof(ToviHalSerialControlMessage) == 16, "one queue item is 16 bytes");

// Must not run on the control thread, which would then wait for a handler that it alone can run.
void* request(ToviHalSerialControlMessageType type, void* input, void* output) {
    ToviHalSerialControlMessage message = {type, tovi_event_flag_alloc(), input, output};
    tovi_check(tovi_message_queue_put(tovi_hal_serial_control->queue, &message, ToviWaitForever) ==
               ToviStatusOk);
    // The wait has no timeout because input and output may point to the caller's locals, as in
    // acquire; returning sooner would leave the handler writing to a dead stack frame.
    tovi_event_flag_wait(message.api_lock, kDoneBit, ToviFlagWaitAny, ToviWaitForever);
    tovi_event_flag_free(message.api_lock);
    return output;
}

// On the control thread only. The handler goes before the port, so no log line is written to a port
// being shut down, and the port is up before the handler comes back.
void log_set_handle(ToviHalSerialHandle* handle) {
    ToviHalSerialControl* control = tovi_hal_serial_control;
    // Setting the same port again also passes through here, which is how a changed baud rate takes
    // effect.
    if (control->log_serial != NULL) {
        tovi_log_remove_handler(control->log_handler);
        tovi_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if (handle != NULL) {
        control->log_serial = handle;
        tovi_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = ToviLogHandler{tovi_hal_serial_control_log_callback, handle};
        tovi_log_add_handler(control->log_handler);
    }
}

// True for the configured port even while the log is detached from it. With ToviHalSerialIdMax
// configured it matches no port.
bool is_log_port(ToviHalSerialId id) {
    return tovi_hal_serial_control->log_config_serial_id == id;
}

}  // namespace

extern "C" {

// NULL until init has run; the functions below use that as the mark of a driver not yet started.
ToviHalSerialControl* tovi_hal_serial_control = NULL;

// Indexed by message type, so the entries must stay in the order of the enum's values. A handler's
// result tells the thread whether to keep running.
const ToviHalSerialControlCommandHandler
    tovi_hal_serial_control_handlers[ToviHalSerialControlMessageTypeMax] = {
        tovi_hal_serial_control_handler_stop,    tovi_hal_serial_control_handler_acquire,
        tovi_hal_serial_control_handler_release, tovi_hal_serial_control_handler_in_use,
        tovi_hal_serial_control_handler_logging,
};

void tovi_hal_serial_control_init(void) {
    tovi_check(tovi_hal_serial_control == NULL);
    ToviHalSerialControl* control = (ToviHalSerialControl*)calloc(1, sizeof(ToviHalSerialControl));
    // The release handler gets just a handle and reads this id to tell whether it is the log port.
    for (uint32_t i = 0; i < ToviHalSerialIdMax; i++) control->handles[i].id = (ToviHalSerialId)i;
    control->queue =
        tovi_message_queue_alloc(TOVI_HAL_SERIAL_CONTROL_QUEUE_SIZE, sizeof(ToviHalSerialControlMessage));
    control->thread = tovi_thread_alloc_service("SerialControlDriver", TOVI_HAL_SERIAL_CONTROL_STACK_SIZE,
                                                tovi_hal_serial_control_thread, NULL);
    tovi_thread_set_priority(control->thread, ToviThreadPriorityHighest);
    // The zero left by calloc would name the port of handles[0]; ToviHalSerialIdMax stands for no
    // log port.
    control->log_config_serial_id = ToviHalSerialIdMax;
    // Published before the thread starts, because the thread reaches its queue through this
    // pointer.
    tovi_hal_serial_control = control;
    tovi_thread_start(control->thread);
}

// Does not wait for a busy port: the result is NULL if the port is already taken.
ToviHalSerialHandle* tovi_hal_serial_control_acquire(ToviHalSerialId id) {
    tovi_check(tovi_hal_serial_control != NULL);
    // The handler indexes handles with this id without checking it again.
    tovi_check((uint32_t)id < ToviHalSerialIdMax);
    ToviHalSerialHandle* handle = NULL;
    request(ToviHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void tovi_hal_serial_control_set_logging_config(ToviHalSerialId id, uint32_t baud_rate) {
    // ToviHalSerialIdMax itself is allowed here and turns logging off.
    tovi_check((uint32_t)id <= ToviHalSerialIdMax);
    tovi_check(baud_rate >= TOVI_HAL_SERIAL_CONTROL_LOG_MIN_BAUD &&
               baud_rate <= TOVI_HAL_SERIAL_CONTROL_LOG_MAX_BAUD);
    // Before init the call still checks its arguments, but the setting is not kept.
    if (tovi_hal_serial_control == NULL) return;
    if ((uint32_t)id < ToviHalSerialIdMax) {
        tovi_check(tovi_hal_serial_is_baud_rate_supported(&tovi_hal_serial_control->handles[id], baud_rate));
    }
    ToviHalSerialControlMessageInputLogging input = {id, baud_rate};
    request(ToviHalSerialControlMessageTypeLogging, &input, NULL);
}

void tovi_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    // The driver takes an empty write for a programming error, and an empty log message is not one.
    if (size == 0) return;
    tovi_hal_serial_tx((ToviHalSerialHandle*)context, data, (uint32_t)size, ToviWaitForever);
}

int32_t tovi_hal_serial_control_thread(void* context) {
    (void)context;
    bool running = true;
    while (running || tovi_message_queue_get_count(tovi_hal_serial_control->queue) > 0) {
        ToviHalSerialControlMessage message;
        tovi_check(tovi_message_queue_get(tovi_hal_serial_control->queue, &message, ToviWaitForever) ==
                   ToviStatusOk);
        tovi_check((uint32_t)message.type < ToviHalSerialControlMessageTypeMax);
        running = tovi_hal_serial_control_handlers[message.type](message.input, message.output);
        // Set after the handler, so the output is in place when the caller wakes. A message
        // without a lock has nobody waiting.
        if (message.api_lock != NULL) tovi_event_flag_set(message.api_lock, kDoneBit);
    }
    return 0;
}

bool tovi_hal_serial_control_handler_stop(void* input, void* output) {
    (void)input;
    (void)output;
    return false;
}

bool tovi_hal_serial_control_handler_acquire(void* input, void* output) {
    const ToviHalSerialId id = *(const ToviHalSerialId*)input;
    ToviHalSerialHandle** result = (ToviHalSerialHandle**)output;
    ToviHalSerialHandle* handle = &tovi_hal_serial_control->handles[id];
    if (handle->in_use) {
        *result = NULL;
        return true;
    }
    // The log must let go before the new owner gets the handle. The port is then shut down, and
    // this handler does not start it again.
    if (is_log_port(id)) log_set_handle(NULL);
    handle->in_use = true;
    *result = handle;
    return true;
}

bool tovi_hal_serial_control_handler_release(void* input, void* output) {
    (void)output;
    ToviHalSerialHandle* handle = *(ToviHalSerialHandle**)input;
    tovi_assert(handle->in_use);
    tovi_hal_serial_deinit(handle);
    handle->in_use = false;
    // Comes after the deinit and the cleared flag, since it may start the port again at once, at
    // the stored log rate.
    if (is_log_port(handle->id)) log_set_handle(handle);
    return true;
}

bool tovi_hal_serial_control_handler_in_use(void* input, void* output) {
    const ToviHalSerialId id = *(const ToviHalSerialId*)input;
    *(bool*)output = tovi_hal_serial_control->handles[id].in_use;
    return true;
}

bool tovi_hal_serial_control_handler_logging(void* input, void* output) {
    (void)output;
    const ToviHalSerialControlMessageInputLogging* logging =
        (const ToviHalSerialControlMessageInputLogging*)input;
    ToviHalSerialControl* control = tovi_hal_serial_control;
    // Stored first: log_set_handle reads the rate from here, and a later release reads both.
    control->log_config_serial_id = logging->id;
    control->log_config_serial_baud_rate = logging->baud_rate;
    // If the chosen port is taken, the log stops for now and the release handler starts it there
    // later.
    if ((uint32_t)logging->id < ToviHalSerialIdMax && !control->handles[logging->id].in_use) {
        log_set_handle(&control->handles[logging->id]);
    } else {
        log_set_handle(NULL);
    }
    return true;
}

}  // extern "C"
