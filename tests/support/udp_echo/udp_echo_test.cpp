// The UDP echo on the firmware's own stack, in virtual time: a peer on the air sends a datagram
// to the station's link-local address and gets the same bytes back from the echo's port to its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tovi/core/kernel.h>

#include "air_peer.h"
#include "tovi_fixture.h"
#include "udp_echo.h"
#include "wifi_fixture.h"

using namespace wifi_test;
using tovi_test::run_in_thread;

namespace {

constexpr uint16_t kEchoPort = 7;
constexpr uint16_t kPeerPort = 40000;

TEST(UdpEcho, ADatagramFromThePeerComesBackUnchanged) {
    run_in_thread([] {
        air_with_peer();
        // Before the stack runs, as the firmware program starts it.
        test_udp_echo_start(kEchoPort);
        start_service();
        ASSERT_EQ(request(make(WifiRequestTypeInit)).status, WifiStatusOk);
        ASSERT_EQ(request(make_connect("Cafe", "", WifiSecurityModeOpen)).status, WifiStatusOk);
        tovi_delay_ms(3000);  // duplicate-address detection of the link-local address

        // Odd length, and bytes that a text path would mangle.
        const std::vector<uint8_t> data = {'e', 'c', 'h', 'o', 0, 0xFF, '\n', 0x80, 7};
        const std::vector<UdpToPeer> echoed = udp_from_peer(kPeerPort, kEchoPort, data);
        ASSERT_EQ(echoed.size(), 1u);
        EXPECT_EQ(std::memcmp(echoed[0].frame.data(), kPeer.data(), 6), 0);
        EXPECT_TRUE(echoed[0].to_peer_address()) << "not sent to the sender";
        EXPECT_EQ(echoed[0].from, kEchoPort);
        EXPECT_EQ(echoed[0].to, kPeerPort);
        EXPECT_EQ(echoed[0].data, data);
    });
}

}  // namespace
