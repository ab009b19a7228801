// Inside the status-lights service: the service object and the receiver's check, for the service
// and its tests.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <intercom/intercom.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/event_loop_timer.h>
#include <tovi/core/message_queue.h>

#include "status_lights_presets.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_LIGHTS_QUEUE_SIZE 8u
// The receiver waits this long for room in the queue, then drops the command: it runs on the
// link's receive thread, which every channel shares.
#define STATUS_LIGHTS_RX_WAIT_TICKS 100u

typedef struct {
    ToviEventLoop* event_loop;
    ToviMessageQueue* command_queue;
    ToviEventLoopTimer* timer;
    Intercom* intercom;
    StatusLightsGenericPreset* preset_instance;
    const StatusLightsPresetBase* preset_api;
    volatile uint32_t dropped;  // commands the receiver dropped: refused by the check or the queue full
} StatusLights;

// Whether a frame on the channel is a command the service runs (4 bytes, a known preset); logs why
// not once per frame.
bool status_lights_command_is_valid(const void* data, size_t size);

// The channel's receiver (context: the service).
void status_lights_rx(const void* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
