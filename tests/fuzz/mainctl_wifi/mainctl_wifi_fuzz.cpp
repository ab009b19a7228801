// mainctl's Wi-Fi client (channel 1, one request at a time) and its data path (channel 2), over a link
// brought up on a wire of the harness's own, in virtual time, with the firmware's side scripted by the
// input.
//
// Input: operations, kind u8 (modulo 4):
//   0 ch u8, size u16, bytes: a frame the firmware sends once the next request is on the wire (on
//     channel ch % 16; min(size, 1019) bytes, zeros past the input)
//   1 ch u8, size u16, bytes: the same frame, sent at once
//   2 type u8: the client's request of type % 6 (Connect: a fixed request), waiting 5 s
//   3 size u16: one Ethernet frame of size % 1100 bytes to the air (a pattern)
//
// The contract checked, from the headers (wifi_client.h, wifi_codec.h, wifi_data.h), read here on
// their own:
//   - a request goes on the wire as one frame of channel 1 holding 168 bytes: the type at byte 0 and
//     zeros after it, or for Connect its SSID, passphrase, security and IP settings at their offsets;
//     the request's bytes are wiped once sent;
//   - its answer is the first frame of channel 1 the firmware sends after it that holds 1016 bytes
//     and answers its type (type and status its first bytes, all 1016 bytes kept); frames queued
//     before the request, of other types or of other sizes are skipped; with none, no answer and the
//     one-line reason "no answer to <Type> within 5000 ms";
//   - every frame of channel 2 goes, in order, to the data path's reassembly: the frames handed on
//     and the counts are those of a reassembler fed the same frames;
//   - a frame to the air of at most 1019 bytes goes on the wire as one frame of channel 2 with
//     exactly its bytes (counted sent); a longer one sends nothing (counted too long).
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "eth_reassembly.h"
#include "frame.h"
#include "fuzz_check.h"
#include "link.h"
#include "wifi_client.h"
#include "wifi_data.h"

namespace {

using namespace mainctl;

constexpr uint64_t kSpacingNs = 1000;
constexpr uint64_t kSilenceNs = 1500000;
// Longer than the most frames an input can script take on the line (4 bytes of input a frame, 1 ms
// of line a frame): every scripted answer arrives in time.
constexpr uint32_t kWaitMs = 5000;

struct Sent {
    uint8_t channel;
    std::vector<uint8_t> data;
};

class Wire : public Transport {
  public:
    Link* link = nullptr;
    uint64_t clock = 1000000000;
    uint64_t timer_at = 0;
    bool timer_armed = false;
    std::vector<uint8_t> echoes;
    std::vector<Sent> frames;  // whole frames mainctl sent, decoded by the frame model
    std::deque<std::vector<uint8_t>> on_request;  // raw frames the firmware sends after the next request
    bool request_seen = false;
    std::function<void(const std::vector<uint8_t>&)> delivered;  // every frame the firmware's side sends

