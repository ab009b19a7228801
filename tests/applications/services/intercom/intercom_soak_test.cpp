// A randomised soak of the link in virtual time: both directions busy, bits flipped on the line both
// ways, and main-controller restarts (some with CTS withheld past the firmware's watchdog). Every
// frame is delivered intact or accounted as lost, never delivered damaged, and the link always comes
// back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <frame.h>

#include "intercom_rig.h"

using namespace intercom_test;

namespace {

constexpr uint32_t kSeed = 20261216;
// Under the sanitizers (and emulation) every simulated byte costs far more: a shorter soak there, with
// more noise on the line, so that bits still flip on the way to the main controller in it.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kSoakMs = 6000;
constexpr double kFlipChance = 1e-3;
#else
constexpr uint64_t kSoakMs = 20000;
constexpr double kFlipChance = 1e-4;
#endif

// A frame that proves itself: its sequence number, then bytes that follow from it.
std::string numbered(uint32_t seq, size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < 4 && i < size; i++) s[i] = (char)(seq >> (8 * i));
    for (size_t i = 4; i < size; i++) s[i] = (char)((seq * 31 + i * 7) & 0xFF);
    return s;
}

bool intact(const std::string& s, uint32_t* seq) {
    if (s.size() < 4) return false;
    *seq = 0;
    for (size_t i = 0; i < 4; i++) *seq |= (uint32_t)(uint8_t)s[i] << (8 * i);
    return s == numbered(*seq, s.size());
}

struct Tally {
    // firmware to main controller
    uint32_t fw_queued = 0, fw_refused = 0, mc_delivered = 0, mc_damaged = 0, mc_out_of_order = 0;
    uint32_t last_mc_seq = 0;
    // main controller to firmware
    uint32_t mc_sent = 0, mc_corrupted_sent = 0, fw_delivered = 0, fw_damaged = 0, fw_out_of_order = 0;
    uint32_t last_fw_seq = 0;
    uint32_t restarts = 0, flips_to_mc = 0;
    bool final_fw_to_mc = false, final_mc_to_fw = false;
    IntercomStats fw{};
    mainctl::LinkStats mc{};
};

Tally& tally() {
    static Tally t;
    return t;
}

void fw_receiver(const void* data, size_t size, void*) {
    Tally& t = tally();
    uint32_t seq;
    const std::string s(static_cast<const char*>(data), size);
    if (!intact(s, &seq)) {
        t.fw_damaged++;
        return;
    }
    if (seq <= t.last_fw_seq) t.fw_out_of_order++;
    t.last_fw_seq = seq;
    t.fw_delivered++;
}

}  // namespace

