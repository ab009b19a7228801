// Throughput of the link with full frames (1019 data bytes) in both directions at once, through the
// in-process attachment in virtual time: payload bytes per second each way, and that figure as a
// share of what 11.25 Mbaud 8N1 carries (1 098.6 frames, 1 119 500 payload bytes a second). Watched,
// not asserted: `bench_intercom [--digest] [seconds]`.
//
// --digest also prints three hashes of what the run exchanged: "data" over each byte the firmware
// sent and each frame either side received, in order; "line" over the firmware's bytes with the time
// each ended on the line; "timed" over everything with the simulated time the CPU saw at each
// arrival, and the run's end (time, tick count). Two builds that print the same timed digest ran the
// same simulation, byte for byte and nanosecond for nanosecond; the same line digest, the same line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <FreeRTOS.h>
#include <task.h>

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

// FNV-1a over the run, 64 bits: `data` over what was exchanged in its order, `line` over the bytes
// the firmware sent with the time each ended on the line, `timed` over everything with the CPU's
// simulated time at each arrival.
struct Fnv {
    uint64_t hash = 0xCBF29CE484222325ull;
    void add(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; i++) hash = (hash ^ p[i]) * 0x100000001B3ull;
    }
    void add_u64(uint64_t v) { add(&v, sizeof v); }
};

struct Digest {
    bool on = false;
    Fnv data, line, timed;
    uint64_t bytes = 0, frames_to_firmware = 0, frames_to_mc = 0;
    void add(const void* bytes, size_t size) {
        data.add(bytes, size);
        timed.add(bytes, size);
    }
    void add_u64(uint64_t v) { add(&v, sizeof v); }
    void time() { timed.add_u64(sim_time_now_ns()); }
    void frame(uint8_t direction, const void* bytes, size_t size) {
        add(&direction, 1);
        time();
        add_u64(size);
        add(bytes, size);
    }
};

Digest digest;

void count_firmware(const void* data, size_t size, void*) {
    to_firmware.add(size);
    if (digest.on) {
        digest.frame(1, data, size);
        digest.frames_to_firmware++;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--digest") == 0) {
        digest.on = true;
        arg++;
    }
    const uint64_t seconds = arg < argc ? std::strtoull(argv[arg], nullptr, 10) : 5;
    static double fw_rate = 0, mc_rate = 0, simulated = 0;
    tovi_test::run_in_thread([seconds] {
        hal_ready();
        mainctl::InprocLink& mc = controller();
        if (digest.on)
            mc.set_rx_fault([](uint8_t& byte) {
                digest.add(&byte, 1);
                digest.time();
                digest.line.add(&byte, 1);
                digest.line.add_u64(sim_event_time_ns());
                digest.bytes++;
            });
        mc.attach();
        Intercom* link = start_link();
        if (!mc.link().handshake(5000)) {
            std::fprintf(stderr, "bench_intercom: no handshake\n");
            std::exit(1);
        }
        intercom_set_rx_callback(link, IntercomChannelWifiData, count_firmware, nullptr);
        mc.link().set_receiver(IntercomChannelWifiData, [](const mainctl::Frame& frame) {
            to_mc.add(frame.data.size());
            if (digest.on) {
                digest.frame(2, frame.data.data(), frame.data.size());
                digest.frames_to_mc++;
            }
        });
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
        digest.time();
        digest.timed.add_u64(xTaskGetTickCount());
    });
    std::printf("intercom, %.1f s simulated, full frames both ways at once:\n", simulated);
    std::printf("  main controller -> firmware: %9.0f payload bytes/s, %5.1f%% of the line\n", fw_rate,
                100.0 * fw_rate / kLinePayloadPerSecond);
    std::printf("  firmware -> main controller: %9.0f payload bytes/s, %5.1f%% of the line\n", mc_rate,
                100.0 * mc_rate / kLinePayloadPerSecond);
    if (digest.on)
        std::printf(
            "digest: data %016llx, line %016llx, timed %016llx: %llu bytes to the main controller, %llu "
            "frames to the firmware, %llu to the main controller\n",
            (unsigned long long)digest.data.hash, (unsigned long long)digest.line.hash,
            (unsigned long long)digest.timed.hash, (unsigned long long)digest.bytes,
            (unsigned long long)digest.frames_to_firmware, (unsigned long long)digest.frames_to_mc);
    return 0;
}