    uint64_t now_ns() override { return clock; }
    void send(const uint8_t* data, size_t size) override {
        if (size != kFrameSize) {
            echoes.insert(echoes.end(), data, data + size);
            return;
        }
        FUZZ_REQUIRE(fuzz::frame_whole_model(data), "mainctl sent a frame that is not whole");
        frames.push_back({data[0], std::vector<uint8_t>(data + 3, data + 3 + fuzz::le16(data + 1))});
        if (data[0] == wifi::kChannel) request_seen = true;
    }
    void pulse_sync() override {}
    void set_cts(bool) override {}
    void arm_timer(uint64_t at_ns) override {
        timer_at = at_ns;
        timer_armed = true;
    }
    bool can_send() override { return true; }
    bool drained() override { return true; }
    uint64_t quiet_ns() override { return 1000000; }
    // Virtual time: the link's timers fire as their time comes, and the firmware's scripted frames
    // arrive once the request is out.
    void wait(std::unique_lock<std::recursive_mutex>&, uint64_t deadline_ns,
              const std::function<bool()>& done) override {
        while (!done()) {
            if (request_seen && !on_request.empty()) {
                feed(on_request.front());
                on_request.pop_front();
                continue;
            }
            if (clock >= deadline_ns) return;
            uint64_t next = deadline_ns;
            if (timer_armed && timer_at > clock) next = std::min(next, timer_at);
            clock = std::max(next, clock + 1);
            if (timer_armed && clock >= timer_at) {
                timer_armed = false;
                link->on_timer();
            }
        }
    }
    void notify() override {}
    void feed(const std::vector<uint8_t>& bytes) {
        if (bytes.size() == kFrameSize && delivered) delivered(bytes);
        link->on_bytes(bytes.data(), bytes.size(), clock, kSpacingNs);
        clock += bytes.size() * kSpacingNs;
    }
    void silence() {
        clock += kSilenceNs;
        if (timer_armed && clock >= timer_at) {
            timer_armed = false;
            link->on_timer();
        }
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

std::vector<uint8_t> raw_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> raw(kFrameSize, 0);
    raw[0] = channel;
    raw[1] = (uint8_t)payload.size();
    raw[2] = (uint8_t)(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), raw.begin() + 3);
    const uint16_t check = fuzz::frame_crc16_model(raw.data(), payload.size() + 3);
    raw[1022] = (uint8_t)check;
    raw[1023] = (uint8_t)(check >> 8);
    return raw;
}

const char* const kNames[] = {"Init", "Deinit", "Scan", "Connect", "Disconnect", "GetInfo"};

// The Connect request the harness makes, and its bytes as the header lays them out.
wifi::ConnectRequest connect_request() {
    wifi::ConnectRequest r;
    r.ssid = std::string(32, 's');  // the longest
    r.passphrase = std::string(64, 'p');
    r.security = wifi::kSecurityWpa2;
    r.ip.mgmt = wifi::kIpStatic;
    r.ip.type = wifi::kIpV4;
    r.ip.ip4_address = {192, 168, 1, 20};
    r.ip.ip4_gateway = {192, 168, 1, 1};
    r.ip.ip4_mask = {255, 255, 255, 0};
    for (int i = 0; i < 16; i++) r.ip.ip6_global[i] = (uint8_t)(0x20 + i);
    return r;
}

std::vector<uint8_t> expected_request(uint8_t type) {
    std::vector<uint8_t> b(wifi::kRequestSize, 0);
    b[0] = type;
    if (type != wifi::kConnect) return b;
    const wifi::ConnectRequest r = connect_request();
    memcpy(&b[4], r.ssid.data(), r.ssid.size());
    memcpy(&b[38], r.passphrase.data(), r.passphrase.size());
    b[102] = r.security;
    b[104] = r.ip.mgmt;
    b[105] = r.ip.type;
    memcpy(&b[108], r.ip.ip4_address.data(), 4);
    memcpy(&b[112], r.ip.ip4_gateway.data(), 4);
    memcpy(&b[116], r.ip.ip4_mask.data(), 4);
    memcpy(&b[120], r.ip.ip6_local.data(), 16);
    memcpy(&b[136], r.ip.ip6_global.data(), 16);
    memcpy(&b[152], r.ip.ip6_gateway.data(), 16);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Wire wire;
    Link link(wire);
    wire.link = &link;
    std::vector<std::vector<uint8_t>> to_host, model_to_host;
    wifi::DataPath path(link, [&](const uint8_t* f, size_t n) { to_host.emplace_back(f, f + n); });
    EthReassembler model([&](const uint8_t* f, size_t n) { model_to_host.emplace_back(f, f + n); });
    wifi::Client client(link);

    wire.silence();
    wire.feed({0x55});
    wire.silence();
    wire.feed({0xAA});
    wire.silence();
    FUZZ_REQUIRE(link.is_up(), "the firmware's handshake did not bring the link up");
    // The link sends nothing for 100 ms after the handshake.
    for (int i = 0; i < 150; i++) wire.silence();
    wire.delivered = [&](const std::vector<uint8_t>& raw) {
        if (raw[0] == kWifiDataChannel) model.push(raw.data() + 3, fuzz::le16(raw.data() + 1));
    };

    // What the firmware sent, by channel, in order, and what of it is after the current request.
    std::deque<std::vector<uint8_t>> scripted;  // payloads of `on_request`, with their channels
    std::vector<uint8_t> scripted_channels;
    uint64_t sent = 0, too_long = 0;
    Input in{data, size};
    while (in.more()) {
        const uint8_t kind = in.u8() % 4;
        if (kind <= 1) {
            const uint8_t channel = in.u8() % kChannelCount;
            std::vector<uint8_t> payload(std::min<size_t>(in.u16(), kFrameDataMax));
            for (auto& b : payload) b = in.u8();
            if (kind == 0) {
                wire.on_request.push_back(raw_frame(channel, payload));
                scripted.push_back(payload);
                scripted_channels.push_back(channel);
            } else {
                wire.feed(raw_frame(channel, payload));
            }
        } else if (kind == 2) {
            const uint8_t type = in.u8() % 6;
            const size_t frames_before = wire.frames.size();
            // The answer the header promises: the first 1016-byte frame of channel 1 answering the
            // type among those the firmware sends after the request.
            std::optional<std::vector<uint8_t>> answer;
            size_t taken = 0;  // scripted frames the client's wait takes in (up to its answer)
            for (size_t i = 0; i < scripted.size(); i++) {
                taken = i + 1;
                if (scripted_channels[i] == wifi::kChannel && scripted[i].size() == wifi::kResponseSize &&
                    scripted[i][0] == type) {
                    answer = scripted[i];
                    break;
                }
            }
            if (!answer) taken = scripted.size();
            std::vector<uint8_t> request;
            if (type == wifi::kConnect) {
                std::string error;
                auto bytes = wifi::encode_connect(connect_request(), &error);
                FUZZ_REQUIRE(bytes, "the harness's Connect request refused: %s", error.c_str());
                request = *bytes;
            } else {
                request = wifi::encode_request((wifi::RequestType)type);
            }
            wire.request_seen = false;
            std::string error;
            const auto response = client.exchange(request, &error, kWaitMs);
            wire.request_seen = false;
            FUZZ_REQUIRE(std::all_of(request.begin(), request.end(), [](uint8_t b) { return b == 0; }),
                         "the %s request's bytes were not wiped", kNames[type]);
            FUZZ_REQUIRE(wire.frames.size() == frames_before + 1 && wire.frames.back().channel == wifi::kChannel &&
                             wire.frames.back().data == expected_request(type),
                         "the %s request on the wire: %zu frames, channel %u, %zu bytes", kNames[type],
                         wire.frames.size() - frames_before, wire.frames.back().channel,
                         wire.frames.back().data.size());
            if (answer) {
                FUZZ_REQUIRE(response && response->type == type && response->status == (*answer)[1] &&
                                 response->bytes == *answer,
                             "the %s request's answer differs from the first that answers it", kNames[type]);
            } else {
                FUZZ_REQUIRE(!response && error == std::string("no answer to ") + kNames[type] + " within 5000 ms",
                             "no answer to %s expected: %s", kNames[type],
                             response ? "an answer came" : error.c_str());
            }
            // The frames the wait took in are gone from the script; the rest wait for the next request.
            FUZZ_REQUIRE(wire.on_request.size() == scripted.size() - taken,
                         "%zu scripted frames left, %zu expected", wire.on_request.size(), scripted.size() - taken);
            scripted.erase(scripted.begin(), scripted.begin() + (std::ptrdiff_t)taken);
            scripted_channels.erase(scripted_channels.begin(), scripted_channels.begin() + (std::ptrdiff_t)taken);
        } else {
            const size_t n = in.u16() % 1100;
            std::vector<uint8_t> frame(n);
            for (size_t i = 0; i < n; i++) frame[i] = (uint8_t)(i * 7 + n);
            const size_t frames_before = wire.frames.size();
            const bool ok = path.send(frame.data(), frame.size(), kWaitMs);
            if (n > kFrameDataMax) {
                too_long++;
                FUZZ_REQUIRE(!ok && wire.frames.size() == frames_before, "a frame of %zu bytes went to the air", n);
            } else {
                sent++;
                FUZZ_REQUIRE(ok && wire.frames.size() == frames_before + 1 &&
                                 wire.frames.back().channel == kWifiDataChannel && wire.frames.back().data == frame,
                             "a frame of %zu bytes to the air: taken %d, %zu frames on the wire", n, ok,
                             wire.frames.size() - frames_before);
            }
        }
    }
    const wifi::DataStats stats = path.stats();
    const ReassemblyStats expected = model.stats();
    FUZZ_REQUIRE(stats.sent == sent && stats.too_long == too_long && stats.send_failed == 0,
                 "sent %llu too long %llu failed %llu, expected %llu and %llu", (unsigned long long)stats.sent,
                 (unsigned long long)stats.too_long, (unsigned long long)stats.send_failed,
                 (unsigned long long)sent, (unsigned long long)too_long);
    FUZZ_REQUIRE(to_host == model_to_host && stats.received.frames == expected.frames &&
                     stats.received.joined == expected.joined &&
                     stats.received.dropped_frames == expected.dropped_frames &&
                     stats.received.dropped_bytes == expected.dropped_bytes,
                 "from the air: %zu frames handed on, %zu by a reassembler fed the same", to_host.size(),
                 model_to_host.size());
    return 0;
}
