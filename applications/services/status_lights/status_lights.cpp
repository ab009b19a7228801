// The status-lights service (see status_lights.h): the receiver checks and queues each command; the
// service thread ends the running preset, starts the new one and steps it on its timer.
#include <status_lights/status_lights.h>

#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/record.h>
#include <tovi_hal/tovi_hal_pwm.h>

#include "status_lights_i.h"

// Turns each status-light frame into a running light pattern. The link's receive callback checks a
// frame and queues it; the event loop then takes it out on the service thread, replaces the
// current preset and restarts the timer, whose callback asks the preset for its next colour and
// writes it to the PWM. The preset pointers are touched only from the loop once it runs, so they
// need no lock; the receiver shares just the queue and the drop counter.
static_assert(sizeof(StatusLightsCommand) == 4, "a status-light command is 4 bytes on the wire");

#define TAG "StatusLights"

extern "C" {

bool status_lights_command_is_valid(const void* data, size_t size) {
    if (size != sizeof(StatusLightsCommand)) {
        TOVI_LOG_W(TAG, "Dropped a frame of %u bytes: a command is 4", (unsigned)size);
        return false;
    }
    // The size check above makes this read valid; the packed struct puts the preset at byte 0,
    // ahead of blue, green and red.
    const uint8_t preset = static_cast<const uint8_t*>(data)[0];
    // Keeps the later table lookup in range: 3 passes, 4 and above are refused.
    if (preset >= StatusLightsPresetMax) {
        TOVI_LOG_W(TAG, "Dropped a command with unknown preset %u", (unsigned)preset);
        return false;
    }
    return true;
}

void status_lights_rx(const void* data, size_t size, void* context) {
    StatusLights* lights = static_cast<StatusLights*>(context);
    if (!status_lights_command_is_valid(data, size)) {
        lights->dropped = lights->dropped + 1;
        return;
    }
    // The item length was fixed at 4 when the queue was created, so only a frame that passed the
    // check may be handed over.
    if (tovi_message_queue_put(lights->command_queue, data, STATUS_LIGHTS_RX_WAIT_TICKS) != ToviStatusOk) {
        lights->dropped = lights->dropped + 1;
        TOVI_LOG_W(TAG, "Dropped a command: the queue stayed full");
    }
}

}  // extern "C"

namespace {

void pattern_step(void* context) {
    StatusLights* lights = static_cast<StatusLights*>(context);
    StatusLightsColor color = {0, 0, 0};
    lights->preset_api->run(lights->preset_instance, &color);
    tovi_hal_pwm_set_rgb(color.r, color.g, color.b);
}

void execute(StatusLights* lights, const StatusLightsCommand& command) {
    // Null means nothing is running: before the first command, or after Off.
    if (lights->preset_api != nullptr) {
        lights->preset_api->free(lights->preset_instance);
        lights->preset_instance = nullptr;
        tovi_event_loop_timer_stop(lights->timer);
    }
    lights->preset_api = status_lights_preset_list[command.preset];
    if (lights->preset_api == nullptr) {
        // Off has no table entry. The timer was already stopped above if a preset was running, so
        // only the PWM is left to end.
        tovi_hal_pwm_stop();
        return;
    }
    tovi_hal_pwm_start();
    lights->preset_instance = lights->preset_api->alloc(command.color);
    tovi_event_loop_timer_start(lights->timer, (uint32_t)lights->preset_api->period_ms);
    // Shows the first colour at once; a static colour would otherwise appear only after its 1000
    // ms period.
    pattern_step(lights);
}

void command_ready(ToviEventLoopObject, void* context) {
    StatusLights* lights = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    if (tovi_message_queue_get(lights->command_queue, &command, 0) != ToviStatusOk) return;
    execute(lights, command);
}

StatusLights* status_lights_alloc() {
    StatusLights* lights = new StatusLights();
    lights->event_loop = tovi_event_loop_alloc();
    lights->command_queue = tovi_message_queue_alloc(STATUS_LIGHTS_QUEUE_SIZE, sizeof(StatusLightsCommand));
    tovi_event_loop_subscribe_message_queue(lights->event_loop, lights->command_queue, ToviEventLoopEventIn,
                                            command_ready, lights);
    lights->timer =
        tovi_event_loop_timer_alloc(lights->event_loop, pattern_step, ToviEventLoopTimerTypePeriodic, lights);
    lights->preset_instance = nullptr;
    lights->preset_api = nullptr;
    lights->intercom = static_cast<Intercom*>(tovi_record_open("intercom"));
    // Every object exists: the receiver may run from here on.
    intercom_set_rx_callback(lights->intercom, IntercomChannelStatusLights, status_lights_rx, lights);
    // Published last, so whoever opens the record finds a complete object.
    tovi_record_create("status_lights", lights);
    return lights;
}

}  // namespace

extern "C" int32_t status_lights_srv(void* arg) {
    (void)arg;
    StatusLights* lights = status_lights_alloc();
    tovi_event_loop_run(lights->event_loop);
    return 0;
}
