// The board: wiring of the chip models to the host (sim_board_link.h: the intercom port).
// Host only. Everything here is called on the CPU thread, or before the firmware starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_board.h is host-only"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The log port: every byte that leaves the low-power UART's transmit line goes to `fd` (the console,
// usually standard output) and, when `copy_fd` is not -1, also to `copy_fd` (a log file), at the
// simulated time it leaves the line. When the core halts, what is still in the port's FIFO and
// shift register is written out before the process ends, so a crash report is never cut short.
void sim_board_console_attach(int fd, int copy_fd);
// The copy is plain text (no escape sequences, LF line ends) unless `raw`: then the console's bytes as
// they are.
void sim_board_console_copy_raw(int raw);

// The network behind the access points: makes TAP device `name` (IFF_TAP | IFF_NO_PI, left down and
// unconfigured) and connects it to the air: the station's frames while joined are written to it, and
// every frame read from it goes into the air. `made` gets the device's name. Returns 1, or 0 with one
// line on stderr when the device cannot be made. Call once, before the firmware starts.
int sim_board_tap_open(const char* name, char* made, size_t made_size);

// A test aid outside the board and the firmware image, which the program links in and registers here
// (tests/support/udp_echo): the firmware program's --udp-echo PORT calls `start` with the port before
// the firmware starts. Register before the program's set-up runs (from a static initializer).
typedef void (*SimBoardUdpEcho)(uint16_t port);
void sim_board_register_udp_echo(SimBoardUdpEcho start);
// The registered echo, or NULL.
SimBoardUdpEcho sim_board_udp_echo(void);

#ifdef __cplusplus
}
#endif
