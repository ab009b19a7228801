#include "wifi_fixture.h"

#include <network/network.h>
#include <tovi/core/kernel.h>
#include <tovi/core/pubsub.h>
#include <tovi/core/record.h>
#include <tovi/core/thread.h>

#include "tovi_fixture.h"

namespace {

struct Receiver {
    IntercomRxCallback callback = nullptr;
    void* context = nullptr;
};

Receiver receivers[IntercomChannelMax];
std::vector<std::vector<uint8_t>> frames[IntercomChannelMax];
std::vector<WifiState> states;
int fake_link;

}  // namespace

// The link as the service sees it: every frame is taken whole at once.
extern "C" size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                              uint32_t timeout) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    frames[channel].emplace_back(bytes, bytes + data_size);
    return data_size;
}

extern "C" void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel,
                                         IntercomRxCallback callback, void* context) {
    receivers[channel] = Receiver{callback, context};
}

namespace wifi_test {

std::vector<std::vector<uint8_t>> sent(IntercomChannel channel) {
    return frames[channel];
}

void clear_sent() {
    for (auto& f : frames) f.clear();
}

void deliver(IntercomChannel channel, const void* data, size_t size) {
    ASSERT_NE(receivers[channel].callback, nullptr);
    receivers[channel].callback(data, size, receivers[channel].context);
}

Wifi* start_service() {
    tovi_record_create("intercom", &fake_link);
    network_on_system_start();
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

bool wait_responses(size_t count, uint32_t timeout_ms) {
    const uint32_t start = tovi_get_tick();
    while (frames[IntercomChannelWifi].size() < count) {
        if (tovi_get_tick() - start > timeout_ms) return false;
        tovi_delay_ms(1);
    }
    return true;
}

WifiResponse request(const void* frame, size_t size, uint32_t timeout_ms) {
    const size_t before = frames[IntercomChannelWifi].size();
    deliver(IntercomChannelWifi, frame, size);
    WifiResponse response;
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
    memset(&r, 0, sizeof(r));
    r.type = (uint8_t)type;
    return r;
}

WifiRequest make_connect(const char* ssid, const char* passphrase, WifiSecurityMode security,
                         WifiIpManagement mgmt, WifiIpType ip) {
    WifiRequest r = make(WifiRequestTypeConnect);
    strncpy(r.connect_request.credentials.ssid, ssid, sizeof(r.connect_request.credentials.ssid));
    strncpy(r.connect_request.credentials.passphrase, passphrase,
            sizeof(r.connect_request.credentials.passphrase));
    r.connect_request.credentials.security_mode = (uint8_t)security;
    r.connect_request.ip.mgmt = (uint8_t)mgmt;
    r.connect_request.ip.type = (uint8_t)ip;
    return r;
}

}  // namespace wifi_test
