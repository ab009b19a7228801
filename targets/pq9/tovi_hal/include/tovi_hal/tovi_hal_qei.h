// The rotary encoder on the quadrature encoder interface (QEI): tracks whether the knob is idle or
// turning and reports each change of position as a signed step count to one callback. Each burst of
// turning is counted from 0: when the knob stops, the counter and the baseline go back to 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3,  // never entered
} ToviHalQeiState;

// Runs in interrupt context (level 10): it may only hand the delta over.
typedef void (*ToviHalQeiDeltaPosCallback)(int16_t delta, void* context);

typedef struct {
    ToviHalQeiState state;
    int pos;  // the last position seen: the baseline of the next delta
    ToviHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
} ToviHalQei;

// Pins, peripheral and interrupt; called by the input service.
void tovi_hal_qei_init(void);

// Stores the callback and its context (called once, right after tovi_hal_qei_init). Until then
// movements are tracked but not reported. A NULL callback crashes.
void tovi_hal_qei_set_delta_pos_callback(ToviHalQeiDeltaPosCallback callback, void* context);

// The QEI interrupt's handler, installed in the QEI slot; `context` is not read.
void tovi_qei_irq_callback(void* context);

// Reports the change from the baseline to `position` (as a signed 16-bit step, so a wrap of the
// counter gives the shorter direction) and makes it the baseline; in IDLE it only resets the
// baseline to 0.
void tovi_hal_qei_process(uint16_t position);

extern ToviHalQei tovi_hal_qei;

#ifdef __cplusplus
}
#endif
