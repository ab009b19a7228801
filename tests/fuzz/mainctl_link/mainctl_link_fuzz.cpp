// The main controller's link receiver fed a byte stream cut anywhere, against a reference framer
// written from the link's definition: out of step, a burst of bytes set apart by silence is a
// handshake leader when it is 0x55, 0xAA or 0x55 0xAA (echoed; 0xAA brings the link up); up, the
// stream is 1024-byte frames back to back, a 0x55 where a frame would begin starts a handshake
// (echoed, out of step), a whole frame goes to its channel's receiver or queue in order, and any other
// frame is counted bad, asks for one sync pulse unless one is out, and puts the link out of step.
//
// The input is a list of operations, each fed at once in pieces of the current cut size:
//   0 ch size(u16 LE) data...      a frame with its right check (a size over 1019 stays as it is)
//   1 ch size(u16 LE) pos(u16 LE) xor data...  the same frame with byte pos%1024 changed by xor (0: 1)
//   2 n bytes...                   n raw bytes
//   3 c                            the cut size from now on (0: 1024)
//   4                              a silence: the line is quiet long enough to end a burst
// (operation byte modulo 5; `data` is the frame's min(size, 1019) data bytes, zeros past the input).
// The operations stop once kMaxBytes bytes were fed: a frame op of 4 input bytes feeds 1024, and
// eight frames with what lies between them reach every state of the framer (a longer input only
// repeats them, at a thousand times the cost).
// The harness starts with the firmware's handshake (silence, 0x55, silence, 0xAA, silence).
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "frame.h"
#include "fuzz_check.h"
#include "link.h"

namespace {

constexpr uint64_t kSpacingNs = 1000;   // one byte on the line
constexpr uint64_t kQuietNs = 1000000;  // the silence that ends a burst
constexpr uint64_t kSilenceNs = 1500000;
// Silences kept few enough that the link's retry of a handshake (seconds later) never comes.
constexpr int kSilenceMax = 1000;
constexpr size_t kQueueLimit = 4096;
constexpr size_t kMaxBytes = 8 * 1024;

class Wire : public mainctl::Transport {
  public:
    uint64_t clock = 1000000000;
    uint64_t timer_at = 0;
    bool timer_armed = false;
    std::vector<uint8_t> sent;
    int pulses = 0;

    uint64_t now_ns() override { return clock; }
    void send(const uint8_t* data, size_t size) override { sent.insert(sent.end(), data, data + size); }
    void pulse_sync() override { pulses++; }
    void set_cts(bool) override {}
    void arm_timer(uint64_t at_ns) override {
        timer_at = at_ns;
        timer_armed = true;
    }
    bool can_send() override { return true; }
    bool drained() override { return true; }
    uint64_t quiet_ns() override { return kQuietNs; }
    void wait(std::unique_lock<std::recursive_mutex>&, uint64_t, const std::function<bool()>&) override {}
    void notify() override {}
};

struct Delivered {
    uint8_t channel;
    std::vector<uint8_t> data;
    bool operator==(const Delivered& o) const { return channel == o.channel && data == o.data; }
};

// The reference framer.
struct Model {
    bool up = false;
    bool resyncing = false;
    std::vector<uint8_t> burst;  // out of step: the bytes since the last silence (3 or more: too many)
    std::vector<uint8_t> frame;  // up: the frame so far
    std::vector<uint8_t> echoes;
    std::vector<Delivered> frames;  // every whole frame, in order
    uint64_t bad = 0, handshakes = 0, pulses = 0;

    void leader_echo(uint8_t byte) {
        echoes.push_back(byte);
        if (byte == 0xAA) {
            up = true;
            resyncing = false;
            frame.clear();
            handshakes++;
        }
    }
    void byte(uint8_t b) {
        if (!up) {
            if (burst.size() < 3) burst.push_back(b);
            return;
        }
        if (frame.empty() && b == 0x55) {
            up = false;
            burst.clear();
            echoes.push_back(0x55);
            return;
        }
        frame.push_back(b);
        if (frame.size() < mainctl::kFrameSize) return;
        const uint8_t* raw = frame.data();
        if (fuzz::frame_whole_model(raw)) {
            const size_t n = fuzz::le16(raw + 1);
            frames.push_back({raw[0], std::vector<uint8_t>(raw + 3, raw + 3 + n)});
        } else {
            bad++;
            up = false;
            burst.clear();
            if (!resyncing) {
                resyncing = true;
                pulses++;
            }
        }
        frame.clear();
    }
    void silence() {
        if (up) return;
        if (burst.size() == 1 && (burst[0] == 0x55 || burst[0] == 0xAA))
            leader_echo(burst[0]);
        else if (burst.size() == 2 && burst[0] == 0x55 && burst[1] == 0xAA)
            leader_echo(0xAA);
        burst.clear();
    }
};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16() {
        const uint8_t lo = u8();
        return (uint16_t)(lo | u8() << 8);
    }
};

struct Rig {
    Wire wire;
    mainctl::Link link{wire};
    Model model;
    size_t cut = 1024;
    size_t fed = 0;
    int silences = 0;
    std::vector<Delivered> seen;                              // as the monitor saw them
    std::vector<Delivered> received[mainctl::kChannelCount];  // by the channels' receivers

