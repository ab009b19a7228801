// The main controller's Wi-Fi client and data path against the booted Wi-Fi service, in virtual time:
// mainctl's library attached in-process to the firmware's link, the simulated access points and the
// air behind them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovi/core/kernel.h>

#include <wifi_client.h>
#include <wifi_data.h>

#include "intercom_rig.h"
#include "sim_nwp.h"
#include "tovi_fixture.h"
#include "wifi_fixture.h"

using tovi_test::run_in_thread;
using wifi_test::ethernet;

namespace {

const SimWifiMac kStation = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
const SimWifiMac kPeer = {0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
// The security codes 0, 2 and 7 of these three come back in the scan table as open, wpa2 and wpa3.
// Their signal levels are deliberately not in the order in which they are added, so the table's
// sorting shows.
const SimWifiAccessPoint kOpen{"Cafe", {0x02, 0, 0, 0, 0, 1}, 1, -60, 0, "", false};
const SimWifiAccessPoint kHome{"Home", {0x02, 0, 0, 0, 0, 2}, 6, -40, 2, "correct horse", false};
const SimWifiAccessPoint kAttic{"Attic", {0x02, 0, 0, 0, 0, 3}, 11, -75, 7, "up the ladder", false};

// The service running with the simulated world above; channel 1 left to the client's receive.
mainctl::Link& start() {
    // The simulated processor gets its MAC and its access points before the service starts, so the
    // first request already meets the finished world.
    sim_nwp_set_mac_address(kStation.data());
    sim_nwp_wifi_reset();
    sim_wifi_ap_clear();
    for (const auto& ap : {kOpen, kHome, kAttic}) sim_wifi_ap_add(ap);
    wifi_test::start_service();
    mainctl::Link& link = intercom_test::controller().link();
    // start_service() puts a recorder on both Wi-Fi channels. The empty receiver replaces the one
    // on channel 1, so responses stay on the link for the client to fetch; the fixture's request()
    // would find none after this.
    link.set_receiver(mainctl::wifi::kChannel, {});
    return link;
}

// A missing answer is recorded as a failure without ending the test. The caller then gets type and
// status 0xFF with 1016 zero bytes of payload, so the read functions that follow still have data
// to work on.
mainctl::wifi::Response answer(std::optional<mainctl::wifi::Response> r, const std::string& error) {
    EXPECT_TRUE(r) << error;
    return r ? *r : mainctl::wifi::Response{0xFF, 0xFF, std::vector<uint8_t>(1016)};
}

// Asks the service each time, so the text shows the state the firmware is in and not one the
// client remembers.
std::string info_of(mainctl::wifi::Client& client) {
    std::string error;
    auto r = answer(client.info(&error), error);
    EXPECT_EQ(r.status, mainctl::wifi::kOk);
    return mainctl::wifi::info_lines(mainctl::wifi::read_info(r));
}

TEST(MainctlWifi, InitScanConnectInfoDisconnect) {
    run_in_thread([] {
        mainctl::wifi::Client client(start());
        std::string error;
        EXPECT_EQ(info_of(client), "state: deinit\n");

        auto r = answer(client.init(&error), error);
        EXPECT_EQ(r.status, mainctl::wifi::kOk);
        EXPECT_EQ(mainctl::wifi::mac_text(mainctl::wifi::read_mac(r)), "02:54:56:00:00:01");

        r = answer(client.scan(&error), error);
        EXPECT_EQ(r.status, mainctl::wifi::kOk);
        // Strongest signal first: Home was added second but leads with -40.
        EXPECT_EQ(mainctl::wifi::scan_table(mainctl::wifi::read_scan(r)),
                  "SSID                              SECURITY            RSSI\n"
                  "Home                              wpa2                -40\n"
                  "Cafe                              open                -60\n"
                  "Attic                             wpa3                -75\n");

        mainctl::wifi::ConnectRequest home;
        home.ssid = "Home";
        // A wrong passphrase gives only the general error, and the station must fall back to down,
        // ready for another attempt, not to deinit.
        home.passphrase = "battery staple";
        r = answer(client.connect(home, &error), error);
        EXPECT_EQ(mainctl::wifi::status_text(r.status), "error");
        EXPECT_EQ(info_of(client), "state: down\n");

        // An unknown name has a status of its own, distinct from the failed passphrase above.
        home.ssid = "Nowhere";
        r = answer(client.connect(home, &error), error);
        EXPECT_EQ(mainctl::wifi::status_text(r.status), "access point not found");

        home.ssid = "Home";
        home.passphrase = "correct horse";
        r = answer(client.connect(home, &error), error);
        EXPECT_EQ(r.status, mainctl::wifi::kOk);
        // The link-local address is the station's own, the one a ping on the link needs.
        EXPECT_THAT(info_of(client), ::testing::MatchesRegex(
                                         "state: up\nssid: Home\nsecurity: wpa2\nip: dynamic ipv6\n"
                                         "ipv6 local: fe80::[0-9a-f:]+\nipv6 global: ::\nipv6 gateway: -\n"));
        // Repeating the request while joined is refused with its own status; the connection must
        // still be there for the disconnect below to succeed.
        r = answer(client.connect(home, &error), error);
        EXPECT_EQ(mainctl::wifi::status_text(r.status), "already connected");

        r = answer(client.disconnect(&error), error);
        EXPECT_EQ(r.status, mainctl::wifi::kOk);
        EXPECT_EQ(info_of(client), "state: down\n");

        // Disconnect only leaves the network. It takes deinit to return to the state in which the
        // test began.
        r = answer(client.deinit(&error), error);
        EXPECT_EQ(r.status, mainctl::wifi::kOk);
        EXPECT_EQ(info_of(client), "state: deinit\n");
    });
}

// A caller that gave up leaves its answer on the link: the next request must not take it for its own.
TEST(MainctlWifi, AnAnswerLeftByAnEarlierCallerIsNotTakenForTheNext) {
    run_in_thread([] {
        mainctl::Link& link = start();
        mainctl::wifi::Client client(link);
        std::string error;
        // Sent straight on the link and not through the client, so nobody collects the response.
        auto init = mainctl::wifi::encode_request(mainctl::wifi::kInit);
        ASSERT_TRUE(link.send(mainctl::wifi::kChannel, init.data(), init.size(), 1000));
        // Time for the init to finish and its response to be waiting on the link before the client
        // asks for something else.
        tovi_delay_ms(2000);
        auto r = answer(client.info(&error), error);
        // The leftover response would carry the init type. The state read next is down and not
        // deinit, which shows that the abandoned init did take effect.
        EXPECT_EQ(r.type, mainctl::wifi::kGetInfo);
        EXPECT_EQ(mainctl::wifi::read_info(r).state, mainctl::wifi::kStateDown);
    });
}

// `total` is the IP length, so the frame is 14 bytes longer. Only the version and header-length
// byte (0x45) and the total length are set: 1500 is written as 05 DC. The rest of the header keeps
// the pattern, with no valid checksum, so these frames serve for forwarding and not for an IP
// stack.
std::vector<uint8_t> ipv4(const SimWifiMac& dst, const SimWifiMac& src, size_t total) {
    auto f = ethernet(dst, src, 0x0800, 14 + total);
    f[14] = 0x45;
    f[16] = (uint8_t)(total >> 8);
    f[17] = (uint8_t)total;
    return f;
}

// Channel 2 both ways through the firmware: frames from the air the firmware splits come out whole,
// and the main controller's own frames reach the air unchanged.
TEST(MainctlWifi, TheDataPathCarriesFramesBothWays) {
    run_in_thread([] {
        mainctl::Link& link = start();
        mainctl::wifi::Client client(link);
        std::string error;
        ASSERT_EQ(answer(client.init(&error), error).status, mainctl::wifi::kOk);
        mainctl::wifi::ConnectRequest cafe;
        cafe.ssid = "Cafe";
        cafe.security = mainctl::wifi::kSecurityOpen;
        ASSERT_EQ(answer(client.connect(cafe, &error), error).status, mainctl::wifi::kOk);

        // Static, so the callback lambdas can fill them without capturing anything.
        static std::vector<std::vector<uint8_t>> to_peer, to_host;
        sim_wifi_air_set_peer([](const uint8_t* f, size_t n) { to_peer.emplace_back(f, f + n); });
        mainctl::wifi::DataPath path(link,
                                     [](const uint8_t* f, size_t n) { to_host.emplace_back(f, f + n); });

        const auto big = ipv4(kStation, kPeer, 1500);            // 1514 bytes: 1019 + 495 on the link
        const auto arp = ethernet(kStation, kPeer, 0x0806, 42);  // padded to 60 by the firmware
        const auto broadcast = ipv4({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kPeer, 1200);
        for (const auto* f : {&big, &arp, &broadcast}) ASSERT_TRUE(sim_wifi_air_inject(f->data(), f->size()));
        // Waits at most 200 * 5 ms = 1 s of virtual time and stops once all three frames are in;
        // the comparison below also checks their order.
        for (int i = 0; i < 200 && to_host.size() < 3; i++) tovi_delay_ms(5);
        auto padded = arp;
        // The padding must be zeros, not leftovers from an earlier frame.
        padded.resize(60, 0);
        EXPECT_EQ(to_host, (std::vector<std::vector<uint8_t>>{big, padded, broadcast}));
        const mainctl::wifi::DataStats in = path.stats();
        // The two joined frames are the 1514-byte one and the broadcast, 1214 bytes or 1019 + 195.
        // The padded ARP frame fits in one piece and is not counted.
        EXPECT_EQ(in.received.joined, 2u);
        EXPECT_EQ(in.received.dropped_frames, 0u);

        const auto out = ipv4(kPeer, kStation, 1005);  // the bridge's MTU: 1019 bytes
        // One byte more, 1020 with the Ethernet header: this direction does not split, so the send
        // must be refused.
        const auto too_long = ipv4(kPeer, kStation, 1006);
        EXPECT_TRUE(path.send(out.data(), out.size(), 1000));
        EXPECT_FALSE(path.send(too_long.data(), too_long.size(), 1000));
        for (int i = 0; i < 200 && to_peer.empty(); i++) tovi_delay_ms(5);
        // The wait above ends with the first frame; this pause gives a second one, sent by
        // mistake, time to arrive and fail the comparison.
        tovi_delay_ms(50);
        EXPECT_EQ(to_peer, (std::vector<std::vector<uint8_t>>{out}));
        EXPECT_EQ(path.stats().sent, 1u);
        EXPECT_EQ(path.stats().too_long, 1u);
    });
}

}  // namespace
