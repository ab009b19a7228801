// The local network interface "WL" and the frame split: received frames to the stack or to channel 2,
// the kit header's length bounded, short frames padded with zeros, chained packets sent whole, our
// own echoed frames filtered while an address is tentative, and the stack answering a peer on the air.
#include <gtest/gtest.h>

#include <lwip/ip6_addr.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <stdlib.h>
#include <tovi/core/kernel.h>

#include "intercom_rig.h"
#include "sim_nwp.h"
#include "tovi_fixture.h"
#include "wifi_fixture.h"

using namespace wifi_test;
using tovi_test::run_in_thread;

namespace {

const uint8_t kMac[6] = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
const SimWifiMac kStation = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
const SimWifiMac kPeer = {0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
const SimWifiAccessPoint kOpen{"Cafe", {0x02, 0, 0, 0, 0, 1}, 1, -60, 0, "", false};

std::vector<std::vector<uint8_t>> to_peer;

// Joined to an open access point whose network is `to_peer`.
Wifi* start_joined(bool echo = false) {
    sim_nwp_set_mac_address(kMac);
    sim_nwp_wifi_reset();
    sim_wifi_ap_clear();
    SimWifiAccessPoint ap = kOpen;
    ap.echo_multicast = echo;
    sim_wifi_ap_add(ap);
    sim_wifi_air_set_peer([](const uint8_t* f, size_t n) { to_peer.emplace_back(f, f + n); });
    Wifi* service = start_service();
    EXPECT_EQ(request(make(WifiRequestTypeInit)).status, WifiStatusOk);
    EXPECT_EQ(request(make_connect("Cafe", "", WifiSecurityModeOpen)).status, WifiStatusOk);
    return service;
}

// A kit buffer as the command engine hands it over: the 16-byte header with `header_length`, the
// frame, then `stale` bytes of 0xEE left from earlier traffic.
sl_status_t process(const std::vector<uint8_t>& frame, uint16_t header_length, size_t stale) {
    const size_t data = 16 + frame.size() + stale;
    auto* buffer = static_cast<sl_wifi_buffer_t*>(calloc(1, sizeof(sl_wifi_buffer_t) + data));
    buffer->length = (uint16_t)data;
    buffer->data[0] = (uint8_t)header_length;
    buffer->data[1] = (uint8_t)(header_length >> 8);
    memcpy(buffer->data + 16, frame.data(), frame.size());
    memset(buffer->data + 16 + frame.size(), 0xEE, stale);
    sl_status_t status = sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, buffer);
    free(buffer);
    return status;
}

TEST(WifiNet, ReceivedFramesSplitByEtherTypeAndBoundedByTheBuffer) {
    run_in_thread([] {
        start_joined();
        clear_sent();
        struct Case {
            const char* what;
            uint16_t type;
            size_t frame;
            uint16_t header_length;
            size_t stale;
            size_t on_channel_2;  // bytes, 0: nothing
        } cases[] = {
            {"ARP, padded with zeros", 0x0806, 42, 42, 200, 60},
            {"IPv4, full size", 0x0800, 1514, 1514, 0, 1514},
            {"VLAN-tagged, full size", 0x8100, 1518, 1518, 0, 1518},
            {"longer than any Ethernet frame", 0x0800, 1600, 1600, 0, 0},
            {"header longer than the buffer", 0x0800, 100, 400, 50, 0},
            {"IPv6 goes to the stack", 0x86DD, 1514, 1514, 0, 0},
        };
        for (const auto& c : cases) {
            clear_sent();
            auto frame = ethernet(kStation, kPeer, c.type, c.frame);
            EXPECT_EQ(process(frame, c.header_length, c.stale), SL_STATUS_OK) << c.what;
            tovi_delay_ms(20);
            auto got = sent(IntercomChannelWifiData);
            size_t bytes = 0;
            for (const auto& g : got) bytes += g.size();
            EXPECT_EQ(bytes, c.on_channel_2) << c.what;
            if (c.on_channel_2 == 0 || got.empty()) continue;
            std::vector<uint8_t> joined;
            for (const auto& g : got) joined.insert(joined.end(), g.begin(), g.end());
            std::vector<uint8_t> expected = frame;
            expected.resize(c.on_channel_2, 0);
            EXPECT_EQ(joined, expected) << c.what;
        }
    });
}

TEST(WifiNet, ChannelTwoFromTheMainControllerGoesToTheAirUnchanged) {
    run_in_thread([] {
        start_joined();
        to_peer.clear();
        auto frame = ethernet(kPeer, kStation, 0x0800, 1019);
        deliver(IntercomChannelWifiData, frame.data(), frame.size());
        tovi_delay_ms(10);
        ASSERT_EQ(to_peer.size(), 1u);
        EXPECT_EQ(to_peer[0], frame);
    });
}

// The stack's packets often come as chains: the air gets the whole packet.
TEST(WifiNet, LinkOutputSendsTheWholeChain) {
    run_in_thread([] {
        Wifi* service = start_joined();
        auto frame = ethernet(kPeer, kStation, 0x86DD, 300);
        struct pbuf* head = pbuf_alloc(PBUF_RAW, 100, PBUF_RAM);
        struct pbuf* tail = pbuf_alloc(PBUF_RAW, 200, PBUF_RAM);
        memcpy(head->payload, frame.data(), 100);
        memcpy(tail->payload, frame.data() + 100, 200);
        pbuf_cat(head, tail);
        to_peer.clear();
        LOCK_TCPIP_CORE();
        EXPECT_EQ(wifi_net_tcpip_output_callback(&service->netif, head), ERR_OK);
        UNLOCK_TCPIP_CORE();
        pbuf_free(head);
        ASSERT_EQ(to_peer.size(), 1u);
        EXPECT_EQ(to_peer[0], frame);

        sim_wifi_leave();
        struct pbuf* single = pbuf_alloc(PBUF_RAW, 60, PBUF_RAM);
        LOCK_TCPIP_CORE();
        EXPECT_EQ(wifi_net_tcpip_output_callback(&service->netif, single), ERR_IF) << "not joined";
        UNLOCK_TCPIP_CORE();
        pbuf_free(single);
    });
}

// While an address is tentative, our own frames that come back (not addressed to us) are dropped.
TEST(WifiNet, OwnEchoesAreDroppedWhileAnyAddressIsTentative) {
    run_in_thread([] {
        Wifi* service = start_joined();
        struct netif* netif = &service->netif;
        const SimWifiMac all_nodes = {0x33, 0x33, 0, 0, 0, 1};
        auto echo = ethernet(all_nodes, kStation, 0x86DD, 86);
        auto to_us = ethernet(kStation, kStation, 0x86DD, 86);
        auto drops = [] { return intercom_test::count(tovi_test::log_text(), "Dropping packet"); };

        ASSERT_TRUE(ip6_addr_istentative(netif_ip6_addr_state(netif, 0)));
        size_t before = drops();
        wifi_net_tcpip_input(echo.data(), (uint16_t)echo.size());
        EXPECT_EQ(drops(), before + 1);
        wifi_net_tcpip_input(to_us.data(), (uint16_t)to_us.size());
        EXPECT_EQ(drops(), before + 1) << "a frame addressed to us is delivered";

        // Once the link-local address is preferred nothing is filtered, until another address is
        // tentative (a global one from a router advertisement).
        tovi_delay_ms(3000);
        ASSERT_TRUE(ip6_addr_ispreferred(netif_ip6_addr_state(netif, 0)));
        before = drops();
        wifi_net_tcpip_input(echo.data(), (uint16_t)echo.size());
        EXPECT_EQ(drops(), before);

        ip6_addr_t global;
        ASSERT_TRUE(ip6addr_aton("2001:db8:1::5054:56ff:fe00:1", &global));
        s8_t index = -1;
        LOCK_TCPIP_CORE();
        netif_add_ip6_address(netif, &global, &index);
        UNLOCK_TCPIP_CORE();
        ASSERT_GE(index, 1);
        ASSERT_TRUE(ip6_addr_istentative(netif_ip6_addr_state(netif, index)));
        wifi_net_tcpip_input(echo.data(), (uint16_t)echo.size());
        EXPECT_EQ(drops(), before + 1);
    });
}

const uint8_t kPeerLinkLocal[16] = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                    0x00, 0x99, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x07};
const uint8_t kOurLinkLocal[16] = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                   0x00, 0x54, 0x56, 0xff, 0xfe, 0x00, 0x00, 0x01};

