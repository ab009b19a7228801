// Frames from the air into the Wi-Fi service's network side (wifi_net.cpp): the kit's buffers as its
// command engine hands them to sl_si91x_host_process_data_frame, and channel-2 frames from the main
// controller to the air; the service joined to an open access point once and kept from input to
// input, the main controller's library attached in-process.
//
// Input: up to 8 operations, kind u8 (modulo 2):
//   0 header length u16, stale u8, size u16, bytes: a kit buffer of the 16-byte header (its length
//     word the given one), `size` bytes of frame and `stale` bytes of 0xEE left from earlier traffic;
//   1 size u16, bytes: a frame of channel 2 from the main controller (1 to 1019 bytes).
//
// The contract checked, from the receive path's description, read here on its own: a buffer holds a
// frame when it has the header and 14 bytes at least, and its length word is 14 to 1518 and within
// the buffer; the frame is the length word's bytes after the header, padded with zeros to 60 (no
// stale byte in the padding). An IPv6 frame (EtherType 0x86DD) goes to the stack, any other to the
// main controller on channel 2, whole and in order (a frame over 1019 bytes as 1019 and the rest);
// nothing else reaches channel 2. Every frame to the air is either one of the main controller's,
// unchanged and in order, or the stack's own (from the station's MAC, IPv6, at most 1514 bytes); a
// frame of the main controller's that did not reach the air is counted refused, once.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tovi/core/kernel.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "intercom_rig.h"
#include "sim_nwp.h"
#include "wifi_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kMac[6] = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
const SimWifiAccessPoint kOpen{"Cafe", {0x02, 0, 0, 0, 0, 1}, 1, -60, 0, "", false};
constexpr size_t kMaxOps = 8;

std::vector<Bytes> to_air;
Wifi* service;

struct Op {
    bool from_air;
    uint16_t header_length = 0;
    uint8_t stale = 0;
    Bytes bytes;
};

void start() {
    sim_nwp_set_mac_address(kMac);
    sim_nwp_wifi_reset();
    sim_wifi_ap_clear();
    sim_wifi_ap_add(kOpen);
    sim_wifi_air_set_peer([](const uint8_t* f, size_t n) { to_air.emplace_back(f, f + n); });
    service = wifi_test::start_service();
    FUZZ_REQUIRE(wifi_test::request(wifi_test::make(WifiRequestTypeInit)).status == WifiStatusOk, "Init failed");
    FUZZ_REQUIRE(wifi_test::request(wifi_test::make_connect("Cafe", "", WifiSecurityModeOpen)).status == WifiStatusOk,
                 "the join failed");
}

// The frame the receive path takes from a buffer, or nothing.
bool model_frame(const Op& op, Bytes* frame) {
    Bytes buffer(16, 0);
    buffer[0] = (uint8_t)op.header_length;
    buffer[1] = (uint8_t)(op.header_length >> 8);
    buffer.insert(buffer.end(), op.bytes.begin(), op.bytes.end());
    buffer.insert(buffer.end(), op.stale, 0xEE);
    if (buffer.size() < 16 + 14) return false;
    const size_t length = op.header_length;
    if (length < 14 || length > 1518 || length > buffer.size() - 16) return false;
    frame->assign(buffer.begin() + 16, buffer.begin() + 16 + (std::ptrdiff_t)length);
    if (frame->size() < 60) frame->resize(60, 0);
    return true;
}

void process(const Op& op) {
    const size_t data = 16 + op.bytes.size() + op.stale;
    auto* buffer = static_cast<sl_wifi_buffer_t*>(calloc(1, sizeof(sl_wifi_buffer_t) + data));
    buffer->length = (uint16_t)data;
    buffer->data[0] = (uint8_t)op.header_length;
    buffer->data[1] = (uint8_t)(op.header_length >> 8);
    if (!op.bytes.empty()) memcpy(buffer->data + 16, op.bytes.data(), op.bytes.size());
    memset(buffer->data + 16 + op.bytes.size(), 0xEE, op.stale);
    const sl_status_t status = sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, buffer);
    free(buffer);
    FUZZ_REQUIRE(status == SL_STATUS_OK, "the receive path answered 0x%lx", (unsigned long)status);
}