TEST(IntercomSoak, EveryFrameArrivesIntactOrIsAccountedAndTheLinkAlwaysComesBack) {
    with_link([](Intercom* link, mainctl::Link& mc) {
        Tally& t = tally();
        static std::mt19937 random(kSeed);
        static double flip_chance = 0;
        controller().set_rx_fault([](uint8_t& byte) {
            if (flip_chance > 0 && std::uniform_real_distribution<double>(0, 1)(random) < flip_chance) {
                byte ^= (uint8_t)(1u << (random() % 8));
                tally().flips_to_mc++;
            }
        });
        mc.set_receiver(IntercomChannelWifi, [](const mainctl::Frame& frame) {
            Tally& t = tally();
            uint32_t seq;
            if (!intact(std::string(frame.data.begin(), frame.data.end()), &seq)) {
                t.mc_damaged++;
                return;
            }
            if (seq <= t.last_mc_seq) t.mc_out_of_order++;
            t.last_mc_seq = seq;
            t.mc_delivered++;
        });
        intercom_set_rx_callback(link, IntercomChannelStatusLights, fw_receiver, nullptr);

        static bool stop = false;
        ToviThread* sender = tovi_test::spawn("FwSender", [link] {
            std::mt19937 r(kSeed + 1);
            uint32_t seq = 0;
            while (!stop) {
                const std::string frame = numbered(++seq, 4 + r() % 1016);
                if (intercom_tx(link, IntercomChannelWifi, frame.data(), frame.size(), 1500) ==
                    frame.size()) {
                    tally().fw_queued++;
                } else {
                    tally().fw_refused++;
                }
                if (r() % 4 == 0) tovi_delay_ms(r() % 3);
            }
        });

        uint32_t seq = 0;
        const uint64_t end = ms_now() + kSoakMs;
        while (ms_now() < end) {
            const uint32_t dice = random() % 1000;
            if (dice < 4) {
                // A restart: the main controller goes quiet (CTS withheld), forgets everything, and
                // asks for a handshake.
                mc.set_cts(false);
                tovi_delay_ms(200 + random() % 1200);
                mc.set_cts(true);
                mc.restart();
                t.restarts++;
            } else if (dice < 10 && mc.is_up()) {
                // A frame damaged on its way to the firmware (only over a link that is up: after a
                // failed handshake nobody listens, and the frame could not be counted).
                const std::string body = numbered(++seq, 4 + random() % 1016);
                mainctl::RawFrame raw = mainctl::encode_frame(
                    IntercomChannelStatusLights, reinterpret_cast<const uint8_t*>(body.data()), body.size());
                raw[3 + random() % body.size()] ^= (uint8_t)(1u << (random() % 8));
                mc.send_raw(raw.data(), raw.size());
                t.mc_corrupted_sent++;
            } else if (dice < 14) {
                // Noise on the way to the main controller for a while.
                flip_chance = kFlipChance;
                tovi_delay_ms(20);
                flip_chance = 0;
            } else {
                const std::string body = numbered(++seq, 4 + random() % 1016);
                if (mc.send(IntercomChannelStatusLights, body.data(), body.size(), 3000)) t.mc_sent++;
            }
            if (random() % 3 == 0) tovi_delay_ms(1 + random() % 3);
        }
        flip_chance = 0;
        stop = true;
        tovi_thread_join(sender);
        tovi_thread_free(sender);
        // Quiet again: whatever the last fault left, a handshake brings both directions back.
        tovi_delay_ms(3000);
        ASSERT_TRUE(mc.handshake(5000));
        const uint32_t before_mc = t.mc_delivered, before_fw = t.fw_delivered;
        const std::string last = numbered(0xFFFFFF, 100);
        t.final_fw_to_mc =
            intercom_tx(link, IntercomChannelWifi, last.data(), last.size(), 1000) == last.size();
        t.final_mc_to_fw = mc.send(IntercomChannelStatusLights, last.data(), last.size(), 1000);
        if (t.final_mc_to_fw) t.mc_sent++;
        tovi_delay_ms(50);
        t.final_fw_to_mc = t.final_fw_to_mc && t.mc_delivered == before_mc + 1;
        t.final_mc_to_fw = t.final_mc_to_fw && t.fw_delivered == before_fw + 1;
        t.fw = *intercom_get_stats(link);
        t.mc = mc.stats();
    });
    const Tally& t = tally();
    std::printf(
        "soak: firmware to mc %u queued, %u refused, %u delivered; mc to firmware %u sent, %u damaged on "
        "purpose, %u delivered; %u restarts, %u bits flipped, %u handshakes\n",
        t.fw_queued, t.fw_refused, t.mc_delivered, t.mc_sent, t.mc_corrupted_sent, t.fw_delivered, t.restarts,
        t.flips_to_mc, t.fw.syncs);
    // Never damaged, never twice, never out of order.
    EXPECT_EQ(t.mc_damaged, 0u);
    EXPECT_EQ(t.fw_damaged, 0u);
    EXPECT_EQ(t.mc_out_of_order, 0u);
    EXPECT_EQ(t.fw_out_of_order, 0u);
    // Towards the firmware every frame is delivered or counted as dropped by it: a restart sends a
    // sync request only behind whole frames.
    EXPECT_EQ(t.fw_delivered + t.fw.frames_dropped, t.mc_sent + t.mc_corrupted_sent);
    EXPECT_EQ(t.fw.frames_dropped, t.mc_corrupted_sent);
    // Towards the main controller, frames are lost only around a fault: each bad frame, restart and
    // resync costs at most the frames on the wire and queued behind it.
    const uint64_t faults = t.mc.bad_frames + t.restarts + t.fw.frames_failed;
    EXPECT_LE(t.fw_queued + 1 - t.mc_delivered, 3 * faults + 3);
    EXPECT_GT(t.restarts, 0u);
    EXPECT_GT(t.mc.bad_frames, 0u);
    EXPECT_TRUE(t.final_fw_to_mc);
    EXPECT_TRUE(t.final_mc_to_fw);
}
