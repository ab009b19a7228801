// The simulated Wi-Fi world: the access-point file, joins with security and passphrase, an access
// point taken away, and frames on the air.
#include <gtest/gtest.h>

#include <stdio.h>

#include "sim_wifi.h"

namespace {

// The first byte 0x02 marks a locally administered address with the group bit clear, so frames
// sent to the station count as unicast.
const SimWifiMac kStation = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Builds an open or secured access point on channel 6 with the BSSID 02:00:00:00:00:<last>. Tests
// use that last byte to tell apart access points that share an SSID, and to remove one by its
// address.
SimWifiAccessPoint ap(const char* ssid, uint8_t last, int8_t rssi, uint8_t security, const char* passphrase,
                      bool echo = false) {
    return SimWifiAccessPoint{ssid, {0x02, 0, 0, 0, 0, last}, 6, rssi, security, passphrase, echo};
}

// Builds an Ethernet frame: destination at byte 0, source at byte 6, type at byte 12, filler after
// that. The header is written without a length check, so length must be at least 14.
std::vector<uint8_t> frame(const SimWifiMac& dst, const SimWifiMac& src, size_t length = 60) {
    std::vector<uint8_t> f(length, 0xEE);
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(src.begin(), src.end(), f.begin() + 6);
    // 0x86DD is the EtherType of IPv6, high byte first as on the wire.
    f[12] = 0x86;
    f[13] = 0xDD;
    return f;
}

// Gives each test an empty world and records what comes out of it: the disconnect events, the
// frames that reach the peer side and the frames that reach the station.
class WifiWorld : public testing::Test {
  protected:
    // The sim_wifi functions work on state shared by the whole program, so whatever an earlier
    // test left has to go first. The list must start empty because tests count exact scan and list
    // sizes. Setting the callbacks anew points them at this fixture's own members.
    void SetUp() override {
        sim_wifi_reset();
        sim_wifi_ap_clear();
        sim_wifi_set_station_mac(kStation);
        sim_wifi_set_listener({[this] { disconnections++; }});
        // The bytes are copied into a vector, so a test can compare whole frames after the call
        // has returned.
        sim_wifi_air_set_peer([this](const uint8_t* f, size_t n) { to_peer.emplace_back(f, f + n); });
        sim_wifi_air_set_station_rx(
            [this](const uint8_t* f, size_t n) { to_station.emplace_back(f, f + n); });
    }
    int disconnections = 0;
    std::vector<std::vector<uint8_t>> to_peer, to_station;
};

// The first entry sets every key and the second only two, so the second shows the defaults.
// Security is accepted by name (wpa2 reads as 2) as well as by number, and comments, blank lines
// and quoted names are passed over or read as intended.
TEST(WifiApFile, ReadsEveryFieldAndFillsDefaults) {
    std::vector<SimWifiAccessPoint> aps;
    std::string error;
    ASSERT_TRUE(
        sim_wifi_ap_parse("# two networks\n"
                          "ssid=Home bssid=02:aa:bb:cc:dd:ee channel=11 rssi=-40 security=wpa2 "
                          "passphrase=secret echo=1\n"
                          "\n"
                          "ssid=\"Cafe Guest\" security=0   # open\n",
                          &aps, &error))
        << error;
    ASSERT_EQ(aps.size(), 2u);
    EXPECT_EQ(aps[0].ssid, "Home");
    EXPECT_EQ(sim_wifi_mac_text(aps[0].bssid), "02:aa:bb:cc:dd:ee");
    EXPECT_EQ(aps[0].channel, 11);
    EXPECT_EQ(aps[0].rssi, -40);
    EXPECT_EQ(aps[0].security, 2);
    EXPECT_EQ(aps[0].passphrase, "secret");
    EXPECT_TRUE(aps[0].echo_multicast);
    EXPECT_EQ(aps[1].ssid, "Cafe Guest");
    EXPECT_EQ(aps[1].security, 0);
    // The second line names no BSSID, so the parser has to supply one, and it must not clash with
    // the one given above.
    EXPECT_NE(aps[1].bssid, aps[0].bssid);
    EXPECT_FALSE(aps[1].echo_multicast);
}

// Each text breaks one rule. The expected error is a fragment, so a case can check the line
// number, the reason, or both. The long SSID has 33 characters, one past the limit.
TEST(WifiApFile, RefusesBadLinesNamingTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"channel=6\n", "line 1: ssid missing"},
        {"ssid=A\nssid=B security=wpa2\n", "line 2: a secured access point needs a passphrase"},
        {"ssid=A security=wpa9 passphrase=x\n", "unknown security"},
        {"ssid=A rssi=10\n", "bad rssi"},
        // The radio's channels: 1 to 14 and 36 to 165, nothing between or past them.
        {"ssid=A channel=0\n", "bad channel"},
        {"ssid=A channel=15\n", "bad channel \"15\" (1 to 14, or 36 to 165)"},
        {"ssid=A channel=34\n", "bad channel"},
        {"ssid=A channel=35\n", "bad channel"},
        {"ssid=A channel=166\n", "bad channel"},
        {"ssid=A bssid=02:00:00:00:00\n", "bad bssid"},
        // Six pairs of two hex digits, nothing a number reader would also take.
        {"ssid=A bssid=-1:-1:-1:-1:-1:-1\n", "bad bssid"},
        {"ssid=A bssid=+1:02:03:04:05:06\n", "bad bssid"},
        {"ssid=A bssid= 1:02:03:04:05:06\n", "bad bssid"},
        {"ssid=A bssid=02-00-00-00-00-01\n", "bad bssid"},
        {"ssid=A bssid=0x:00:00:00:00:01\n", "bad bssid"},
        {"ssid=\"A\\q\"\n", "bad escape"},
        {"ssid=A colour=red\n", "unknown key"},
        {"ssid=\"A B\n", "unterminated quote"},
        {"ssid=123456789012345678901234567890123\n", "1 to 32 characters"},
        {"ssid=A bssid=02:00:00:00:00:01\nssid=B bssid=02:00:00:00:00:01\n",
         "line 2: bssid 02:00:00:00:00:01 used twice"},
    };
    for (const auto& c : cases) {
        // The list starts with one entry, so a parser that cleared or filled it before finding the
        // error would change the size checked below.
        std::vector<SimWifiAccessPoint> aps = {ap("kept", 1, -1, 0, "")};
        std::string error;
        EXPECT_FALSE(sim_wifi_ap_parse(c.text, &aps, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
        EXPECT_EQ(aps.size(), 1u) << "a refused file leaves the list alone";
    }
}

// The edges of the radio's two bands are taken.
TEST(WifiApFile, TakesTheEdgesOfBothBands) {
    // These are the accepted neighbours of the refused 0, 15, 35 and 166 in the test above.
    for (int channel : {1, 14, 36, 165}) {
        std::vector<SimWifiAccessPoint> aps;
        std::string error;
        ASSERT_TRUE(sim_wifi_ap_parse("ssid=A channel=" + std::to_string(channel) + "\n", &aps, &error))
            << channel << ": " << error;
        EXPECT_EQ(aps.at(0).channel, channel);
    }
}

// Round trip: the built-in list is printed one line per access point, parsed as a file, and
// compared entry by entry, so the order must survive too.
TEST(WifiApFile, DefaultsAndDescriptionsReadBack) {
    auto defaults = sim_wifi_ap_defaults();
    ASSERT_GE(defaults.size(), 2u);
    std::string text;
    // The description carries no line end of its own; without the added one, all entries would run
    // into a single line.
    for (const auto& d : defaults) text += sim_wifi_ap_describe(d) + "\n";
    std::vector<SimWifiAccessPoint> back;
    std::string error;
    ASSERT_TRUE(sim_wifi_ap_parse(text, &back, &error)) << error;
    ASSERT_EQ(back.size(), defaults.size());
    for (size_t i = 0; i < back.size(); i++) {
        EXPECT_EQ(back[i].ssid, defaults[i].ssid);
        EXPECT_EQ(back[i].bssid, defaults[i].bssid);
        EXPECT_EQ(back[i].security, defaults[i].security);
        EXPECT_EQ(back[i].rssi, defaults[i].rssi);
        EXPECT_EQ(back[i].passphrase, defaults[i].passphrase);
    }
}

// What the file cannot carry bare is quoted and escaped, and the printed line parses back.
TEST(WifiApFile, AwkwardSsidsAndPassphrasesReadBack) {
    // These cover the characters with a meaning in the file (space, quote, backslash, #, newline)
    // and unprintable ones; the last name is a plain one for contrast.
    const std::string names[] = {"tab\there", "two words", "quote\"d", "back\\slash",
                                 "#hash",     "new\nline", "del\x7f",  "plain-ascii"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The space in the prefix means the passphrase needs quoting even when the name itself
        // does not.
        const std::string pass = "pass " + name;
        SimWifiAccessPoint a = ap(name.c_str(), 6, -40, 2, pass.c_str());
        const std::string line = sim_wifi_ap_describe(a);
        // A raw newline would split the entry in two, so control characters must appear only in
        // escaped form.
        EXPECT_EQ(line.find_first_of("\t\n\x7f"), std::string::npos) << line;
        std::vector<SimWifiAccessPoint> back;
        std::string error;
        ASSERT_TRUE(sim_wifi_ap_parse(line + "\n", &back, &error)) << line << ": " << error;
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].ssid, name);
        EXPECT_EQ(back[0].passphrase, "pass " + name);
    }
    SimWifiMac mac;
    // Either case is read, and the text form is always lowercase, so printed addresses can be
    // compared as strings.
    EXPECT_TRUE(sim_wifi_mac_parse("0A:bc:De:f0:12:34", &mac));
    EXPECT_EQ(sim_wifi_mac_text(mac), "0a:bc:de:f0:12:34");
}

