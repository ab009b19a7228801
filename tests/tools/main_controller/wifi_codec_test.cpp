// The main controller's side of the Wi-Fi channels, on its own: the channel-1 records at their wire
// offsets (written here from the layout, not from the codec's constants), the texts mainctl prints,
// and the reassembly of Ethernet frames that channel 2 splits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <eth_reassembly.h>
#include <wifi_codec.h>

using namespace mainctl;

namespace {

// Takes the string's full length, so embedded NULs are kept: the open-network test relies on this
// to compare "Cafe" and its 30 padding zeros.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// No bounds check: `at + size` must not pass the end of `v`. That is why the connect test asserts
// the 168-byte size before it cuts out fields.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t size) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + size);
}

// Every field gets its own value, so a swapped or shifted field shows up as a wrong byte. The last
// offset checked, 167, is also the last byte of the 168-byte record.
TEST(MainctlWifiCodec, ConnectRequestPutsEveryFieldAtItsOffset) {
    wifi::ConnectRequest r;
    r.ssid = std::string(32, 'S');        // the longest: no room for a NUL in the 32, two zeros follow
    r.passphrase = std::string(64, 'p');  // fills its field, no NUL
    r.security = 7;
    r.ip.mgmt = wifi::kIpStatic;
    r.ip.type = wifi::kIpV4;
    r.ip.ip4_address = {192, 0, 2, 10};
    r.ip.ip4_gateway = {192, 0, 2, 1};
    r.ip.ip4_mask = {255, 255, 255, 0};
    // Three separate ranges tell the IPv6 addresses apart. They start at 120, 136 and 152 on the
    // wire, so byte 135 is the end of the local one (0x10 + 15 = 0x1F) and byte 167 the end of the
    // gateway (0x50 + 15 = 0x5F).
    for (int i = 0; i < 16; i++) {
        r.ip.ip6_local[i] = (uint8_t)(0x10 + i);
        r.ip.ip6_global[i] = (uint8_t)(0x30 + i);
        r.ip.ip6_gateway[i] = (uint8_t)(0x50 + i);
    }
    std::string error;
    auto out = wifi::encode_connect(r, &error);
    ASSERT_TRUE(out) << error;
    const std::vector<uint8_t>& b = *out;
    ASSERT_EQ(b.size(), 168u);
    EXPECT_EQ(b[0], 3);  // Connect
    EXPECT_EQ(slice(b, 1, 3), std::vector<uint8_t>(3, 0));
    EXPECT_EQ(slice(b, 4, 32), bytes_of(std::string(32, 'S')));
    EXPECT_EQ(slice(b, 36, 2), std::vector<uint8_t>(2, 0));
    EXPECT_EQ(slice(b, 38, 64), bytes_of(std::string(64, 'p')));
    EXPECT_EQ(b[102], 7);
    EXPECT_EQ(b[104], 0);  // static
    EXPECT_EQ(b[105], 0);  // IPv4
    EXPECT_EQ(slice(b, 108, 12), (std::vector<uint8_t>{192, 0, 2, 10, 192, 0, 2, 1, 255, 255, 255, 0}));
    EXPECT_EQ(b[120], 0x10);
    EXPECT_EQ(b[135], 0x1F);
    EXPECT_EQ(b[136], 0x30);
    EXPECT_EQ(b[152], 0x50);
    EXPECT_EQ(b[167], 0x5F);
}

