// The network behind the access points: a TAP device of the host. Every frame the station sends while
// joined is written to it (on the CPU thread, never waiting: a full queue drops the frame), and a host
// thread of the board reads what the host sends on it and hands each frame to the air. The board only
// makes the device; whoever uses it (a test in a network namespace) brings it up and configures it.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <hostlib/tap.h>

#include <sim_core.h>

#include "sim_board.h"
#include "sim_wifi.h"

namespace {

int g_fd = -1;

// The station's frames, on the CPU thread.
void to_tap(const uint8_t* frame, size_t length) {
    for (;;) {
        const ssize_t n = ::write(g_fd, frame, length);
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN (queue full), EIO (device down) and the rest: the frame is lost on the air.
        return;
    }
}

void read_loop(int fd) {
    // Larger than any frame the device carries, so none is cut short.
    static uint8_t buffer[65536];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        sim_wifi_air_inject_async(buffer, (size_t)n);
    }
    // The device went away (its namespace was removed): the air stays quiet.
    std::fprintf(stderr, "tap device: no longer readable: %s\n", std::strerror(errno));
}

}  // namespace

extern "C" int sim_board_tap_open(const char* name, char* made, size_t made_size) {
    if (g_fd >= 0) sim_fatal("board: the TAP device is open already");
    if (std::strlen(name) >= IFNAMSIZ) {
        std::fprintf(stderr, "tap device: name too long: %s\n", name);
        return 0;
    }
    std::string device;
    hostlib::TapStep failed;
    const int fd = hostlib::tap_open(name, O_NONBLOCK | O_CLOEXEC, &device, &failed);
    if (fd < 0) {
        std::fprintf(stderr, "tap device: cannot make %s: %s\n", name, std::strerror(errno));
        return 0;
    }
    g_fd = fd;
    if (made != nullptr && made_size > 0) std::snprintf(made, made_size, "%s", device.c_str());
    sim_wifi_air_set_peer(to_tap);
    sim_async_source_register();
    std::thread(read_loop, fd).detach();
    return 1;
}
