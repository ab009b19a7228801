// The log port on the host: the low-power UART's transmit line to the console (see sim_board.h).
// Bytes are written as they leave the line, so the log paces as on the board; a console that nobody
// reads is the console's problem, never the firmware's.
#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include <sim_core.h>

#include "sim_board.h"
#include "sim_chip.h"

namespace {

struct Console {
    int fd = -1;
    int copy_fd = -1;
};
Console console;

void write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= (size_t)n;
    }
}

void on_byte(void*, uint8_t byte) {
    write_all(console.fd, &byte, 1);
    if (console.copy_fd >= 0) write_all(console.copy_fd, &byte, 1);
}

void drain(void*) {
    sim_chip_uart_flush_tx(SimChipUartUlp);
}

}  // namespace

extern "C" void sim_board_console_attach(int fd, int copy_fd) {
    static bool hooked = false;
    console.fd = fd;
    console.copy_fd = copy_fd;
    sim_chip_uart_set_sink(SimChipUartUlp, on_byte, nullptr);
    if (!hooked) {
        hooked = true;
        sim_halt_hook_add(drain, nullptr);
    }
}