// A passphrase left in the request must not go out with an open network: its 64 bytes have to be
// zero although `r.passphrase` is set. The IP settings are untouched here, so bytes 104 and 105
// show the defaults.
TEST(MainctlWifiCodec, OpenConnectCarriesNoPassphraseAndOtherRequestsOnlyTheirType) {
    wifi::ConnectRequest r;
    r.ssid = "Cafe";
    r.passphrase = "left over";
    r.security = wifi::kSecurityOpen;
    std::string error;
    auto out = wifi::encode_connect(r, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(slice(*out, 4, 34), bytes_of(std::string("Cafe") + std::string(30, '\0')));
    EXPECT_EQ(slice(*out, 38, 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ((*out)[104], 1);  // dynamic by default
    EXPECT_EQ((*out)[105], 1);  // IPv6 by default

    // Requests without parameters still have the full 168 bytes, with the type in byte 0 and zeros
    // after it.
    for (auto type : {wifi::kInit, wifi::kDeinit, wifi::kScan, wifi::kDisconnect, wifi::kGetInfo}) {
        std::vector<uint8_t> expected(168, 0);
        expected[0] = type;
        EXPECT_EQ(wifi::encode_request(type), expected) << (int)type;
    }
}

// Each case breaks one rule and keeps the rest valid (security 2, management 1, type 1), so a
// refusal can only come from the value named in `what`. The SSID with a NUL is built with an
// explicit length, since a plain literal would end at "ab" and be valid.
TEST(MainctlWifiCodec, ConnectRequestsOutsideTheContractAreNotEncoded) {
    struct Case {
        const char* what;
        std::string ssid, passphrase;
        uint8_t security, mgmt, type;
    } cases[] = {
        {"empty SSID", "", "secret", 2, 1, 1},
        {"33-character SSID", std::string(33, 'x'), "secret", 2, 1, 1},
        {"NUL inside the SSID", std::string("ab\0cd", 5), "secret", 2, 1, 1},
        {"65-byte passphrase", "Home", std::string(65, 'p'), 2, 1, 1},
        {"security 11", "Home", "secret", 11, 1, 1},
        {"IP management 2", "Home", "secret", 2, 2, 1},
        {"IP type 2", "Home", "secret", 2, 1, 2},
    };
    for (const Case& c : cases) {
        wifi::ConnectRequest r;
        r.ssid = c.ssid;
        r.passphrase = c.passphrase;
        r.security = c.security;
        r.ip.mgmt = c.mgmt;
        r.ip.type = c.type;
        std::string error;
        EXPECT_FALSE(wifi::encode_connect(r, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // The error text may be shown to a user, so it must not repeat the passphrase. Six of the
        // seven cases use "secret" as theirs for this check.
        EXPECT_EQ(error.find("secret"), std::string::npos) << c.what;
    }
}

// A response buffer as the firmware leaves it: bytes of earlier answers everywhere.
std::vector<uint8_t> stale_response(uint8_t type, uint8_t status) {
    std::vector<uint8_t> b(1016);
    // The filler is letters, never zero, so a reader that goes past a field or trusts an unset one
    // yields visible text instead of passing by luck on zeros.
    for (size_t i = 0; i < b.size(); i++) b[i] = (uint8_t)('A' + i % 26);
    b[0] = type;
    b[1] = status;
    return b;
}

// Writes only the bytes of `text` and adds no NUL. Callers that need one pass it in the string, as
// in `std::string("Home\0", 5)`. The buffer is not grown, so the text must fit behind `at`.
void put_text(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), b.begin() + at);
}

// A response is exactly 1016 bytes; one less or one more is refused. A status other than 0 is no
// decoding failure: the init answer with status 3 still decodes, and its MAC is read from offset
// 4.
TEST(MainctlWifiCodec, ResponsesAreReadAtTheirOffsetsAndOnlyAsFarAsTheyGo) {
    EXPECT_FALSE(wifi::decode_response(std::vector<uint8_t>(1015)));
    EXPECT_FALSE(wifi::decode_response(std::vector<uint8_t>(1017)));

    auto init = stale_response(0, 3);
    const std::vector<uint8_t> mac = {0x02, 0x54, 0x56, 0x00, 0xAB, 0xFF};
    std::copy(mac.begin(), mac.end(), init.begin() + 4);
    auto r = wifi::decode_response(init);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 0);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(wifi::mac_text(wifi::read_mac(*r)), "02:54:56:00:ab:ff");

    // Scan: the count at 1012 says how many entries are real; an SSID of 34 bytes has no NUL.
    auto scan = stale_response(2, 0);
    put_text(scan, 4, std::string("Home\0", 5));
    // An entry is 36 bytes: SSID in 34, then security, then RSSI. The second entry therefore
    // starts at 4 + 36 = 40, and 28 entries end at 4 + 28 * 36 = 1012, right where the count is.
    scan[4 + 34] = 2;
    scan[4 + 35] = 40;
    put_text(scan, 4 + 36, std::string(34, 'L'));
    scan[4 + 36 + 34] = 10;
    scan[4 + 36 + 35] = 91;
    scan[1012] = 2;
    r = wifi::decode_response(scan);
    ASSERT_TRUE(r);
    auto results = wifi::read_scan(*r);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].ssid, "Home");
    EXPECT_EQ(results[0].security, 2);
    EXPECT_EQ(results[0].rssi, 40);
    EXPECT_EQ(results[1].ssid, std::string(34, 'L'));
    EXPECT_EQ(results[1].security, 10);
    EXPECT_EQ(results[1].rssi, 91);
    // Taken at its word, 200 entries would need 7200 bytes, far past the end of the buffer, so the
    // count has to be capped at 28.
    scan[1012] = 200;  // beyond the 28 entries there are
    EXPECT_EQ(wifi::read_scan(*wifi::decode_response(scan)).size(), 28u);

    // GetInfo: ssid 4, security 38, IP settings 40 (mgmt, type, ip6.global at 40 + 32), state 104.
    auto info = stale_response(5, 0);
    put_text(info, 4, std::string("Home\0", 5));
    info[38] = 2;
    info[40] = 1;
    info[41] = 1;
    // The global address is cleared before its few bytes are set, since `::` in the expected text
    // needs real zeros between 0x0db8 and the final 7. The local address, cleared below, is all
    // zeros and prints as "-".
    for (int i = 0; i < 16; i++) info[72 + i] = 0;
    info[72] = 0x20;
    info[73] = 0x01;
    info[74] = 0x0d;
    info[75] = 0xb8;
    info[87] = 0x07;
    for (int i = 0; i < 16; i++) info[56 + i] = 0;
    info[104] = 2;
    const wifi::Info up = wifi::read_info(*wifi::decode_response(info));
    EXPECT_EQ(up.state, wifi::kStateUp);
    EXPECT_EQ(up.ssid, "Home");
    EXPECT_EQ(wifi::info_lines(up),
              "state: up\n"
              "ssid: Home\n"
              "security: wpa2\n"
              "ip: dynamic ipv6\n"
              "ipv6 local: -\n"
              "ipv6 global: 2001:db8::7\n"
              "ipv6 gateway: -\n");
    // The station's link-local address, from the interface.
    info[56] = 0xfe;
    info[57] = 0x80;
    info[71] = 0x01;
    EXPECT_THAT(wifi::info_lines(wifi::read_info(*wifi::decode_response(info))),
                ::testing::HasSubstr("\nipv6 local: fe80::1\nipv6 global: 2001:db8::7\n"));

    // Not Up: only the state is the firmware's, everything else is stale and not shown.
    info[104] = 1;
    // The SSID, security and addresses set above are still in the buffer; only the state byte
    // changed from 2 to 1, and that alone must hide them.
    EXPECT_EQ(wifi::info_lines(wifi::read_info(*wifi::decode_response(info))), "state: down\n");
}

