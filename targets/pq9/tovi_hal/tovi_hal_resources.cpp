/*
 * Readies the board's pins and their interrupt lines in two stages. The early stage clocks both
 * GPIO blocks, writes the pad selection registers and makes the listed inputs plain inputs. The
 * later stage gives the GPIO interrupt lines one shared level and enables them. The input pin loop
 * can also be called alone to give the same pins another mode.
 */
#include <tovi_hal/tovi_hal_resources.h>

#include <cmsis_core.h>
#include <tovi/core/log.h>

#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_interrupt.h>
#include <tovi_hal/tovi_hal_pins.h>
#include <chip_regs.h>

namespace {

constexpr uint32_t kPadSelectionReg0 = 0x41300610u;
constexpr uint32_t kPadSelectionReg2 = 0x41300618u;

// EGPIO_PIN_0 to EGPIO_PIN_7, ULP_EGPIO_PIN, NPSS_TO_MCU_GPIO_INTR, in this order.
constexpr IRQn_Type kGpioLines[] = {
    (IRQn_Type)52, (IRQn_Type)53, (IRQn_Type)54, (IRQn_Type)55, (IRQn_Type)56,
    (IRQn_Type)57, (IRQn_Type)58, (IRQn_Type)59, (IRQn_Type)18, (IRQn_Type)21,
};

}  // namespace

extern "C" {

void tovi_hal_resources_init_early(void) {
    tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
    tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
    reg_write32(kPadSelectionReg0, 0x003FFDFEu);
    reg_write32(kPadSelectionReg2, 0x00000FCEu);
    tovi_hal_resources_init_input_pins(GpioModeInput);
}

void tovi_hal_resources_init_input_pins(GpioMode mode) {
    for (size_t i = 0; i < input_pins_count; i++) {
        const GpioPin* pin = input_pins[i].gpio;
        // UULP pins get no pull; the others idle high, which suits the falling edges in the input
        // table.
        const GpioPull pull = pin->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        tovi_hal_gpio_init(pin, mode, pull, GpioSpeedLow);
    }
}

void tovi_hal_resources_init(void) {
    for (IRQn_Type line : kGpioLines) {
        // The level is set before the line is enabled, so no interrupt arrives at another
        // priority.
        tovi_hal_interrupt_set_level(line, TOVI_HAL_INTERRUPT_LEVEL_RTOS_MASK);
        NVIC_EnableIRQ(line);
    }
    tovi_log_print_format(ToviLogLevelInfo, "ToviHalResources", "Init OK");
}

}  // extern "C"
