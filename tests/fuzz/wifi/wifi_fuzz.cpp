// The Wi-Fi service's requests of channel 1, through the firmware's link with the main controller's
// library attached in-process, the service started once and kept from input to input, brought back
// to its start (a Disconnect, a Deinit) before each.
//
// Input: up to 9 requests (one handled and as many dropped as the service keeps), each
// {delay_ms u8, size u16 LE (1 to 1019), bytes}; the delay passes before the request is sent.
//
// The contract checked: every request is answered exactly once, with its own type, in the order
// the requests came; a request the model of the check refuses (not a whole request, an unknown
// type, a Connect with an unknown security mode, address management or address type) is answered
// Error. What reaches the kit (the profile and the passphrase, watched through the link's --wrap) is,
// in order, what the model makes of a valid Connect request from the record's definition: the SSID
// up to its NUL and at most the kit's 32 bytes, the passphrase up to its NUL (at most 64 bytes) only
// when the network is not open, the security mode as it is, static or DHCP addressing with the
// request's IPv4 and IPv6 addresses only when static; nothing reaches it that no request asked for,
// and a Connect answered Ok was delivered.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <sl_net.h>
#include <sl_wifi_client.h>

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

// What reached the kit, one entry per call: a profile or a passphrase.
struct KitCall {
    bool profile;
    std::string ssid;
    uint32_t security = 0, mode = 0, type = 0;
    std::vector<uint8_t> addresses;  // v4 address, gateway, mask; v6 local, global, gateway
    std::string passphrase;
    bool operator==(const KitCall& o) const {
        return profile == o.profile && ssid == o.ssid && security == o.security && mode == o.mode &&
               type == o.type && addresses == o.addresses && passphrase == o.passphrase;
    }
};
std::vector<KitCall> g_kit;

}  // namespace

extern "C" sl_status_t __real_sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                                                 const void* profile);
extern "C" sl_status_t __wrap_sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                                                 const void* profile) {
    const auto* p = (const sl_net_wifi_client_profile_t*)profile;
    KitCall c;
    c.profile = true;
    FUZZ_REQUIRE(p->config.ssid.length <= 32, "an SSID of %u bytes", (unsigned)p->config.ssid.length);
    c.ssid.assign((const char*)p->config.ssid.value, p->config.ssid.length);
    c.security = p->config.security;
    c.mode = p->ip.mode;
    c.type = p->ip.type;
    const uint8_t* a = (const uint8_t*)&p->ip.ip;
    c.addresses.assign(a, a + sizeof(p->ip.ip));
    g_kit.push_back(c);
    return __real_sl_net_set_profile(interface, profile_id, profile);
}
extern "C" sl_status_t __real_sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                                    const void* credential, uint32_t credential_length);
extern "C" sl_status_t __wrap_sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                                    const void* credential, uint32_t credential_length) {
    KitCall c;
    c.profile = false;
    FUZZ_REQUIRE(type == SL_NET_WIFI_PSK && id == SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID,
                 "a credential of type %d, id %lu", (int)type, (unsigned long)id);
    c.passphrase.assign((const char*)credential, credential_length);
    g_kit.push_back(c);
    return __real_sl_net_set_credential(id, type, credential, credential_length);
}