TEST(MainctlWifiCodec, NamesAndTexts) {
    const char* statuses[] = {"ok",
                              "error",
                              "not initialized",
                              "already initialized",
                              "failed to initialize",
                              "already connected",
                              "access point not found",
                              "not valid for this command"};
    // The position in the array is the number on the wire, so the order of these names matters. A
    // number past the last name is printed as a number, not as an error.
    for (uint8_t i = 0; i < 8; i++) EXPECT_EQ(wifi::status_text(i), statuses[i]);
    EXPECT_EQ(wifi::status_text(8), "status 8");

    const char* securities[] = {"open",
                                "wpa",
                                "wpa2",
                                "wep",
                                "wpa-enterprise",
                                "wpa2-enterprise",
                                "wpa-wpa2",
                                "wpa3",
                                "wpa3-transition",
                                "wpa3-enterprise",
                                "wpa3-transition-enterprise"};
    // Each name must also parse back to its own number, so what mainctl prints can be typed in
    // again. Parsing is case-sensitive and does not take the number itself.
    for (uint8_t i = 0; i <= 10; i++) {
        EXPECT_EQ(wifi::security_name(i), securities[i]);
        EXPECT_EQ(wifi::parse_security(securities[i]), i);
    }
    EXPECT_EQ(wifi::security_name(11), "security 11");
    EXPECT_FALSE(wifi::parse_security("WPA2"));
    EXPECT_FALSE(wifi::parse_security("2"));

    EXPECT_EQ(wifi::state_name(0), "deinit");
    EXPECT_EQ(wifi::state_name(2), "up");
    EXPECT_EQ(wifi::state_name(3), "state 3");
}

