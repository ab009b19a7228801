// STAND-IN until serial control exists: the log-port call that "Init" makes into the hardware
// abstraction layer, with a minimal body (hal_standin.cpp). Delete both files when serial control
// lands, and include its header in main.cpp instead.
//
// The one seam that stays: tovi_hal_console_write, the raw byte output of the log port, implemented by
// the platform (on the host in sim/board/console.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// STAND-IN: serial port ids as serial control names them.
typedef uint8_t ToviHalSerialId;
enum {
    ToviHalSerialIdUsart0 = 0,
    ToviHalSerialIdUart1 = 1,
    ToviHalSerialIdUlpuart = 2,
    ToviHalSerialIdMax = 3,
};

// STAND-IN: the log port becomes the console (registered once as a log handler); the id and rate are
// not used.
void tovi_hal_serial_control_set_logging_config(ToviHalSerialId id, uint32_t baud_rate);

// Writes raw bytes of the log port; must not block on other firmware threads.
void tovi_hal_console_write(const char* data, size_t size);

#ifdef __cplusplus
}
#endif
