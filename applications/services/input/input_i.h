// Inside the input service: the per-pin debounce state and its tick, the service object, and the
// event queue's rules, for the service and its tests.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <intercom/intercom.h>
#include <intercom/intercom_sender.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/event_loop_timer.h>
#include <tovi/core/message_queue.h>

#include <input/input.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INPUT_DEBOUNCE_COUNT 10u  // samples, one per tick
#define INPUT_DEBOUNCE_TICK_MS 2u
#define INPUT_QUEUE_SIZE 32u
#define INPUT_CUSTOM_EVENT_PIN 1u
#define INPUT_CUSTOM_EVENT_LINK_UP 2u  // the link's first handshake: the queue starts to drain

typedef struct {
    const InputPin* pin;
    uint16_t debounce_count;  // 0 to INPUT_DEBOUNCE_COUNT
    bool level;               // the last reported state, true = active
} InputKeyState;

typedef struct {
    ToviEventLoop* event_loop;
    ToviMessageQueue* input_queue;
    ToviEventLoopTimer* debounce_timer;
    InputKeyState* key_states;
    Intercom* intercom;
    uint32_t dropped;       // events that found the queue full, not reported yet
    IntercomSender sender;  // events on channel 0 (the service's loop)
} InputSrv;

typedef void (*InputReportCallback)(InputKeyState* state, void* context);

// One debounce tick over `count` pins in table order; active[i] is pin i's sample (true: it reads 0).
// Calls `report` for each pin whose change is reported now (its `level` already updated). Returns
// whether any pin still counts; the timer stops when none does.
bool input_debounce_tick(InputKeyState* states, size_t count, const bool* active, InputReportCallback report,
                         void* context);

// The event a pin's reported change makes; false when it makes none (a switch position left).
bool input_event_of(const InputKeyState* state, InputCommonEvent* event);

// Creates the service: every object, then the pins' and the encoder's callbacks.
InputSrv* input_alloc(void);

// Queues an event without waiting; an event that finds the queue full is dropped and counted (from
// the service thread and from the encoder's interrupt alike).
void input_queue_event(InputSrv* srv, const InputCommonEvent* event);

#ifdef __cplusplus
}
#endif
