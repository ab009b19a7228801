// Serial control: owns the handles of the three serial ports, hands a port out to one holder at a
// time, and runs the log port (a log handler that writes every log and crash line to the chosen
// port). Every change happens on the thread "SerialControlDriver", which serves requests from any
// thread in order through a message queue; a requester blocks until its request is done, so calls
// from interrupt context are not allowed.
//
// A port serves the log only while nobody holds it: acquiring the log port silences the log there.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tovi/core/event_flag.h>
#include <tovi/core/log.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/thread.h>

#include <tovi_hal/tovi_hal_serial.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    ToviHalSerialControlMessageTypeStop = 0,
    ToviHalSerialControlMessageTypeAcquire = 1,
    ToviHalSerialControlMessageTypeRelease = 2,
    ToviHalSerialControlMessageTypeInUse = 3,
    ToviHalSerialControlMessageTypeLogging = 4,
    ToviHalSerialControlMessageTypeMax = 5,
} ToviHalSerialControlMessageType;

// One queue item. `input` and `output` point into the requester's stack, which stays valid because
// the requester waits for completion.
typedef struct {
    ToviHalSerialControlMessageType type;
    ToviApiLock api_lock;  // may be NULL
    void* input;
    void* output;
} ToviHalSerialControlMessage;

typedef struct {
    ToviHalSerialId id;
    uint32_t baud_rate;
} ToviHalSerialControlMessageInputLogging;

#define TOVI_HAL_SERIAL_CONTROL_QUEUE_SIZE 8u
#define TOVI_HAL_SERIAL_CONTROL_STACK_SIZE 512u
#define TOVI_HAL_SERIAL_CONTROL_LOG_MIN_BAUD 9600u
#define TOVI_HAL_SERIAL_CONTROL_LOG_MAX_BAUD 4000000u

typedef struct {
    ToviHalSerialHandle handles[ToviHalSerialIdMax];  // handle i has id i
    ToviMessageQueue* queue;
    ToviThread* thread;
    ToviHalSerialId log_config_serial_id;  // ToviHalSerialIdMax: no log port
    uint32_t log_config_serial_baud_rate;
    ToviLogHandler log_handler;
    ToviHalSerialHandle* log_serial;  // the port the log writes to now, NULL when none
} ToviHalSerialControl;

// NULL until tovi_hal_serial_control_init.
extern ToviHalSerialControl* tovi_hal_serial_control;

// False: the control thread may end.
typedef bool (*ToviHalSerialControlCommandHandler)(void* input, void* output);
extern const ToviHalSerialControlCommandHandler
    tovi_hal_serial_control_handlers[ToviHalSerialControlMessageTypeMax];

// Once; a second call crashes.
void tovi_hal_serial_control_init(void);
// The port's handle, or NULL while someone holds it. Crashes before init.
ToviHalSerialHandle* tovi_hal_serial_control_acquire(ToviHalSerialId id);
// Chooses the log port (ToviHalSerialIdMax: none) and its rate (9600 to 4 000 000). An id above
// ToviHalSerialIdMax or a rate out of range crashes; before init the call does nothing. A held port
// keeps the choice but carries no log until it is free.
void tovi_hal_serial_control_set_logging_config(ToviHalSerialId id, uint32_t baud_rate);
// The log handler; the context is the log port's handle. Returns once every byte is in the FIFO.
void tovi_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context);
int32_t tovi_hal_serial_control_thread(void* context);

bool tovi_hal_serial_control_handler_stop(void* input, void* output);
bool tovi_hal_serial_control_handler_acquire(void* input, void* output);
bool tovi_hal_serial_control_handler_release(void* input, void* output);
bool tovi_hal_serial_control_handler_in_use(void* input, void* output);
bool tovi_hal_serial_control_handler_logging(void* input, void* output);

#ifdef __cplusplus
}
#endif
