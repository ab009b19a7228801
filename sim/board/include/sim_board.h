// The board: wiring of the chip models to the host (sim_board_link.h: the intercom port).
// Host only. Everything here is called on the CPU thread.
#pragma once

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

#ifdef __cplusplus
}
#endif
