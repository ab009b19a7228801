// Errors of the chip models: the firmware did something the chip does not allow or has no register
// for. They end the process with the message, because the run no longer shows the chip's behaviour.
#pragma once

[[noreturn]] __attribute__((format(printf, 1, 2))) void sim_chip_error(const char* format, ...);