// The entry added first must be gone after loading: the file replaces the list and does not add to
// it.
TEST_F(WifiWorld, LoadFileReplacesTheList) {
    sim_wifi_ap_add(ap("old", 9, -30, 0, ""));
    // mkstemp writes the real name over the six X's, so this must be a writable array, and path is
    // valid for loading only after that call.
    char path[] = "/tmp/sim_wifi_apsXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    fputs("ssid=New security=wpa3 passphrase=p3\n", f);
    // Closing flushes the buffered line to disk; the loader opens the file by name and would
    // otherwise find it empty. It also closes fd, which the stream took over.
    fclose(f);
    std::string error;
    ASSERT_TRUE(sim_wifi_ap_load_file(path, &error)) << error;
    remove(path);
    auto list = sim_wifi_ap_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ssid, "New");
    EXPECT_FALSE(sim_wifi_ap_load_file("/nonexistent/aps", &error));
    EXPECT_NE(error.find("/nonexistent/aps"), std::string::npos);
}

// Each row gives what the access point has, what the station asks for, and the answer. An open
// network ignores a passphrase but refuses a request for security. Passphrases are case-sensitive.
// Security 6 accepts a request for 1 or 2, and 8 accepts 2 or 7 but not 1, while 2 refuses 7 even
// with the right passphrase.
TEST_F(WifiWorld, JoinNeedsTheAccessPointsSecurityAndPassphrase) {
    struct Case {
        uint8_t ap_security;
        const char* ap_passphrase;
        uint8_t security;
        const char* passphrase;
        uint32_t status;
    } cases[] = {
        {0, "", 0, "", SimWifiJoinOk},
        {0, "", 0, "ignored", SimWifiJoinOk},
        {0, "", 2, "anything", SimWifiJoinAuthFailed},
        {2, "secret", 2, "secret", SimWifiJoinOk},
        {2, "secret", 2, "Secret", SimWifiJoinAuthFailed},
        {2, "secret", 2, "", SimWifiJoinAuthFailed},
        {2, "secret", 0, "", SimWifiJoinAuthFailed},
        {2, "secret", 7, "secret", SimWifiJoinAuthFailed},
        {6, "mixed", 1, "mixed", SimWifiJoinOk},
        {6, "mixed", 2, "mixed", SimWifiJoinOk},
        {8, "trans", 2, "trans", SimWifiJoinOk},
        {8, "trans", 7, "trans", SimWifiJoinOk},
        {8, "trans", 1, "trans", SimWifiJoinAuthFailed},
    };
    for (const auto& c : cases) {
        sim_wifi_ap_clear();
        sim_wifi_ap_add(ap("Net", 1, -40, c.ap_security, c.ap_passphrase));
        EXPECT_EQ(sim_wifi_join("Net", c.security, c.passphrase), c.status)
            << "ap " << int(c.ap_security) << " asked " << int(c.security) << " '" << c.passphrase << "'";
        EXPECT_EQ(sim_wifi_is_joined(), c.status == SimWifiJoinOk);
        // Without leaving, the next row's join would be answered as already connected. After a
        // refused join this does nothing.
        sim_wifi_leave();
    }
}

