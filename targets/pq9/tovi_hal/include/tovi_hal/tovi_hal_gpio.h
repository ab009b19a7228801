// General-purpose pins of the application core in its three groups: the SoC group (Hp), the
// ultra-low-power group (Ulp) and the power-management block's group (Uulp). Configuration, reads,
// open-drain driving and edge-interrupt callbacks. The board's named pins are in tovi_hal_pins.h.
//
// A pin is always passed as the address of one of the named constants: the interrupt table finds a
// pin by that address. Configuration, adding and removing callbacks run inside the core runtime's
// critical section and may be called from threads and from interrupt handlers (also from within the
// pin's own callback). Programming errors crash.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    GpioTypeHp = 0,
    GpioTypeUlp = 1,
    GpioTypeUulp = 2,
} GpioType;

typedef struct {
    GpioType type;
    uint8_t pin;
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    // Released (input) until tovi_hal_gpio_write_open_drain(pin, false) drives it low.
    GpioModeOutputOpenDrain = 2,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

// The pad's slew-rate bit.
typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

typedef enum {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

// The pad's function number, with the names the drivers use.
typedef enum __attribute__((packed)) {
    GpioAltFnUnused = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6 = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,

    GpioAltFn2USART0_CLK = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_CTS = 2,
    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
    GpioAltFn6UART1_RX = 6,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
    GpioAltFn9UART1_TX = 9,
    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
} GpioAltFn;

// Runs in interrupt context at preemption level 5: it may only hand work over.
typedef void (*GpioExtiCallback)(void* context);

// The interrupt table. A slot is free while its callback is NULL.
typedef struct {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
} GpioHpUlpInterrupt;

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioUulpInterrupt;

#define TOVI_HAL_GPIO_HP_ULP_SLOTS 8u
#define TOVI_HAL_GPIO_UULP_SLOTS 4u

typedef struct {
    GpioHpUlpInterrupt hp_ulp[2][TOVI_HAL_GPIO_HP_ULP_SLOTS];  // [GpioTypeHp or GpioTypeUlp][slot]
    GpioUulpInterrupt uulp[TOVI_HAL_GPIO_UULP_SLOTS];          // by Uulp pin number
} GpioInterrupt;

// Configures a pin completely: pad (pull, slew rate), direction and function. In the Ulp group pull
// and slew rate are shared by groups of four pins (0-3, 4-7, 8-11): the last pin configured sets them
// for all four. Uulp pads cannot pull: any pull but GpioPullNo crashes; the speed is ignored there.
void tovi_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);

// tovi_hal_gpio_init_ex with GpioAltFnUnused.
void tovi_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);

// tovi_hal_gpio_init with GpioPullNo and GpioSpeedLow; with GpioModeInput it releases a pin.
void tovi_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

// Selects which low-power function a Ulp pin offers to the SoC pads.
void tovi_hal_gpio_enable_ulp_on_hp(const GpioPin* pin, GpioAltFn alt_fn);

// Open-drain pin: true releases the line, false drives it low.
void tovi_hal_gpio_write_open_drain(const GpioPin* pin, bool state);

// The level on the pad.
bool tovi_hal_gpio_read(const GpioPin* pin);

// Attaches an edge interrupt. Hp and Ulp: the first free of the group's 8 slots (a pin added twice
// holds two); only Hp pins 0-63 can interrupt. Uulp: pins 0-3, one entry each, replaced on a second
// add (the edge bits of both adds stay set).
void tovi_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                    void* context);

// Detaches it (the first slot holding this pin, for Hp and Ulp); a Hp or Ulp pin without a slot
// crashes.
void tovi_hal_gpio_remove_int_callback(const GpioPin* pin);

// Internal steps, exposed for the tests; each crashes when handed a pin of another group.
void tovi_hal_gpio_init_hp_ulp(const GpioPin* pin, GpioMode mode, GpioAltFn alt_fn);
void tovi_hal_gpio_init_uulp(const GpioPin* pin, GpioMode mode, GpioAltFn alt_fn);
uint8_t tovi_hal_gpio_get_free_interrupt_index_hp_ulp(const GpioPin* pin);
void tovi_hal_gpio_add_int_callback_hp_ulp(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                           void* context);
void tovi_hal_gpio_add_int_callback_uulp(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                         void* context);
uint8_t tovi_hal_gpio_get_configured_interrupt_index_hp_ulp(const GpioPin* pin);

// The interrupt table (all zero at start).
extern volatile GpioInterrupt gpio_interrupt;

#ifdef __cplusplus
}
#endif
