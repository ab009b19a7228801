// Puts the chip's models on the simulated bus when the host program starts, before any firmware
// code can reach a register.
#include "sim_chip.h"

namespace {

__attribute__((constructor)) void attach_chip_models() {
    sim_chip_clock_attach();
    sim_chip_gpio_attach();
    sim_chip_dma_attach();
    sim_chip_uart_attach();
    sim_chip_mcpwm_attach();
    sim_chip_qei_attach();
}

}  // namespace