// Two access points share the SSID "Net" at -70 and -35; the join must take the second. "Other" at
// -20 is stronger still but has the wrong name, so signal only decides among equal SSIDs.
TEST_F(WifiWorld, JoinPicksTheStrongestOfAnSsidAndRefusesASecondJoin) {
    sim_wifi_ap_add(ap("Net", 1, -70, 0, ""));
    sim_wifi_ap_add(ap("Net", 2, -35, 0, ""));
    sim_wifi_ap_add(ap("Other", 3, -20, 0, ""));
    EXPECT_EQ(sim_wifi_join("Missing", 0, ""), SimWifiJoinNotFound);
    ASSERT_EQ(sim_wifi_join("Net", 0, ""), SimWifiJoinOk);
    // Byte 5 of the BSSID is the `last` given to ap(), so 2 means the -35 one.
    EXPECT_EQ(sim_wifi_joined_ap().bssid[5], 2);
    EXPECT_EQ(sim_wifi_join("Other", 0, ""), SimWifiJoinAlreadyConnected);

    // A scan works while joined and lists the strongest first: added as -70, -35, -20, returned as
    // -20, -35, -70.
    auto scan = sim_wifi_scan();
    ASSERT_EQ(scan.size(), 3u);
    EXPECT_EQ(scan[0].ssid, "Other");
    EXPECT_EQ(scan[1].rssi, -35);
    EXPECT_EQ(scan[2].rssi, -70);
}

