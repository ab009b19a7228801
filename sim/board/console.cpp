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

// The copy is plain text unless asked for the bytes as they are: the escape sequences (colours,
// cursor moves) and the CR of each CR LF are left out.
enum class Escape { kNone, kStart, kSequence };

struct Console {
    int fd = -1;
    int copy_fd = -1;
    bool copy_raw = false;
    Escape escape = Escape::kNone;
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

// Whether `byte` belongs in the plain copy, following the escape sequences it is part of.
bool plain(uint8_t byte) {
    switch (console.escape) {
        case Escape::kStart:
            console.escape = byte == '[' ? Escape::kSequence : Escape::kNone;
            return false;
        case Escape::kSequence:
            if (byte >= 0x40 && byte <= 0x7e) console.escape = Escape::kNone;
            return false;
        case Escape::kNone:
            break;
    }
    if (byte == 0x1b) {
        console.escape = Escape::kStart;
        return false;
    }
    return byte != '\r';
}

void on_byte(void*, uint8_t byte) {
    write_all(console.fd, &byte, 1);
    if (console.copy_fd >= 0 && (console.copy_raw || plain(byte))) write_all(console.copy_fd, &byte, 1);
}

void drain(void*) {
    sim_chip_uart_flush_tx(SimChipUartUlp);
}

}  // namespace

extern "C" void sim_board_console_copy_raw(int raw) {
    console.copy_raw = raw != 0;
}

extern "C" void sim_board_console_attach(int fd, int copy_fd) {
    static bool hooked = false;
    console.fd = fd;
    console.copy_fd = copy_fd;
    console.escape = Escape::kNone;
    sim_chip_uart_set_sink(SimChipUartUlp, on_byte, nullptr);
    if (!hooked) {
        hooked = true;
        sim_halt_hook_add(drain, nullptr);
    }
}
