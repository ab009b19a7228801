// STAND-INS: entry points of HAL modules that are not built yet, called by the bring-up sequences.
// Each module's own header replaces its line here when the module lands, and its stand-in in
// tovi_hal_later_standins.cpp is deleted.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_dma_init_early(void);       // DMA controller
void tovi_hal_random_init(void);          // random numbers of the network processor's block
void tovi_hal_serial_control_init(void);  // serial-port hand-out and the log port
void tovi_hal_pwm_init(void);             // status-light PWM
void sl_mbedtls_init(void);               // the crypto library's threading and random-number glue

// The input pins as inputs, with pull-ups where the pads can pull: the GPIO module's
// tovi_hal_resources_init_input_pins(GpioModeInput) takes this call's place.
void tovi_hal_resources_standin_input_pins(void);

#ifdef __cplusplus
}
#endif