// Removal takes an SSID or a BSSID in text form and returns how many entries went. The event fires
// only when the joined access point is among them.
TEST_F(WifiWorld, TakingTheJoinedAccessPointAwayDisconnectsOnce) {
    sim_wifi_ap_add(ap("Net", 1, -40, 0, ""));
    sim_wifi_ap_add(ap("Other", 2, -40, 0, ""));
    ASSERT_EQ(sim_wifi_join("Net", 0, ""), SimWifiJoinOk);

    EXPECT_EQ(sim_wifi_ap_remove("Other"), 1);
    EXPECT_EQ(disconnections, 0);
    EXPECT_TRUE(sim_wifi_is_joined());

    EXPECT_EQ(sim_wifi_ap_remove("02:00:00:00:00:01"), 1);
    EXPECT_EQ(disconnections, 1);
    EXPECT_FALSE(sim_wifi_is_joined());
    // "Net" already went by its BSSID, so nothing matches and no second event may follow.
    EXPECT_EQ(sim_wifi_ap_remove("Net"), 0);
    EXPECT_EQ(disconnections, 1);

    // The station's own leaving is not an event.
    sim_wifi_ap_add(ap("Net", 1, -40, 0, ""));
    ASSERT_EQ(sim_wifi_join("Net", 0, ""), SimWifiJoinOk);
    EXPECT_TRUE(sim_wifi_leave());
    // Leaving reports whether there was a join to end, so the second call returns false.
    EXPECT_FALSE(sim_wifi_leave());
    EXPECT_EQ(disconnections, 1);
}

