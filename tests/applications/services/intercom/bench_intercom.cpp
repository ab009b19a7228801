// Throughput of the link with full frames (1019 data bytes) in both directions at once, through the
// in-process attachment in virtual time: payload bytes per second each way, and that figure as a
// share of what 11.25 Mbaud 8N1 carries (1 098.6 frames, 1 119 500 payload bytes a second). Watched,
// not asserted: `bench_intercom [seconds]`.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "intercom_rig.h"

using namespace intercom_test;

namespace {

constexpr double kLinePayloadPerSecond = 11250000.0 / 10.0 / 1024.0 * 1019.0;

// Frames that arrived in the window: from the first arrival to the last, so frames that were on
// their way when the window opened do not count.
struct Arrivals {
    bool open = false;
    uint64_t first_ns = 0, last_ns = 0, bytes_after_first = 0;
    void add(size_t size) {
        if (!open) return;
        const uint64_t now = sim_time_now_ns();
        if (first_ns == 0) {
            first_ns = now;
        } else {
            bytes_after_first += size;
        }
        last_ns = now;
    }
    double rate() const {
        return last_ns > first_ns ? (double)bytes_after_first * 1e9 / (double)(last_ns - first_ns) : 0.0;
    }
};

Arrivals to_firmware, to_mc;

void count_firmware(const void*, size_t size, void*) {
    to_firmware.add(size);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t seconds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5;
    static double fw_rate = 0, mc_rate = 0, simulated = 0;
    tovi_test::run_in_thread([seconds] {
        hal_ready();
        mainctl::InprocLink& mc = controller();
        mc.attach();
        Intercom* link = start_link();
        if (!mc.link().handshake(5000)) {
            std::fprintf(stderr, "bench_intercom: no handshake\n");
            std::exit(1);
        }
        intercom_set_rx_callback(link, IntercomChannelWifiData, count_firmware, nullptr);
        mc.link().set_receiver(IntercomChannelWifiData,
                               [](const mainctl::Frame& frame) { to_mc.add(frame.data.size()); });
        static bool stop = false;
        static const std::string payload = pattern(1019, 5);
        ToviThread* sender = tovi_test::spawn("FwSender", [link] {
            while (!stop)
                intercom_tx(link, IntercomChannelWifiData, payload.data(), payload.size(), ToviWaitForever);
        });
        // Warm up past the first frames, then measure.
        for (int i = 0; i < 20; i++)
            mc.link().send(IntercomChannelWifiData, payload.data(), payload.size(), 1000);
        const uint64_t start = sim_time_now_ns();
        to_firmware.open = to_mc.open = true;
        while (sim_time_now_ns() - start < seconds * 1000000000ull)
            mc.link().send(IntercomChannelWifiData, payload.data(), payload.size(), 1000);
        simulated = (double)(sim_time_now_ns() - start) / 1e9;
        to_firmware.open = to_mc.open = false;
        fw_rate = to_firmware.rate();
        mc_rate = to_mc.rate();
        stop = true;
        tovi_thread_join(sender);
        tovi_thread_free(sender);
        mc.detach();
    });
    std::printf("intercom, %.1f s simulated, full frames both ways at once:\n", simulated);
    std::printf("  main controller -> firmware: %9.0f payload bytes/s, %5.1f%% of the line\n", fw_rate,
                100.0 * fw_rate / kLinePayloadPerSecond);
    std::printf("  firmware -> main controller: %9.0f payload bytes/s, %5.1f%% of the line\n", mc_rate,
                100.0 * mc_rate / kLinePayloadPerSecond);
    return 0;
}