TEST(MainctlWifiCodec, ScanTableKeepsItsColumnsForEveryName) {
    std::vector<wifi::ScanResult> results = {
        {"Home", 2, 40},
        {std::string(32, 'x'), 10, 91},  // the longest SSID and the longest security name
        {std::string("bad\x1b[2J", 7), 0, 0},
    };
    // The SSID column is 34 wide, the longest name plus two spaces. The 26-character security name
    // overruns its column but keeps one space before the RSSI. RSSI is held as a magnitude, so 40
    // prints as -40 and 0 stays 0. The escape byte is written out as `\x1b`, otherwise an access
    // point's name could clear the user's terminal.
    const std::string table = wifi::scan_table(results);
    EXPECT_EQ(table,
              "SSID                              SECURITY            RSSI\n"
              "Home                              wpa2                -40\n" +
                  std::string(32, 'x') + "  wpa3-transition-enterprise -91\n" +
                  "bad\\x1b[2J                        open                0\n");
}

// ---- Channel 2: Ethernet frames split over link frames ----

std::vector<uint8_t> ethernet(uint16_t type, size_t size, unsigned seed) {
    // `size` must be at least 14, because the EtherType goes into bytes 12 and 13, high byte
    // first. The seed gives each frame its own content, so halves of two frames joined by mistake
    // do not compare equal.
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; i++) f[i] = (uint8_t)(i * 7 + seed);
    f[12] = (uint8_t)(type >> 8);
    f[13] = (uint8_t)type;
    return f;
}

// `total` is the IP total length, header included, so 1500 gives a frame of 1514 bytes. With `l2`
// 18 the VLAN tag type 0x8100 takes the place of the EtherType, and 0x0800 moves to offset 16.
std::vector<uint8_t> ipv4(size_t total, unsigned seed, size_t l2 = 14) {
    auto f = ethernet(0x0800, l2 + total, seed);
    if (l2 == 18) {
        f[12] = 0x81;
        f[13] = 0x00;
        f[16] = 0x08;
        f[17] = 0x00;
    }
    f[l2] = 0x45;
    f[l2 + 2] = (uint8_t)(total >> 8);
    f[l2 + 3] = (uint8_t)total;
    return f;
}

// Unlike IPv4, the length field leaves out the 40-byte header: a payload of 1200 makes a frame of
// 14 + 40 + 1200 = 1254 bytes.
std::vector<uint8_t> ipv6(size_t payload, unsigned seed) {
    auto f = ethernet(0x86DD, 14 + 40 + payload, seed);
    f[14] = 0x60;
    f[18] = (uint8_t)(payload >> 8);
    f[19] = (uint8_t)payload;
    return f;
}

using Frames = std::vector<std::vector<uint8_t>>;

// The link frames the firmware's link makes of one Ethernet frame.
Frames split(const std::vector<uint8_t>& frame) {
    Frames out;
    // A frame of exactly 1019 bytes gives one full piece and no empty one after it. A full piece
    // thus does not tell whether more follows; only the length in the IP header does.
    for (size_t at = 0; at < frame.size(); at += 1019)
        out.push_back(slice(frame, at, std::min<size_t>(1019, frame.size() - at)));
    return out;
}