TEST_F(WifiWorld, FramesFlowOnlyWhileJoined) {
    const SimWifiMac peer = {0x02, 0x99, 0, 0, 0, 1};
    const SimWifiMac other = {0x02, 0x99, 0, 0, 0, 2};
    // 33:33 is the prefix of IPv6 multicast addresses on Ethernet.
    const SimWifiMac multicast = {0x33, 0x33, 0, 0, 0, 1};
    sim_wifi_ap_add(ap("Net", 1, -40, 0, ""));

    // Before the join, both directions must refuse the frame and neither recorder may see it.
    auto out = frame(peer, kStation);
    EXPECT_FALSE(sim_wifi_air_station_send(out.data(), out.size()));
    auto in = frame(kStation, peer);
    EXPECT_FALSE(sim_wifi_air_inject(in.data(), in.size()));
    EXPECT_TRUE(to_peer.empty());
    EXPECT_TRUE(to_station.empty());

    ASSERT_EQ(sim_wifi_join("Net", 0, ""), SimWifiJoinOk);
    EXPECT_TRUE(sim_wifi_air_station_send(out.data(), out.size()));
    ASSERT_EQ(to_peer.size(), 1u);
    EXPECT_EQ(to_peer[0], out);
    // The join does not lift the size limit: a frame of 1519 bytes is refused.
    auto big = frame(peer, kStation, 1519);
    EXPECT_FALSE(sim_wifi_air_station_send(big.data(), big.size()));

    // The station's receive filter: its own address, multicast and broadcast pass, another
    // station's unicast does not.
    struct Case {
        SimWifiMac dst;
        bool delivered;
    } cases[] = {
        {kStation, true}, {other, false}, {multicast, true}, {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, true}};
    for (const auto& c : cases) {
        // Emptied for each row, so the size below counts this frame alone.
        to_station.clear();
        auto f = frame(c.dst, peer);
        EXPECT_EQ(sim_wifi_air_inject(f.data(), f.size()), c.delivered) << sim_wifi_mac_text(c.dst);
        EXPECT_EQ(to_station.size(), c.delivered ? 1u : 0u);
    }

    // Without echo the station never hears itself.
    to_station.clear();
    auto own_multicast = frame(multicast, kStation);
    EXPECT_TRUE(sim_wifi_air_station_send(own_multicast.data(), own_multicast.size()));
    EXPECT_TRUE(to_station.empty());
}

// The same two sends differ only in destination. The group bit, the lowest of the first byte, is
// set in 0x33 and clear in 0x02, and only the multicast frame comes back, unchanged and still with
// the station as its source.
TEST_F(WifiWorld, AnEchoingAccessPointReturnsOnlyMulticast) {
    const SimWifiMac peer = {0x02, 0x99, 0, 0, 0, 1};
    const SimWifiMac multicast = {0x33, 0x33, 0xff, 0, 0, 1};
    sim_wifi_ap_add(ap("Echo", 1, -40, 0, "", true));
    ASSERT_EQ(sim_wifi_join("Echo", 0, ""), SimWifiJoinOk);
    auto unicast = frame(peer, kStation);
    auto group = frame(multicast, kStation);
    EXPECT_TRUE(sim_wifi_air_station_send(unicast.data(), unicast.size()));
    EXPECT_TRUE(to_station.empty());
    EXPECT_TRUE(sim_wifi_air_station_send(group.data(), group.size()));
    ASSERT_EQ(to_station.size(), 1u);
    EXPECT_EQ(to_station[0], group);
    // The echo is an addition: both frames still reached the peer.
    EXPECT_EQ(to_peer.size(), 2u);
}

}  // namespace