namespace {

// The kit calls a valid Connect request makes, from the record's definition.
std::vector<KitCall> model_calls(const std::vector<uint8_t>& r) {
    constexpr size_t kConnect = offsetof(WifiRequest, connect_request);
    const uint8_t* c = r.data() + kConnect;
    const char* ssid = (const char*)c + offsetof(WifiConnectRequest, credentials.ssid);
    const char* pass = (const char*)c + offsetof(WifiConnectRequest, credentials.passphrase);
    const uint8_t security = c[offsetof(WifiConnectRequest, credentials.security_mode)];
    const uint8_t mgmt = c[offsetof(WifiConnectRequest, ip.mgmt)];
    const uint8_t type = c[offsetof(WifiConnectRequest, ip.type)];
    KitCall p;
    p.profile = true;
    p.ssid.assign(ssid, strnlen(ssid, 32));
    p.security = security;
    p.mode = mgmt == WifiIpManagementStatic ? SL_IP_MANAGEMENT_STATIC_IP : SL_IP_MANAGEMENT_DHCP;
    p.type = type == WifiIpTypeV4 ? SL_IPV4 : SL_IPV6;
    p.addresses.assign(12 + 48, 0);
    if (mgmt == WifiIpManagementStatic) {
        const uint8_t* v4 = c + offsetof(WifiConnectRequest, ip.ip4);
        const uint8_t* v6 = c + offsetof(WifiConnectRequest, ip.ip6);
        std::copy(v4, v4 + 12, p.addresses.begin());
        std::copy(v6, v6 + 48, p.addresses.begin() + 12);
    }
    std::vector<KitCall> calls{p};
    if (security != WifiSecurityModeOpen) {
        KitCall k;
        k.profile = false;
        k.passphrase.assign(pass, strnlen(pass, 64));
        calls.push_back(k);
    }
    return calls;
}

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

// The response's wire layout, decoded by its offsets (not through WifiResponse): {type, status,
// reserved[2]}, then by type: Init the MAC (6 bytes); Scan up to 28 results of 36 bytes {ssid[34]
// ended by a NUL, security, rssi} and their count at byte 1012; GetInfo {ssid[34], security,
// reserved, ip {mgmt, type, reserved[2], 60 address bytes}, state}; nothing for the others. Every
// byte that is no field, past an SSID's NUL, or of a result past the count, is 0: an earlier
// answer's fields never travel in a later one.
// Cafe and Home, then enough networks that a scan finds one more than its answer holds (28), half
// of them with SSIDs of the kit's 32 bytes: a scan's answer is full, and the longest SSID fills its
// field to the last byte before the NUL.
const std::vector<SimWifiAccessPoint>& access_points() {
    static const std::vector<SimWifiAccessPoint> aps = [] {
        std::vector<SimWifiAccessPoint> v{kOpen, kHome};
        for (uint8_t i = 0; v.size() < WIFI_SCAN_RESULTS_MAX + 1; i++) {
            std::string ssid = "Net" + std::to_string(i);
            if (i % 2) ssid.resize(32, (char)('a' + i));
            v.push_back({ssid, {0x02, 0, 0, 0, 1, i}, (uint8_t)(1 + i % 11), (int8_t)(-30 - i), (uint8_t)(i % 11),
                         "passphrase", false});
        }
        return v;
    }();
    return aps;
}

// A scan's answer, decoded by its offsets against the networks on the air: each result is one of
// them (its SSID, the kit's security value, the RSSI's magnitude), none twice, and a full answer
// when the scan went well.
void check_scan(const std::vector<uint8_t>& r, size_t index) {
    const size_t count = r[1012];
    std::vector<bool> seen(access_points().size(), false);
    for (size_t i = 0; i < count && i < WIFI_SCAN_RESULTS_MAX; i++) {
        const uint8_t* e = &r[4 + 36 * i];
        const std::string ssid((const char*)e, strnlen((const char*)e, 34));
        size_t k = 0;
        while (k < seen.size() && access_points()[k].ssid != ssid) k++;
        FUZZ_REQUIRE(k < seen.size() && !seen[k], "response %zu: result %zu (\"%s\") is %s", index, i,
                     ssid.c_str(), k < seen.size() ? "there twice" : "no network on the air");
        seen[k] = true;
        const SimWifiAccessPoint& ap = access_points()[k];
        FUZZ_REQUIRE(e[34] == ap.security && e[35] == (uint8_t)-ap.rssi,
                     "response %zu: \"%s\" has security %u and RSSI %u, on the air %u and %d", index,
                     ssid.c_str(), e[34], e[35], ap.security, ap.rssi);
    }
    if (r[1] == WifiStatusOk)
        FUZZ_REQUIRE(count == WIFI_SCAN_RESULTS_MAX, "response %zu: a scan of %zu networks gave %zu results",
                     index, access_points().size(), count);
}

bool ssid_clean(const uint8_t* p) {
    const uint8_t* nul = (const uint8_t*)memchr(p, 0, 34);
    if (!nul) return false;
    for (const uint8_t* q = nul; q < p + 34; q++)
        if (*q) return false;
    return true;
}

void check_zero_outside_fields(const std::vector<uint8_t>& r, size_t index) {
    std::vector<bool> field(r.size(), false);
    auto mark = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; i++) field[i] = true;
    };
    mark(0, 2);
    switch (r[0]) {
        case WifiRequestTypeInit:
            mark(4, 6);
            break;
        case WifiRequestTypeScan: {
            const size_t count = r[1012];
            FUZZ_REQUIRE(count <= 28, "response %zu: %zu scan results", index, count);
            mark(1012, 1);
            for (size_t i = 0; i < count; i++) {
                FUZZ_REQUIRE(ssid_clean(&r[4 + 36 * i]), "response %zu: result %zu's SSID not clean", index, i);
                mark(4 + 36 * i, 36);
            }
            break;
        }
        case WifiRequestTypeGetInfo:
            FUZZ_REQUIRE(ssid_clean(&r[4]), "response %zu: the info's SSID is not clean", index);
            mark(4, 35);
            mark(40, 2);
            mark(44, 60);
            mark(104, 1);
            break;
        default:
            break;
    }
    for (size_t i = 0; i < r.size(); i++)
        FUZZ_REQUIRE(field[i] || r[i] == 0, "response %zu (type %u, status %u): byte %zu is 0x%02x, no field",
                     index, r[0], r[1], i, r[i]);
}