Frames concat(std::initializer_list<Frames> parts) {
    Frames out;
    for (const Frames& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A held head of a 1514-byte frame needs exactly 495 more bytes. A 600-byte frame overshoots that
// and a 60-byte ARP falls short, so both show that the rest was lost: the head is dropped and the
// new frame is delivered by itself.
TEST(MainctlEthReassembly, FramesAreDelimitedByTheirHeaders) {
    const auto arp = ethernet(0x0806, 60, 1);
    const auto ip1019 = ipv4(1005, 2);
    const auto ip1514 = ipv4(1500, 3);
    const auto ip1514b = ipv4(1500, 4);
    const auto v6 = ipv6(1200, 5);
    const auto tagged = ipv4(1500, 6, 18);
    // This type has no length the reassembler knows, and at 1019 bytes the frame may or may not be
    // complete, so it is dropped rather than passed on cut short.
    const auto unknown1019 = ethernet(0x88B5, 1019, 7);
    const auto ip600 = ipv4(586, 8);
    const auto too_long = [] {
        auto f = ipv4(1005, 9);
        // 0x07D0 is 2000, which with the 14-byte header claims 2014 bytes, more than the 1518 of a
        // tagged frame.
        f[16] = 0x07;  // total length 2000
        f[17] = 0xD0;
        return f;
    }();
    struct Case {
        const char* what;
        Frames in;
        Frames out;
        // `joined` counts Ethernet frames put together from several link frames, while `dropped`
        // counts link frames.
        uint64_t joined;
        uint64_t dropped;  // link frames
    } cases[] = {
        {"ARP padded to 60", {arp}, {arp}, 0, 0},
        {"IPv4 of exactly 1019 bytes is whole", {ip1019}, {ip1019}, 0, 0},
        {"IPv4 of 1514 bytes as 1019 + 495", split(ip1514), {ip1514}, 1, 0},
        {"IPv6 split", split(v6), {v6}, 1, 0},
        {"VLAN-tagged IPv4 of 1518 bytes", split(tagged), {tagged}, 1, 0},
        {"unknown EtherType at 1019 is dropped, the next frame is whole", {unknown1019, arp}, {arp}, 0, 1},
        {"a length beyond any Ethernet frame is dropped", {too_long, arp}, {arp}, 0, 1},
        {"a continuation that overshoots drops the head, and starts afresh",
         {split(ip1514)[0], ip600},
         {ip600},
         0,
         1},
        {"a lost continuation drops the head; the next frame is whole", {split(ip1514)[0], arp}, {arp}, 0, 1},
        {"a head whose rest the firmware could not send, then a split frame",
         concat({{split(ip1514)[0]}, split(ip1514b)}),
         {ip1514b},
         1,
         1},
        {"back-to-back frames, split and whole, in order",
         concat({split(ip1514), split(ip1514b), {arp, ip1019}, split(v6)}),
         {ip1514, ip1514b, arp, ip1019, v6},
         3,
         0},
        {"a runt is dropped", {slice(arp, 0, 13)}, {}, 0, 1},
    };
    for (const Case& c : cases) {
        Frames got;
        // The callback copies the bytes out, so the test does not depend on the pointer staying
        // valid after the call.
        EthReassembler r([&](const uint8_t* f, size_t n) { got.emplace_back(f, f + n); });
        for (const auto& f : c.in) r.push(f.data(), f.size());
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(r.stats().frames, c.out.size()) << c.what;
        EXPECT_EQ(r.stats().joined, c.joined) << c.what;
        EXPECT_EQ(r.stats().dropped_frames, c.dropped) << c.what;
        EXPECT_FALSE(r.pending()) << c.what;
    }
}

TEST(MainctlEthReassembly, AHeadWaitsForItsRestAndResetForgetsIt) {
    Frames got;
    EthReassembler r([&](const uint8_t* f, size_t n) { got.emplace_back(f, f + n); });
    const auto frame = ipv4(1500, 3);
    const Frames parts = split(frame);
    r.push(parts[0].data(), parts[0].size());
    EXPECT_TRUE(r.pending());
    EXPECT_TRUE(got.empty());
    // The held 1019 bytes are discarded without being delivered, so `got` ends up with the ARP
    // frame alone.
    r.reset();
    // After a reset (the link restarted) the next frame starts afresh.
    const auto arp = ethernet(0x0806, 60, 1);
    r.push(arp.data(), arp.size());
    EXPECT_EQ(got, Frames{arp});
}

}  // namespace
