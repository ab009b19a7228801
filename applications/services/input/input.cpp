// The input service (see input.h). Pin interrupts only start the debounce timer; debouncing and
// sending run on "InputSrv"; the encoder's callback only queues its delta.
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/record.h>
#include <tovi_hal/tovi_hal_gpio.h>
#include <tovi_hal/tovi_hal_qei.h>

#include "input_i.h"

static_assert(sizeof(InputCommonEvent) == 4, "an input event is 4 bytes on the wire");

#define TAG "InputSrv"

extern "C" {

bool input_debounce_tick(InputKeyState* states, size_t count, const bool* active, InputReportCallback report,
                         void* context) {
    bool moved = false;
    for (size_t i = 0; i < count; i++) {
        InputKeyState* s = &states[i];
        if (active[i] && s->debounce_count < INPUT_DEBOUNCE_COUNT) {
            s->debounce_count++;
            moved = true;
            continue;
        }
        if (!active[i] && s->debounce_count > 0) {
            s->debounce_count--;
            moved = true;
            continue;
        }
        // At its end: reported only once no pin earlier in the table counts in this tick.
        if (moved) continue;
        if (active[i] != s->level) {
            s->level = active[i];
            report(s, context);
        }
    }
    return moved;
}

bool input_event_of(const InputKeyState* state, InputCommonEvent* event) {
    memset(event, 0, sizeof(*event));
    event->device = state->pin->device;
    switch (state->pin->device) {
        case InputDeviceButton:
            event->button = state->pin->button;
            event->action = state->level ? InputActionPress : InputActionRelease;
            return true;
        case InputDeviceSwitch:
            // Leaving a position is not reported: the next position's press tells it.
            if (!state->level) return false;
            event->switch_position = state->pin->pos;
            return true;
        default:
            return false;
    }
}

void input_queue_event(InputSrv* srv, const InputCommonEvent* event) {
    if (tovi_message_queue_put(srv->input_queue, event, 0) != ToviStatusOk) {
        __atomic_fetch_add(&srv->dropped, 1u, __ATOMIC_RELAXED);
    }
}

}  // extern "C"

namespace {

void report(InputKeyState* state, void* context) {
    InputCommonEvent event;
    if (input_event_of(state, &event)) input_queue_event(static_cast<InputSrv*>(context), &event);
}

bool pin_active(const InputKeyState& state) {
    return !tovi_hal_gpio_read(state.pin->gpio);
}

void debounce_tick(void* context) {
    InputSrv* srv = static_cast<InputSrv*>(context);
    bool active[16];
    tovi_check(input_pins_count <= sizeof(active) / sizeof(active[0]));
    for (size_t i = 0; i < input_pins_count; i++) active[i] = pin_active(srv->key_states[i]);
    if (!input_debounce_tick(srv->key_states, input_pins_count, active, report, srv)) {
        tovi_event_loop_timer_stop(srv->debounce_timer);
    }
}

void pin_interrupt(void* context) {
    tovi_event_loop_set_custom_event(static_cast<InputSrv*>(context)->event_loop, INPUT_CUSTOM_EVENT_PIN);
}

void send_one(ToviEventLoopObject, void* context);

void custom_event(uint32_t events, void* context) {
    InputSrv* srv = static_cast<InputSrv*>(context);
    if ((events & INPUT_CUSTOM_EVENT_PIN) != 0 && !tovi_event_loop_timer_is_running(srv->debounce_timer)) {
        tovi_event_loop_timer_start(srv->debounce_timer, INPUT_DEBOUNCE_TICK_MS);
    }
    // The main controller is there: what waited goes, in order.
    if ((events & INPUT_CUSTOM_EVENT_LINK_UP) != 0 &&
        !tovi_event_loop_is_subscribed(srv->event_loop, srv->input_queue)) {
        tovi_event_loop_subscribe_message_queue(srv->event_loop, srv->input_queue, ToviEventLoopEventIn,
                                                send_one, srv);
    }
}

void encoder_delta(int16_t delta, void* context) {
    InputCommonEvent event;
    memset(&event, 0, sizeof(event));
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    input_queue_event(static_cast<InputSrv*>(context), &event);
}

void send_one(ToviEventLoopObject, void* context) {
    InputSrv* srv = static_cast<InputSrv*>(context);
    InputCommonEvent event;
    if (tovi_message_queue_get(srv->input_queue, &event, 0) != ToviStatusOk) return;
    // Only a main controller that was there and went slow costs an event: the queue drains from the
    // link's first handshake on. An event the link does not take in time is lost, once logged per
    // outage and counted.
    if (!intercom_sender_send(&srv->sender, srv->intercom, IntercomChannelInput, &event, sizeof(event),
                              tovi_ms_to_ticks(INTERCOM_SENDER_WAIT_MS)))
        return;
    // The link is up now: say what was lost while it was not (or while the queue was full).
    const uint32_t dropped = __atomic_exchange_n(&srv->dropped, 0u, __ATOMIC_RELAXED);
    if (dropped != 0) TOVI_LOG_W(TAG, "%lu input events dropped: queue full", (unsigned long)dropped);
}

}  // namespace

extern "C" InputSrv* input_alloc(void) {
    InputSrv* srv = new InputSrv();
    srv->input_queue = tovi_message_queue_alloc(INPUT_QUEUE_SIZE, sizeof(InputCommonEvent));
    srv->event_loop = tovi_event_loop_alloc();
    srv->debounce_timer =
        tovi_event_loop_timer_alloc(srv->event_loop, debounce_tick, ToviEventLoopTimerTypePeriodic, srv);
    srv->key_states = static_cast<InputKeyState*>(malloc(sizeof(InputKeyState) * input_pins_count));
    srv->dropped = 0;
    srv->sender = INTERCOM_SENDER_INIT(TAG, "Input event");
    srv->intercom = static_cast<Intercom*>(tovi_record_open("intercom"));

    for (size_t i = 0; i < input_pins_count; i++) {
        InputKeyState* s = &srv->key_states[i];
        s->pin = &input_pins[i];
        s->debounce_count = 0;
        s->level = pin_active(*s);
        // The switch position, and any button held at start, are reported once.
        if (s->level) report(s, srv);
        tovi_hal_gpio_add_int_callback(s->pin->gpio, s->pin->cond, pin_interrupt, srv);
    }

    tovi_event_loop_set_custom_event_callback(srv->event_loop, custom_event, srv);
    // Until the main controller first comes, events wait in the queue (a full queue counts its drops),
    // and the debounce goes on: no send waits for it.
    intercom_notify_connected(srv->intercom, srv->event_loop, INPUT_CUSTOM_EVENT_LINK_UP);
    tovi_hal_qei_init();
    tovi_hal_qei_set_delta_pos_callback(encoder_delta, srv);
    return srv;
}

extern "C" int32_t input_srv(void* arg) {
    (void)arg;
    InputSrv* srv = input_alloc();
    tovi_event_loop_run(srv->event_loop);
    return 0;
}