bool stack_frame(const Bytes& f) {
    return f.size() >= 14 && f.size() <= 1514 && memcmp(f.data() + 6, kMac, 6) == 0 && f[12] == 0x86 &&
           f[13] == 0xDD;
}

void run(const std::vector<Op>& ops) {
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    tovi_delay_ms(20);  // what the last input left on its way is through
    wifi_test::clear_sent();
    to_air.clear();
    const uint32_t refused_before = service->air_frames_failed;
    std::vector<Bytes> channel_2, from_controller;
    for (const Op& op : ops) {
        if (op.from_air) {
            Bytes frame;
            if (model_frame(op, &frame) && !(frame[12] == 0x86 && frame[13] == 0xDD)) {
                if (frame.size() <= 1019) {
                    channel_2.push_back(frame);
                } else {
                    channel_2.emplace_back(frame.begin(), frame.begin() + 1019);
                    channel_2.emplace_back(frame.begin() + 1019, frame.end());
                }
            }
            process(op);
        } else {
            from_controller.push_back(op.bytes);
            wifi_test::deliver(IntercomChannelWifiData, op.bytes.data(), op.bytes.size());
        }
    }
    tovi_delay_ms(30);
    const auto got = wifi_test::sent(IntercomChannelWifiData);
    FUZZ_REQUIRE(got == channel_2, "%zu frames on channel 2, %zu expected (the first that differs: %zu bytes)",
                 got.size(), channel_2.size(), [&] {
                     for (size_t i = 0; i < got.size(); i++)
                         if (i >= channel_2.size() || got[i] != channel_2[i]) return got[i].size();
                     return (size_t)0;
                 }());
    // The main controller's frames that reached the air, in order (a refused one is skipped).
    size_t next = 0, matched = 0;
    for (const Bytes& f : to_air) {
        const auto it = std::find(from_controller.begin() + (std::ptrdiff_t)next, from_controller.end(), f);
        if (it != from_controller.end()) {
            next = (size_t)(it - from_controller.begin()) + 1;
            matched++;
            continue;
        }
        FUZZ_REQUIRE(stack_frame(f), "a frame of %zu bytes to the air is neither the main controller's nor the stack's",
                     f.size());
    }
    const uint32_t refused = service->air_frames_failed - refused_before;
    FUZZ_REQUIRE(matched + refused == from_controller.size(),
                 "%zu frames of the main controller: %zu reached the air, %u counted refused", from_controller.size(),
                 matched, (unsigned)refused);
    // The same input twice in a row gives the same (the service is kept from input to input).
    for (const Bytes& f : got) fuzz::note(f.data(), f.size());
    fuzz::note_u64(matched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Op> ops;
    size_t at = 0;
    auto u8 = [&] { return at < size ? data[at++] : (uint8_t)0; };
    auto u16 = [&] {
        const uint8_t lo = u8();
        return (uint16_t)(lo | u8() << 8);
    };
    while (at < size && ops.size() < kMaxOps) {
        Op op;
        op.from_air = u8() % 2 == 0;
        size_t n;
        if (op.from_air) {
            op.header_length = u16();
            op.stale = u8();
            n = std::min<size_t>(u16(), 1600);
        } else {
            n = std::max<size_t>(1, std::min<size_t>(u16(), 1019));
        }
        op.bytes.resize(n);
        for (auto& b : op.bytes) b = u8();
        ops.push_back(std::move(op));
    }
    if (ops.empty()) return 0;
    fuzz::in_firmware([&] {
        sim_nwp_call_log_clear();
        run(ops);
    });
    return 0;
}
