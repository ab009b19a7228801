/*
 * Brings up the Wi-Fi service in the test process and acts as the main controller at the other end
 * of its link. Receivers on the two Wi-Fi channels append each frame the service sends to a
 * per-channel list, and a subscription collects the states it publishes. A request is delivered on
 * channel 1, and its response is recognised as the next entry in that channel's list.
 * start_service() therefore has to run before anything is delivered or awaited.
 */
#include "wifi_fixture.h"

#include <network/network.h>
#include <tovi/core/kernel.h>
#include <tovi/core/pubsub.h>
#include <tovi/core/record.h>
#include <tovi/core/thread.h>

#include "intercom_rig.h"
#include <tovi_hal/tovi_hal_random.h>

namespace {

// Indexed by channel and emptied only by clear_sent(); sent() hands out a copy, which later frames
// do not change.
std::vector<std::vector<uint8_t>> frames[IntercomChannelMax];
std::vector<WifiState> states;

}  // namespace

namespace wifi_test {

std::vector<std::vector<uint8_t>> sent(IntercomChannel channel) {
    return frames[channel];
}

void clear_sent() {
    for (auto& f : frames) f.clear();
}

void deliver(IntercomChannel channel, const void* data, size_t size) {
    ASSERT_TRUE(intercom_test::controller().link().send((uint8_t)channel, data, size, 1000));
}

Wifi* start_service() {
    intercom_test::hal_ready();
    auto& mc = intercom_test::controller();
    mc.attach();
    // The recorders are in place before the link starts, so not even the first frame is missed.
    for (uint8_t channel : {IntercomChannelWifi, IntercomChannelWifiData}) {
        mc.link().set_receiver(
            channel, [channel](const mainctl::Frame& frame) { frames[channel].push_back(frame.data); });
    }
    intercom_test::start_link();
    EXPECT_TRUE(mc.link().handshake(5000));
    tovi_hal_random_init();  // the stack draws random numbers, as after the HAL's start-up
    network_on_system_start();
    // Static, because the thread's lambda captures nothing and still has to hand the pointer out.
    static Wifi* service;
    tovi_test::spawn("WifiSrv", [] {
        service = wifi_alloc();
        tovi_event_loop_run(service->event_loop);
    });
    auto* pubsub = static_cast<ToviPubSub*>(tovi_record_open("wifi"));
    tovi_pubsub_subscribe(
        pubsub, [](const void* message, void*) { states.push_back(*static_cast<const WifiState*>(message)); },
        nullptr);
    return service;
}

std::vector<WifiState> published() {
    return states;
}

// `length` includes the 14-byte header and must be at least that. The pattern i * 13 + 1 repeats
// only after 256 bytes, so a lost or swapped piece shows up in a comparison.
std::vector<uint8_t> ethernet(const SimWifiMac& dst, const SimWifiMac& src, uint16_t type, size_t length) {
    std::vector<uint8_t> f(length);
    for (size_t i = 0; i < length; i++) f[i] = (uint8_t)(i * 13 + 1);
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(src.begin(), src.end(), f.begin() + 6);
    f[12] = (uint8_t)(type >> 8);
    f[13] = (uint8_t)type;
    return f;
}

// `count` is the total since the last clear_sent(), not the number of new responses.
bool wait_responses(size_t count, uint32_t timeout_ms) {
    const uint32_t start = tovi_get_tick();
    while (frames[IntercomChannelWifi].size() < count) {
        if (tovi_get_tick() - start > timeout_ms) return false;
        tovi_delay_ms(1);
    }
    return true;
}

WifiResponse request(const void* frame, size_t size, uint32_t timeout_ms) {
    // The index the response will have, which is right only if earlier requests have been answered
    // already.
    const size_t before = frames[IntercomChannelWifi].size();
    deliver(IntercomChannelWifi, frame, size);
    WifiResponse response;
    // Bytes that never arrive keep 0xA5, so a missing or short response is not mistaken for zeros.
    memset(&response, 0xA5, sizeof(response));
    if (!wait_responses(before + 1, timeout_ms)) {
        ADD_FAILURE() << "no response";
        return response;
    }
    const auto& bytes = frames[IntercomChannelWifi][before];
    EXPECT_EQ(bytes.size(), sizeof(WifiResponse));
    memcpy(&response, bytes.data(), std::min(bytes.size(), sizeof(response)));
    return response;
}

WifiResponse request(const WifiRequest& r, uint32_t timeout_ms) {
    return request(&r, sizeof(r), timeout_ms);
}

WifiRequest make(WifiRequestType type) {
    WifiRequest r;
    // Clears the padding as well; the struct is sent byte for byte.
    memset(&r, 0, sizeof(r));
    r.type = (uint8_t)type;
    return r;
}

WifiRequest make_connect(const char* ssid, const char* passphrase, WifiSecurityMode security,
                         WifiIpManagement mgmt, WifiIpType ip) {
    WifiRequest r = make(WifiRequestTypeConnect);
    // strncpy fills the rest of the field with zeros; a name as long as the field is stored
    // without a terminator.
    strncpy(r.connect_request.credentials.ssid, ssid, sizeof(r.connect_request.credentials.ssid));
    strncpy(r.connect_request.credentials.passphrase, passphrase,
            sizeof(r.connect_request.credentials.passphrase));
    r.connect_request.credentials.security_mode = (uint8_t)security;
    r.connect_request.ip.mgmt = (uint8_t)mgmt;
    r.connect_request.ip.type = (uint8_t)ip;
    return r;
}

}  // namespace wifi_test