// An ICMPv6 message from the peer's link-local address to ours, checksummed.
std::vector<uint8_t> icmp6_from_peer(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> f = ethernet(kStation, kPeer, 0x86DD, 14 + 40 + message.size());
    uint8_t* ip = f.data() + 14;
    memset(ip, 0, 40);
    ip[0] = 0x60;
    ip[4] = (uint8_t)(message.size() >> 8);
    ip[5] = (uint8_t)message.size();
    ip[6] = 58;
    ip[7] = 255;
    memcpy(ip + 8, kPeerLinkLocal, 16);
    memcpy(ip + 24, kOurLinkLocal, 16);
    uint8_t* icmp = ip + 40;
    memcpy(icmp, message.data(), message.size());
    icmp[2] = icmp[3] = 0;
    uint32_t sum = (uint32_t)message.size() + 58;
    for (int i = 0; i < 16; i += 2)
        sum +=
            (kPeerLinkLocal[i] << 8 | kPeerLinkLocal[i + 1]) + (kOurLinkLocal[i] << 8 | kOurLinkLocal[i + 1]);
    for (size_t i = 0; i < message.size(); i += 2)
        sum += icmp[i] << 8 | (i + 1 < message.size() ? icmp[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    icmp[2] = (uint8_t)(~sum >> 8);
    icmp[3] = (uint8_t)~sum;
    return f;
}

bool sent_icmp6(uint8_t type) {
    for (const auto& out : to_peer) {
        if (out.size() > 14 + 40 && out[12] == 0x86 && out[13] == 0xDD && out[14 + 6] == 58 &&
            out[14 + 40] == type)
            return true;
    }
    return false;
}

// The whole path: a peer on the air pings the link-local address; the stack asks for the peer's MAC,
// gets the advertisement and answers.
TEST(WifiNet, ThePeerOnTheAirReachesTheLinkLocalAddress) {
    run_in_thread([] {
        Wifi* service = start_joined();
        EXPECT_NE(tovi_test::log_text().find("IPv6 link-local addr: FE80::54:56FF:FE00:1"), std::string::npos)
            << tovi_test::log_text();
        tovi_delay_ms(3000);
        ASSERT_TRUE(ip6_addr_ispreferred(netif_ip6_addr_state(&service->netif, 0)));

        to_peer.clear();
        auto ping = icmp6_from_peer({128, 0, 0, 0, 0x12, 0x34, 0x00, 0x01, 'h', 'i'});
        ASSERT_TRUE(sim_wifi_air_inject(ping.data(), ping.size()));
        tovi_delay_ms(100);
        if (!sent_icmp6(129)) {
            ASSERT_TRUE(sent_icmp6(135)) << "neither a reply nor a neighbour solicitation";
            std::vector<uint8_t> na = {136, 0, 0, 0, 0x60, 0, 0, 0};
            na.insert(na.end(), kPeerLinkLocal, kPeerLinkLocal + 16);
            na.insert(na.end(), {2, 1});
            na.insert(na.end(), kPeer.begin(), kPeer.end());
            auto advert = icmp6_from_peer(na);
            ASSERT_TRUE(sim_wifi_air_inject(advert.data(), advert.size()));
            tovi_delay_ms(100);
        }
        EXPECT_TRUE(sent_icmp6(129)) << "no echo reply";
    });
}

TEST(WifiNet, AccessPointRoleIsNotSupported) {
    run_in_thread([] {
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_AP_1_INTERFACE, nullptr, nullptr, nullptr),
                  SL_STATUS_NOT_SUPPORTED);
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

// The stack's messages all taken: bringing the interface up is refused at once, and the Connect
// request is answered instead of waiting for a callback that was never queued.
TEST(WifiNet, ARefusedStackCallbackFailsTheConnectInsteadOfHanging) {
    static WifiResponse refused, later;
    static WifiState state_while_refused;
    run_in_thread([] {
        Wifi* service = start_service();
        sim_nwp_set_mac_address(kMac);
        sim_nwp_wifi_reset();
        sim_wifi_ap_clear();
        sim_wifi_ap_add(kOpen);
        ASSERT_EQ(request(make(WifiRequestTypeInit)).status, WifiStatusOk);
        std::vector<struct tcpip_callback_msg*> taken;
        while (struct tcpip_callback_msg* m = tcpip_callbackmsg_new([](void*) {}, nullptr)) {
            taken.push_back(m);
            ASSERT_LT(taken.size(), 256u) << "the message pool never ran out";
        }
        refused = request(make_connect("Cafe", "", WifiSecurityModeOpen), 5000);
        state_while_refused = service->state;
        for (auto* m : taken) tcpip_callbackmsg_delete(m);
        later = request(make_connect("Cafe", "", WifiSecurityModeOpen));
    });
    EXPECT_EQ(refused.type, WifiRequestTypeConnect);
    EXPECT_EQ(refused.status, WifiStatusError);
    EXPECT_EQ(state_while_refused, WifiStateDown);
    EXPECT_EQ(later.status, WifiStatusOk) << "the station was left joined by the refused attempt";
}

// The main controller stops taking frames (it holds its flow control) while frames for it come from
// the air: the radio's receive path waits a bounded time per frame, drops what the link could not
// take with one line for the outage, and carries frames again once the link is back.
TEST(WifiNet, FramesForAStalledMainControllerAreDroppedWithoutStallingTheRadio) {
    static std::string log;
    static bool returned;
    static size_t delivered_after;
    run_in_thread([] {
        start_joined();
        auto& mc = intercom_test::controller().link();
        static auto arp = ethernet(kStation, kPeer, 0x0806, 60);
        mc.set_cts(false);
        returned = false;
        ToviThread* radio = tovi_test::spawn("Radio", [] {
            for (int i = 0; i < 3; i++) process(arp, 60, 0);
            returned = true;
        });
        for (int waited = 0; waited < 2000 && !returned; waited += 10) tovi_delay_ms(10);
        if (!returned) {
            log = "the radio's receive path is still waiting on the link";
            return;  // the thread stays blocked; the test fails below
        }
        tovi_thread_join(radio);
        tovi_thread_free(radio);
        mc.set_cts(true);
        ASSERT_TRUE(mc.handshake(3000));
        clear_sent();
        process(arp, 60, 0);
        tovi_delay_ms(20);
        delivered_after = sent(IntercomChannelWifiData).size();
        log = tovi_test::log_text();
    });
    ASSERT_TRUE(returned) << log;
    size_t lines = 0;
    for (size_t at = log.find("Frame for the main controller lost"); at != std::string::npos;
         at = log.find("Frame for the main controller lost", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(delivered_after, 1u);
}

TEST(WifiNetDeathTest, UpForTheAutoJoinProfileIsAFault) {
    EXPECT_EXIT(run_in_thread([] {
                    start_joined();
                    sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_AUTO_JOIN);
                }),
                testing::ExitedWithCode(70), "tovi_check failed");
}

}  // namespace
