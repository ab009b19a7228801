// Board resources of the application core: GPIO clocks, pad selection, the input pins and the GPIO
// interrupt lines.
#pragma once

#include <tovi_hal/tovi_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

// GPIO clocks on, the pads handed to the application core, the input pins configured as inputs.
void tovi_hal_resources_init_early(void);

// Every row of the input pin table in `mode`: pull-up in the Hp and Ulp groups, no pull in the Uulp
// group (those pads cannot pull).
void tovi_hal_resources_init_input_pins(GpioMode mode);

// The GPIO pin lines (52-59), the ULP pin line (18) and the power-management GPIO line (21) at level 5,
// enabled; logs "Init OK" under "ToviHalResources". The group lines (50, 51, 19) stay disabled.
void tovi_hal_resources_init(void);

#ifdef __cplusplus
}
#endif
