// The UDP echo on the firmware's own stack, in virtual time: a peer on the air sends a datagram
// to the station's link-local address and gets the same bytes back from the echo's port to its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tovi/core/kernel.h>

#include "sim_nwp.h"
#include "tovi_fixture.h"
#include "udp_echo.h"
#include "wifi_fixture.h"

using namespace wifi_test;
using tovi_test::run_in_thread;

namespace {

constexpr uint16_t kEchoPort = 7;
constexpr uint16_t kPeerPort = 40000;
const uint8_t kMac[6] = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
const SimWifiMac kStation = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
const SimWifiMac kPeer = {0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
const uint8_t kPeerLinkLocal[16] = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                    0x00, 0x99, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x07};
const uint8_t kOurLinkLocal[16] = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                   0x00, 0x54, 0x56, 0xff, 0xfe, 0x00, 0x00, 0x01};

std::vector<std::vector<uint8_t>> to_peer;

// An IPv6 frame from the peer's link-local address to ours carrying `payload` of protocol `next`,
// whose checksum sits at `checksum_at` within the payload.
std::vector<uint8_t> from_peer(uint8_t next, std::vector<uint8_t> payload, size_t checksum_at) {
    uint32_t sum = (uint32_t)payload.size() + next;
    for (int i = 0; i < 16; i += 2) {
        sum +=
            (kPeerLinkLocal[i] << 8 | kPeerLinkLocal[i + 1]) + (kOurLinkLocal[i] << 8 | kOurLinkLocal[i + 1]);
    }
    for (size_t i = 0; i < payload.size(); i += 2) {
        sum += payload[i] << 8 | (i + 1 < payload.size() ? payload[i + 1] : 0);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    payload[checksum_at] = (uint8_t)(~sum >> 8);
    payload[checksum_at + 1] = (uint8_t)~sum;

    std::vector<uint8_t> f(kStation.begin(), kStation.end());
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    f.insert(f.end(),
             {0x86, 0xDD, 0x60, 0, 0, 0, (uint8_t)(payload.size() >> 8), (uint8_t)payload.size(), next, 255});
    f.insert(f.end(), kPeerLinkLocal, kPeerLinkLocal + 16);
    f.insert(f.end(), kOurLinkLocal, kOurLinkLocal + 16);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<uint8_t> udp(uint16_t from, uint16_t to, const std::vector<uint8_t>& data) {
    const size_t length = 8 + data.size();
    std::vector<uint8_t> u = {(uint8_t)(from >> 8),
                              (uint8_t)from,
                              (uint8_t)(to >> 8),
                              (uint8_t)to,
                              (uint8_t)(length >> 8),
                              (uint8_t)length,
                              0,
                              0};
    u.insert(u.end(), data.begin(), data.end());
    return u;
}

// The station's IPv6 frames of protocol `next`.
std::vector<std::vector<uint8_t>> sent_to_peer(uint8_t next) {
    std::vector<std::vector<uint8_t>> found;
    for (const auto& f : to_peer) {
        if (f.size() >= 54 && f[12] == 0x86 && f[13] == 0xDD && f[20] == next) found.push_back(f);
    }
    return found;
}

TEST(UdpEcho, ADatagramFromThePeerComesBackUnchanged) {
    run_in_thread([] {
        sim_nwp_set_mac_address(kMac);
        sim_nwp_wifi_reset();
        sim_wifi_ap_clear();
        sim_wifi_ap_add({"Cafe", {0x02, 0, 0, 0, 0, 1}, 1, -60, 0, "", false});
        sim_wifi_air_set_peer([](const uint8_t* f, size_t n) { to_peer.emplace_back(f, f + n); });
        // Before the stack runs, as the firmware program starts it.
        test_udp_echo_start(kEchoPort);
        start_service();
        ASSERT_EQ(request(make(WifiRequestTypeInit)).status, WifiStatusOk);
        ASSERT_EQ(request(make_connect("Cafe", "", WifiSecurityModeOpen)).status, WifiStatusOk);
        tovi_delay_ms(3000);  // duplicate-address detection of the link-local address

        // Odd length, and bytes that a text path would mangle.
        const std::vector<uint8_t> data = {'e', 'c', 'h', 'o', 0, 0xFF, '\n', 0x80, 7};
        to_peer.clear();
        const auto datagram = from_peer(17, udp(kPeerPort, kEchoPort, data), 6);
        ASSERT_TRUE(sim_wifi_air_inject(datagram.data(), datagram.size()));
        tovi_delay_ms(100);
        if (sent_to_peer(17).empty()) {
            // The stack first asks for the peer's MAC.
            ASSERT_FALSE(sent_to_peer(58).empty()) << "neither the echo nor a neighbour solicitation";
            std::vector<uint8_t> na = {136, 0, 0, 0, 0x60, 0, 0, 0};
            na.insert(na.end(), kPeerLinkLocal, kPeerLinkLocal + 16);
            na.insert(na.end(), {2, 1});
            na.insert(na.end(), kPeer.begin(), kPeer.end());
            const auto advert = from_peer(58, na, 2);
            ASSERT_TRUE(sim_wifi_air_inject(advert.data(), advert.size()));
            tovi_delay_ms(100);
        }
        const auto echoed = sent_to_peer(17);
        ASSERT_EQ(echoed.size(), 1u);
        const auto& frame = echoed[0];
        EXPECT_EQ(std::memcmp(frame.data(), kPeer.data(), 6), 0);
        EXPECT_EQ(std::memcmp(frame.data() + 38, kPeerLinkLocal, 16), 0) << "not sent to the sender";
        const std::vector<uint8_t> u(frame.begin() + 54, frame.end());
        ASSERT_EQ(u.size(), 8 + data.size());
        EXPECT_EQ((u[0] << 8 | u[1]), kEchoPort);
        EXPECT_EQ((u[2] << 8 | u[3]), kPeerPort);
        EXPECT_EQ(std::vector<uint8_t>(u.begin() + 8, u.end()), data);
    });
}

}  // namespace
