// The Wi-Fi service's requests of channel 1, through the firmware's link with the main controller's
// library attached in-process, the service started once and kept from input to input.
//
// Input: up to 9 requests (one handled and as many dropped as the service keeps), each
// {delay_ms u8, size u16 LE (1 to 1019), bytes}; the delay passes before the request is sent.
//
// The contract checked: every request is answered exactly once, with its own type, in the order
// the requests came; a request the model of the check refuses (not a whole request, an unknown
// type, a Connect with an unknown security mode, address management or address type) is answered
// Error.
#include <algorithm>
#include <cstring>
#include <vector>

#include <tovi/core/kernel.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "intercom_rig.h"
#include "sim_nwp.h"
#include "wifi_fixture.h"

namespace {

constexpr size_t kMaxRequests = 1 + WIFI_DROPPED_MAX;
// The seeds (support/make_inputs.py) are written for this layout.
static_assert(sizeof(WifiRequest) == 168 && offsetof(WifiRequest, connect_request) == 4);
static_assert(offsetof(WifiConnectRequest, credentials.security_mode) == 98 &&
              offsetof(WifiConnectRequest, ip.mgmt) == 100 && offsetof(WifiConnectRequest, ip.type) == 101);

const SimWifiAccessPoint kOpen{"Cafe", {0x02, 0, 0, 0, 0, 1}, 1, -60, 0, "", false};
const SimWifiAccessPoint kHome{"Home", {0x02, 0, 0, 0, 0, 2}, 6, -40, 2, "correct horse", false};
const uint8_t kMac[6] = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};

struct Request {
    uint8_t delay_ms;
    std::vector<uint8_t> bytes;
};

bool refused_by_model(const std::vector<uint8_t>& r) {
    if (r.size() != sizeof(WifiRequest)) return true;
    const uint8_t type = r[offsetof(WifiRequest, type)];
    if (type >= WifiRequestTypeMax) return true;
    if (type != WifiRequestTypeConnect) return false;
    constexpr size_t kConnect = offsetof(WifiRequest, connect_request);
    const uint8_t security = r[kConnect + offsetof(WifiConnectRequest, credentials.security_mode)];
    const uint8_t mgmt = r[kConnect + offsetof(WifiConnectRequest, ip.mgmt)];
    const uint8_t ip_type = r[kConnect + offsetof(WifiConnectRequest, ip.type)];
    return security >= WifiSecurityModeMax || mgmt >= WifiIpManagementMax || ip_type >= WifiIpTypeMax;
}

void run(const std::vector<Request>& requests) {
    static bool started = false;
    if (!started) {
        sim_nwp_set_mac_address(kMac);
        sim_nwp_wifi_reset();
        sim_wifi_ap_clear();
        sim_wifi_ap_add(kOpen);
        sim_wifi_ap_add(kHome);
        wifi_test::start_service();
        started = true;
    }
    wifi_test::clear_sent();
    for (const Request& r : requests) {
        if (r.delay_ms) tovi_delay_ms(r.delay_ms);
        FUZZ_REQUIRE(intercom_test::controller().link().send(IntercomChannelWifi, r.bytes.data(),
                                                             r.bytes.size(), 1000),
                     "the link did not take a request");
    }
    FUZZ_REQUIRE(wifi_test::wait_responses(requests.size(), 30000), "%zu requests, %zu responses",
                 requests.size(), wifi_test::sent(IntercomChannelWifi).size());
    tovi_delay_ms(50);  // an answer too many would come by now
    const auto responses = wifi_test::sent(IntercomChannelWifi);
    FUZZ_REQUIRE(responses.size() == requests.size(), "%zu requests, %zu responses", requests.size(),
                 responses.size());
    for (size_t i = 0; i < requests.size(); i++) {
        FUZZ_REQUIRE(responses[i].size() == sizeof(WifiResponse), "response %zu of %zu bytes", i,
                     responses[i].size());
        FUZZ_REQUIRE(responses[i][0] == requests[i].bytes[0], "response %zu has type %u, its request %u", i,
                     responses[i][0], requests[i].bytes[0]);
        if (refused_by_model(requests[i].bytes))
            FUZZ_REQUIRE(responses[i][1] == WifiStatusError, "request %zu is not valid, answered %u", i,
                         responses[i][1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Request> requests;
    size_t at = 0;
    while (requests.size() < kMaxRequests && at + 3 < size) {
        Request r;
        r.delay_ms = data[at];
        size_t n = fuzz::le16(data + at + 1);
        at += 3;
        n = std::min({n, size - at, (size_t)1019});
        if (n == 0) break;
        r.bytes.assign(data + at, data + at + n);
        at += n;
        requests.push_back(std::move(r));
    }
    if (requests.empty()) return 0;
    fuzz::in_firmware([&] { run(requests); });
    return 0;
}
