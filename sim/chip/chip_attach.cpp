// Puts the chip's models on the simulated bus when the host program starts, before any firmware
// code can reach a register.
#include "sim_chip.h"

namespace {

__attribute__((constructor)) void attach_chip_models() {
    sim_chip_clock_attach();
}

}  // namespace