void run(const std::vector<Request>& requests) {
    static bool started = false;
    if (!started) {
        sim_nwp_set_mac_address(kMac);
        sim_nwp_wifi_reset();
        sim_wifi_ap_clear();
        for (const SimWifiAccessPoint& ap : access_points()) sim_wifi_ap_add(ap);
        wifi_test::start_service();
        started = true;
    }
    // Every input starts from the state the service starts in: not connected, not brought up.
    wifi_test::request(wifi_test::make(WifiRequestTypeDisconnect));
    wifi_test::request(wifi_test::make(WifiRequestTypeDeinit));
    wifi_test::clear_sent();
    g_kit.clear();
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
    for (const auto& r : responses) fuzz::note(r.data(), r.size());
    for (const KitCall& call : g_kit) fuzz::note(call.ssid);
    for (size_t i = 0; i < requests.size(); i++) {
        FUZZ_REQUIRE(responses[i].size() == sizeof(WifiResponse), "response %zu of %zu bytes", i,
                     responses[i].size());
        FUZZ_REQUIRE(responses[i][0] == requests[i].bytes[0], "response %zu has type %u, its request %u", i,
                     responses[i][0], requests[i].bytes[0]);
        check_zero_outside_fields(responses[i], i);
        if (responses[i][0] == WifiRequestTypeScan) check_scan(responses[i], i);
        if (refused_by_model(requests[i].bytes))
            FUZZ_REQUIRE(responses[i][1] == WifiStatusError, "request %zu is not valid, answered %u", i,
                         responses[i][1]);
    }
    // The kit's calls, matched in order against the valid Connect requests.
    size_t k = 0;
    for (size_t i = 0; i < requests.size(); i++) {
        const std::vector<uint8_t>& r = requests[i].bytes;
        if (refused_by_model(r) || r[0] != WifiRequestTypeConnect) continue;
        const std::vector<KitCall> calls = model_calls(r);
        bool delivered = k < g_kit.size() && g_kit[k] == calls[0];
        for (size_t j = 1; delivered && j < calls.size(); j++)
            delivered = k + j < g_kit.size() && g_kit[k + j] == calls[j];
        if (delivered) k += calls.size();
        FUZZ_REQUIRE(delivered || responses[i][1] != WifiStatusOk,
                     "Connect request %zu answered Ok, the kit got %s", i,
                     k < g_kit.size() ? (g_kit[k].profile ? "another profile" : "another passphrase")
                                      : "nothing for it");
    }
    FUZZ_REQUIRE(k == g_kit.size(),
                 "%zu calls reached the kit that no request of %zu asked for (SSID \"%s\")", g_kit.size() - k,
                 requests.size(), g_kit[k].ssid.c_str());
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
    fuzz::in_firmware([&] {
        // The processor stays up from input to input: its call log would keep every call of a campaign.
        sim_nwp_call_log_clear();
        run(requests);
    });
    return 0;
}