    Rig() {
        link.set_monitor([this](const mainctl::Frame& f) { seen.push_back({f.channel, f.data}); });
        // Even channels have receivers, odd ones queue.
        for (uint8_t ch = 0; ch < mainctl::kChannelCount; ch += 2)
            link.set_receiver(ch, [this, ch](const mainctl::Frame& f) {
                FUZZ_REQUIRE(f.channel == ch, "channel %u's receiver got a frame of channel %u", ch,
                             f.channel);
                received[ch].push_back({f.channel, f.data});
            });
    }
    void feed(const std::vector<uint8_t>& bytes) {
        fed += bytes.size();
        for (size_t at = 0; at < bytes.size(); at += cut) {
            const size_t n = std::min(cut, bytes.size() - at);
            link.on_bytes(bytes.data() + at, n, wire.clock, kSpacingNs);
            for (size_t i = 0; i < n; i++) model.byte(bytes[at + i]);
            wire.clock += n * kSpacingNs;
        }
    }
    void silence() {
        if (silences >= kSilenceMax) return;
        silences++;
        wire.clock += kSilenceNs;
        if (wire.timer_armed && wire.clock >= wire.timer_at) {
            wire.timer_armed = false;
            link.on_timer();
        }
        model.silence();
    }
};

std::vector<uint8_t> frame_op(Input& in, bool damaged) {
    std::vector<uint8_t> raw(mainctl::kFrameSize, 0);
    raw[0] = in.u8();
    const uint16_t size = in.u16();
    raw[1] = (uint8_t)size;
    raw[2] = (uint8_t)(size >> 8);
    uint16_t pos = 0;
    uint8_t flip = 0;
    if (damaged) {
        pos = in.u16() % mainctl::kFrameSize;
        flip = in.u8();
        if (flip == 0) flip = 1;
    }
    const size_t n = size < mainctl::kFrameDataMax ? size : mainctl::kFrameDataMax;
    for (size_t i = 0; i < n; i++) raw[3 + i] = in.u8();
    const uint16_t check = fuzz::frame_crc16_model(raw.data(), n + 3);
    raw[1022] = (uint8_t)check;
    raw[1023] = (uint8_t)(check >> 8);
    if (damaged) raw[pos] ^= flip;
    return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig rig;
    rig.silence();
    rig.feed({0x55});
    rig.silence();
    rig.feed({0xAA});
    rig.silence();
    FUZZ_REQUIRE(rig.link.is_up(), "the firmware's handshake did not bring the link up");
    Input in{data, size};
    while (in.more() && rig.fed < kMaxBytes) {
        switch (in.u8() % 5) {
            case 0:
                rig.feed(frame_op(in, false));
                break;
            case 1:
                rig.feed(frame_op(in, true));
                break;
            case 2: {
                std::vector<uint8_t> bytes(in.u8());
                for (auto& b : bytes) b = in.u8();
                rig.feed(bytes);
                break;
            }
            case 3: {
                const uint8_t c = in.u8();
                rig.cut = c == 0 ? 1024 : c;
                break;
            }
            default:
                rig.silence();
                break;
        }
    }
    const Model& m = rig.model;
    const mainctl::LinkStats stats = rig.link.stats();
    FUZZ_REQUIRE(rig.wire.sent == m.echoes, "%zu bytes echoed, the framer echoes %zu", rig.wire.sent.size(),
                 m.echoes.size());
    FUZZ_REQUIRE(stats.frames_received == m.frames.size() && rig.seen == m.frames,
                 "%llu frames received (%zu seen), the framer has %zu whole",
                 (unsigned long long)stats.frames_received, rig.seen.size(), m.frames.size());
    FUZZ_REQUIRE(stats.bad_frames == m.bad, "%llu bad frames, the framer has %llu",
                 (unsigned long long)stats.bad_frames, (unsigned long long)m.bad);
    FUZZ_REQUIRE(stats.handshakes == m.handshakes, "%llu handshakes, the framer has %llu",
                 (unsigned long long)stats.handshakes, (unsigned long long)m.handshakes);
    FUZZ_REQUIRE(stats.sync_requests == m.pulses && (uint64_t)rig.wire.pulses == m.pulses,
                 "%llu sync pulses (%d on the line), the framer asks for %llu",
                 (unsigned long long)stats.sync_requests, rig.wire.pulses, (unsigned long long)m.pulses);
    FUZZ_REQUIRE(rig.link.is_up() == (m.up && !m.resyncing), "the link is %s, the framer %s",
                 rig.link.is_up() ? "up" : "not up", m.up ? "up" : "not up");
    uint64_t dropped = 0;
    for (uint8_t ch = 0; ch < mainctl::kChannelCount; ch++) {
        std::deque<Delivered> want;
        for (const auto& f : m.frames) {
            if (f.channel != ch) continue;
            want.push_back(f);
            if (ch % 2 == 1 && want.size() > kQueueLimit) {
                want.pop_front();
                dropped++;
            }
        }
        if (ch % 2 == 0) {
            FUZZ_REQUIRE(
                std::equal(want.begin(), want.end(), rig.received[ch].begin(), rig.received[ch].end()),
                "channel %u's receiver got %zu frames, the framer delivers %zu", ch, rig.received[ch].size(),
                want.size());
            continue;
        }
        for (const auto& f : want) {
            const auto got = rig.link.receive(ch, 0);
            FUZZ_REQUIRE(got && *got == f.data, "channel %u's queue lost or changed a frame", ch);
        }
        FUZZ_REQUIRE(!rig.link.receive(ch, 0), "channel %u's queue holds a frame the framer never had", ch);
    }
    FUZZ_REQUIRE(stats.dropped_queued == dropped, "%llu queued frames dropped, the framer drops %llu",
                 (unsigned long long)stats.dropped_queued, (unsigned long long)dropped);
    return 0;
}
