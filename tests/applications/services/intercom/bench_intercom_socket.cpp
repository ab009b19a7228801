// Throughput of the link in real time over the link socket, as a main controller outside the
// process sees it: the firmware's link service in this program with the board's socket listening,
// and the main controller's library (`SocketLink`) on a host thread of its own, connected through
// the socket. Full frames (1019 data bytes) one way (main controller to firmware), then both ways at
// once; payload bytes per second each way and that figure as a share of what 11.25 Mbaud 8N1
// carries (1 119 500 payload bytes a second). With `process`, the main controller runs in a process
// of its own, as a user runs it (the counts are shared through memory mapped by both). Beside each
// rate, the line time the UART gave up on each wire (its events ran later than the catch-up bound:
// the host woke late) tells a host too slow for the line from a link that wastes it. Watched, not
// asserted: `bench_intercom_socket [seconds per run] [process]`.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sim_board_link.h>
#include <sim_chip.h>

#include "intercom_rig.h"
#include "socket_link.h"

using namespace intercom_test;

namespace {

constexpr double kLinePayloadPerSecond = 11250000.0 / 10.0 / 1024.0 * 1019.0;

uint64_t wall_ns() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Payload that arrived while the window was open, counted by the wall clock from both threads.
// Each frame carries its number in its first 8 bytes (the rest a fixed pattern): a frame whose
// number skips ahead counts the ones skipped as lost, one whose number does not grow is out of
// order, and one whose pattern differs is damaged.
struct Arrivals {
    std::atomic<bool> open{false};
    std::atomic<uint64_t> bytes{0}, frames{0}, damaged{0}, lost{0}, out_of_order{0};
    uint64_t next = 0;  // the receiver's own
    void add(const void* data, size_t size, const std::string& expected) {
        uint64_t number = 0;
        if (size != expected.size() ||
            std::memcmp((const uint8_t*)data + 8, expected.data() + 8, size - 8) != 0) {
            damaged++;
        } else {
            std::memcpy(&number, data, 8);
            if (number < next) {
                out_of_order++;
            } else {
                lost += number - next;
                next = number + 1;
            }
        }
        if (!open) return;
        bytes += size;
        frames++;
    }
};

// The next frame of one direction, numbered.
struct Numbered {
    std::string frame;
    uint64_t number = 0;
    const std::string& next() {
        std::memcpy(&frame[0], &number, 8);
        number++;
        return frame;
    }
};

// What both sides see, also when the main controller is another process.
struct Shared {
    Arrivals to_firmware, to_mc;
    // The UART's line time given up, read on the CPU thread every 50 ms.
    std::atomic<uint64_t> rx_given_up_ns{0}, tx_given_up_ns{0};
    std::atomic<bool> fw_sends{false}, stop{false}, done{false};
    std::atomic<int> status{0};
};
Shared& shared() {
    static Shared* s =
        new (mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) Shared;
    return *s;
}
Arrivals& to_firmware = shared().to_firmware;
Arrivals& to_mc = shared().to_mc;
std::atomic<bool>& g_fw_sends = shared().fw_sends;
std::atomic<bool>& g_stop = shared().stop;
std::string g_payload;
Numbered g_to_firmware, g_to_mc;  // the main controller's and the firmware's sender

void count_firmware(const void* data, size_t size, void*) {
    to_firmware.add(data, size, g_payload);
}

// The line time given up in a run, on the firmware's receive and transmit wires.
struct GivenUp {
    uint64_t rx_ns, tx_ns;
};
GivenUp given_up_now() {
    return {shared().rx_given_up_ns.load(), shared().tx_given_up_ns.load()};
}

void report(const char* what, double seconds, bool both, GivenUp lost) {
    const double fw = (double)to_firmware.bytes / seconds;
    std::printf("intercom over the socket, real time, %s, %.1f s:\n", what, seconds);
    std::printf(
        "  main controller -> firmware: %9.0f payload bytes/s, %5.1f%% of the line; line time given up "
        "%.2f%%\n",
        fw, 100.0 * fw / kLinePayloadPerSecond, 100.0 * (double)lost.rx_ns / (seconds * 1e9));
    if (both) {
        const double mc = (double)to_mc.bytes / seconds;
        std::printf(
            "  firmware -> main controller: %9.0f payload bytes/s, %5.1f%% of the line; line time given up "
            "%.2f%%\n",
            mc, 100.0 * mc / kLinePayloadPerSecond, 100.0 * (double)lost.tx_ns / (seconds * 1e9));
    }
    std::printf("  frames lost %llu, damaged %llu, out of order %llu\n",
                (unsigned long long)(to_firmware.lost + to_mc.lost),
                (unsigned long long)(to_firmware.damaged + to_mc.damaged),
                (unsigned long long)(to_firmware.out_of_order + to_mc.out_of_order));
    std::fflush(stdout);
}

// The main controller: pushes full frames for `seconds` with the window open.
bool push(mainctl::Link& link, double seconds, bool both) {
    to_firmware.bytes = to_mc.bytes = 0;
    to_firmware.frames = to_mc.frames = 0;
    g_fw_sends = both;
    for (int i = 0; i < 50; i++)
        if (!link.send(IntercomChannelWifiData, g_to_firmware.next().data(), g_payload.size(), 2000))
            return false;
    to_firmware.open = to_mc.open = true;
    const GivenUp before = given_up_now();
    const uint64_t start = wall_ns();
    while (wall_ns() - start < (uint64_t)(seconds * 1e9)) {
        if (!link.send(IntercomChannelWifiData, g_to_firmware.next().data(), g_payload.size(), 2000)) {
            std::fprintf(stderr, "bench_intercom_socket: a send stalled for 2 s after %llu frames\n",
                         (unsigned long long)to_firmware.frames.load());
            return false;
        }
    }
    to_firmware.open = to_mc.open = false;
    const GivenUp after = given_up_now();
    report(both ? "full frames both ways at once" : "full frames main controller -> firmware",
           (double)(wall_ns() - start) / 1e9, both, {after.rx_ns - before.rx_ns, after.tx_ns - before.tx_ns});
    g_fw_sends = false;
    return true;
}

// The main controller's side: connects (waiting for the socket when it is another process), then
// both runs.
void controller(const std::string& path, double seconds, bool wait_for_socket) {
    mainctl::SocketLink socket;
    std::string error;
    bool connected = socket.connect(path, &error);
    for (int i = 0; i < 1000 && !connected && wait_for_socket; i++) {
        usleep(10000);
        connected = socket.connect(path, &error);
    }
    if (!connected) {
        std::fprintf(stderr, "bench_intercom_socket: %s\n", error.c_str());
        shared().status = 1;
    } else if (!socket.link().handshake(5000)) {
        std::fprintf(stderr, "bench_intercom_socket: no handshake\n");
        shared().status = 1;
    } else {
        socket.link().set_receiver(IntercomChannelWifiData, [](const mainctl::Frame& frame) {
            to_mc.add(frame.data.data(), frame.data.size(), g_payload);
        });
        if (!push(socket.link(), seconds, false) || !push(socket.link(), seconds, true)) shared().status = 1;
    }
    socket.close();
    shared().done = true;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 10.0;
    const bool own_process = argc > 2 && std::string(argv[2]) == "process";
    const std::string path = "/tmp/bench_intercom_socket_" + std::to_string(getpid()) + ".sock";
    g_payload = pattern(1019, 5);
    g_to_firmware.frame = g_to_mc.frame = g_payload;
    g_to_mc.next();  // the frame to send first carries number 0
    shared();
    // Before any thread of this program exists.
    const pid_t child = own_process ? fork() : -1;
    if (child == 0) {
        controller(path, seconds, true);
        std::fflush(stdout);
        _exit(shared().status);
    }
    if (!sim_board_link_listen(path.c_str())) return 1;
    tovi_test::run_in_thread([&] {
        sim_set_time_mode(SIM_TIME_REAL);  // the fixture starts in virtual time
        hal_ready();
        Intercom* link = start_link();
        intercom_set_rx_callback(link, IntercomChannelWifiData, count_firmware, nullptr);
        ToviThread* sender = tovi_test::spawn("FwSender", [link] {
            while (!g_stop) {
                if (g_fw_sends) {
                    if (intercom_tx(link, IntercomChannelWifiData, g_to_mc.frame.data(), g_payload.size(),
                                    1000))
                        g_to_mc.next();
                } else {
                    tovi_delay_ms(10);
                }
            }
        });
        std::thread in_process;
        if (!own_process) in_process = std::thread([&] { controller(path, seconds, false); });
        while (!shared().done) {
            SimChipUartInfo info;
            sim_chip_uart_info(SimChipUartUsart0, &info);
            shared().rx_given_up_ns = info.rx_given_up_ns;
            shared().tx_given_up_ns = info.tx_given_up_ns;
            tovi_delay_ms(50);
        }
        if (in_process.joinable()) in_process.join();
        g_stop = true;
        tovi_thread_join(sender);
        tovi_thread_free(sender);
    });
    if (child > 0) waitpid(child, nullptr, 0);
    unlink(path.c_str());
    return shared().status;
}
