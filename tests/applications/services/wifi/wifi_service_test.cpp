// The Wi-Fi service's requests end to end in virtual time: the fake link delivers channel-1 frames,
// the simulated network processor answers, and the responses and published states are checked.
#include <gtest/gtest.h>

#include <iterator>

#include <sl_wifi.h>
#include <tovi/core/kernel.h>
#include <tovi_hal_nwp.h>

#include "sim_nwp.h"
#include "intercom_rig.h"
#include "tovi_fixture.h"
#include "wifi_fixture.h"

using namespace wifi_test;
using tovi_test::run_in_thread;

namespace {

// Weaker than Home (-60 against -40), which fixes the order of the scan tests: Cafe comes second.
// Security 0 and an empty passphrase let it be joined with WifiSecurityModeOpen.
const SimWifiAccessPoint kOpen{"Cafe", {0x02, 0, 0, 0, 0, 1}, 1, -60, 0, "", false};
// The strongest network, so scan answers list it first. Its level of -40 comes back from a scan as
// 40, and its security 2 comes back unchanged as the security mode.
const SimWifiAccessPoint kHome{"Home", {0x02, 0, 0, 0, 0, 2}, 6, -40, 2, "correct horse", false};

// The address given to the simulated processor before the service starts. Init answers are
// compared with it byte for byte.
const uint8_t kMac[6] = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};

// Puts the simulation into a known state before the service runs. The access point list is emptied
// first because tests add networks to it or remove Home, and such changes would otherwise alter
// the scan counts of the next test.
void set_up_world() {
    sim_nwp_set_mac_address(kMac);
    sim_nwp_wifi_reset();
    sim_wifi_ap_clear();
    sim_wifi_ap_add(kOpen);
    sim_wifi_ap_add(kHome);
}

// The service started and initialised: state Down.
Wifi* start_and_init() {
    set_up_world();
    Wifi* service = start_service();
    WifiResponse r = request(make(WifiRequestTypeInit));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns a pointer. A failed Init is reported here, but the
    // test still goes on with the service.
    EXPECT_EQ(r.status, WifiStatusOk);
    return service;
}

// Uses start_service directly instead of start_and_init, since the answer to the first Init is
// itself under test.
TEST(WifiService, InitReadsTheMacAndASecondInitKeepsTheState) {
    run_in_thread([] {
        set_up_world();
        start_service();
        WifiResponse r = request(make(WifiRequestTypeInit));
        EXPECT_EQ(r.type, WifiRequestTypeInit);
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_EQ(memcmp(r.hw_address.octet, kMac, 6), 0);
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserWifi));

        r = request(make(WifiRequestTypeInit));
        EXPECT_EQ(r.status, WifiStatusAlreadyInitialized);
        EXPECT_EQ(memcmp(r.hw_address.octet, kMac, 6), 0);
        // One entry after two Inits: the second one still carries the MAC but publishes no state.
        EXPECT_EQ(published(), std::vector<WifiState>{WifiStateDown});
    });
}

// Another user booted the processor first: the answer stays AlreadyInitialized, but the main
// controller gets the MAC and the service can connect.
TEST(WifiService, InitAfterAnotherUserBootedTheProcessorStillMovesToDown) {
    run_in_thread([] {
        set_up_world();
        start_service();
        // The hold is taken before Init, so the service finds a running processor and has to take
        // its own hold on top. ASSERT stops the test here if the hold fails, as the rest would
        // then check an ordinary first Init.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0u);
        WifiResponse r = request(make(WifiRequestTypeInit));
        EXPECT_EQ(r.status, WifiStatusAlreadyInitialized);
        EXPECT_EQ(memcmp(r.hw_address.octet, kMac, 6), 0);
        EXPECT_EQ(published(), std::vector<WifiState>{WifiStateDown});

        r = request(make_connect("Cafe", "", WifiSecurityModeOpen));
        EXPECT_EQ(r.status, WifiStatusOk);

        // Deinit gives up only the service's own hold: the other user keeps the processor.
        r = request(make(WifiRequestTypeDeinit));
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_TRUE(tovi_hal_nwp_is_initialized());
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserWifi));
        // Deinit while connected goes straight from Up to Deinit. No Down is published in between.
        EXPECT_EQ(published(), (std::vector<WifiState>{WifiStateDown, WifiStateUp, WifiStateDeinit}));
    });
}

TEST(WifiService, RequestsBeforeInitAnswerNotInitialized) {
    run_in_thread([] {
        set_up_world();
        start_service();
        // Each case pairs a request with the status due before Init. GetInfo is the one exception:
        // it is answered Ok, because reporting the state needs no processor.
        struct Case {
            WifiRequest request;
            WifiStatus status;
        } cases[] = {
            {make(WifiRequestTypeDeinit), WifiStatusNotInitialized},
            {make(WifiRequestTypeScan), WifiStatusNotInitialized},
            {make_connect("Cafe", "", WifiSecurityModeOpen), WifiStatusNotInitialized},
            {make(WifiRequestTypeDisconnect), WifiStatusNotInitialized},
            {make(WifiRequestTypeGetInfo), WifiStatusOk},
        };
        for (const auto& c : cases) {
            WifiResponse r = request(c.request, 5000);
            EXPECT_EQ(r.type, c.request.type);
            EXPECT_EQ(r.status, c.status) << "request " << int(c.request.type);
        }
        // Refused requests leave no trace: no state is published and the processor is not booted
        // as a side effect.
        EXPECT_TRUE(published().empty());
        EXPECT_FALSE(tovi_hal_nwp_is_initialized());
    });
}

TEST(WifiService, ConnectNeedsTheRightPassphraseAndRetriesThreeTimes) {
    run_in_thread([] {
        start_and_init();
        const uint32_t start = tovi_get_tick();
        WifiResponse r = request(make_connect("Home", "wrong horse", WifiSecurityModeWpa2), 10000);
        const uint32_t took = tovi_get_tick() - start;
        EXPECT_EQ(r.status, WifiStatusError);
        // The duration gives the number of attempts. Each costs 250 ticks plus the join time J, so
        // three take 3 * (250 + J). Two attempts would miss this lower bound, and a fourth would
        // pass the upper one, which leaves only 100 ticks of slack.
        EXPECT_GE(took, 3 * (250 + kSimNwpWifiJoinMs));
        EXPECT_LT(took, 3 * (250 + kSimNwpWifiJoinMs) + 100);
        // The three failed attempts are not visible as states: Down from Init remains the single
        // entry.
        EXPECT_EQ(published(), std::vector<WifiState>{WifiStateDown});

        // A network that does not exist has its own status, distinct from the Error of a wrong
        // passphrase.
        r = request(make_connect("Nowhere", "x", WifiSecurityModeWpa2), 10000);
        EXPECT_EQ(r.status, WifiStatusAccessPointNotFound);

        r = request(make_connect("Home", "correct horse", WifiSecurityModeWpa2));
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_EQ(published(), (std::vector<WifiState>{WifiStateDown, WifiStateUp}));
        EXPECT_EQ(sim_wifi_joined_ap().bssid, kHome.bssid);

        // Names a different network on purpose. If the service passed the request on, the joined
        // BSSID would change from Home's to Cafe's.
        r = request(make_connect("Cafe", "", WifiSecurityModeOpen));
        EXPECT_EQ(r.status, WifiStatusAlreadyConnected);
        EXPECT_EQ(sim_wifi_joined_ap().bssid, kHome.bssid) << "Connect while Up must not reach the kit";

        r = request(make(WifiRequestTypeGetInfo));
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_STREQ(r.info.ssid, "Home");
        EXPECT_EQ(r.info.securiy_mode, WifiSecurityModeWpa2);
        EXPECT_EQ(r.info.state, WifiStateUp);
        EXPECT_EQ(r.info.ip_config.mgmt, WifiIpManagementDynamic);
        EXPECT_EQ(r.info.ip_config.type, WifiIpTypeV6);

        r = request(make(WifiRequestTypeDisconnect));
        EXPECT_EQ(r.status, WifiStatusOk);
        // Disconnect can be repeated: the second one, already down, is also answered Ok. The list
        // checked below ends with a single Down, so it publishes nothing.
        r = request(make(WifiRequestTypeDisconnect));
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_FALSE(sim_wifi_is_joined());
        EXPECT_EQ(published(), (std::vector<WifiState>{WifiStateDown, WifiStateUp, WifiStateDown}));
    });
}

// Reads the credential back from the simulated processor's slot 1, so the check covers what was
// stored and not just whether the join worked.
TEST(WifiService, ConnectStoresTheCredentialAsTheRequestGivesIt) {
    run_in_thread([] {
        start_and_init();
        uint32_t type = 0, length = 0;
        uint8_t data[64];

        // Open: no credential at all.
        ASSERT_EQ(request(make_connect("Cafe", "unused", WifiSecurityModeOpen)).status, WifiStatusOk);
        // The request did carry a passphrase, "unused", but with open security it must not be
        // stored. This has to be checked before the WPA2 join below fills the slot.
        EXPECT_FALSE(sim_nwp_wifi_credential(1, &type, data, &length));
        ASSERT_EQ(request(make(WifiRequestTypeDisconnect)).status, WifiStatusOk);

        // A passphrase filling all 64 bytes has no NUL and is stored whole; a 33-character SSID is
        // joined by its first 32.
        const std::string passphrase(64, 'p');
        // Exactly 32 characters, the longest SSID that 802.11 allows. Adding one more below gives
        // the 33-character name.
        const std::string ssid32 = "A-very-long-network-name-of-32-c";
        sim_wifi_ap_add({ssid32, {0x02, 0, 0, 0, 0, 3}, 11, -50, 2, passphrase, false});
        WifiRequest r = make_connect((ssid32 + "X").c_str(), "", WifiSecurityModeWpa2);
        // Copied over the whole field after make_connect, since a full field has no room for the
        // NUL that a C string needs. Code that looked for a terminator would read on into the
        // bytes behind the field.
        memcpy(r.connect_request.credentials.passphrase, passphrase.data(), 64);
        EXPECT_EQ(request(r).status, WifiStatusOk);
        ASSERT_TRUE(sim_nwp_wifi_credential(1, &type, data, &length));
        EXPECT_EQ(type, (uint32_t)SL_NET_WIFI_PSK);
        // All 64 bytes count. A length of 63 would mean that the last one was given up for a
        // terminator.
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(sim_wifi_joined_ap().ssid, ssid32);
        WifiResponse info = request(make(WifiRequestTypeGetInfo));
        // The comparison relies on a NUL after the 32nd character, so the information must hold a
        // full-length SSID and still terminate it.
        EXPECT_STREQ(info.info.ssid, ssid32.c_str());
    });
}

TEST(WifiService, ScanReportsTheAccessPointsAndAtMost28) {
    run_in_thread([] {
        start_and_init();
        WifiResponse r = request(make(WifiRequestTypeScan));
        EXPECT_EQ(r.type, WifiRequestTypeScan);
        EXPECT_EQ(r.status, WifiStatusOk);
        // ASSERT, because the entries read below mean something only if both were filled.
        ASSERT_EQ(r.scan_results.count, 2);
        EXPECT_STREQ(r.scan_results.data[0].ssid, "Home");  // strongest first
        EXPECT_EQ(r.scan_results.data[0].security_mode, 2);
        // The level is reported as a positive magnitude: -40 becomes 40.
        EXPECT_EQ(r.scan_results.data[0].rssi, 40);
        EXPECT_STREQ(r.scan_results.data[1].ssid, "Cafe");

        // Adds 30 networks with levels from -70 down to -99, all weaker than Home and Cafe, for 32
        // in total. The index in the last BSSID octet keeps them distinct.
        for (uint8_t i = 0; i < 30; i++) {
            sim_wifi_ap_add(
                {"Net" + std::to_string(i), {0x02, 1, 0, 0, 0, i}, 1, (int8_t)(-70 - i), 0, "", false});
        }
        r = request(make(WifiRequestTypeScan));
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_EQ(r.scan_results.count, 28);
        // Home and Cafe take places 0 and 1, so place 27 holds Net25 (27 - 2). The four weakest,
        // Net26 to Net29, are cut off. The limit thus has to be applied in order of strength and
        // not in order of discovery.
        EXPECT_STREQ(r.scan_results.data[27].ssid, "Net25");
    });
}

TEST(WifiService, AScanAfterAnotherUserTookTheKitsScanCallbackStillReports) {
    run_in_thread([] {
        start_and_init();
        // What a factory command leaves behind after its own scan.
        sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, nullptr, nullptr);
        // Answered correctly only if the service installs its callback again for its own scan. One
        // registration at Init would have been replaced by the null callback above.
        WifiResponse r = request(make(WifiRequestTypeScan));
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_EQ(r.scan_results.count, 2);
    });
}

// A factory command ("wifi_cli_test wifi_scan") scans through the kit too and reads its results from
// the callback, leaving them in the kit's database: the service's next scan reports each network once.
TEST(WifiService, AScanOfAnotherUserLeavesNothingInTheNextAnswer) {
    run_in_thread([] {
        start_and_init();
        sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, nullptr, nullptr);
        sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
        configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
        // SL_STATUS_IN_PROGRESS is the expected result here and not a failure: the scan has been
        // started and runs on in the background.
        ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                  SL_STATUS_IN_PROGRESS);
        // Twice the scan time, so the foreign scan has ended and its results are stored before the
        // service starts its own. Otherwise the two would overlap and the test would check
        // something else.
        tovi_delay_ms(2 * kSimNwpWifiScanMs);
        WifiResponse r = request(make(WifiRequestTypeScan));
        EXPECT_EQ(r.status, WifiStatusOk);
        // Leftover entries would show up as duplicates, giving 4 in place of 2.
        ASSERT_EQ(r.scan_results.count, 2);
        EXPECT_STREQ(r.scan_results.data[0].ssid, "Home");
        EXPECT_STREQ(r.scan_results.data[1].ssid, "Cafe");
    });
}

TEST(WifiService, AFailedScanAnswersItsStatusAndStillFlushesTheResults) {
    run_in_thread([] {
        start_and_init();
        // Makes just the next scan fail. The status is translated for the main controller, but the
        // networks found are still delivered with it, hence the count of 2 below.
        sim_nwp_wifi_fail_next_scan(SL_STATUS_SI91X_NO_AP_FOUND);
        WifiResponse r = request(make(WifiRequestTypeScan));
        EXPECT_EQ(r.status, WifiStatusAccessPointNotFound);
        EXPECT_EQ(r.scan_results.count, 2);
        sl_wifi_extended_scan_result_t entries[4];
        // Starts at a value that cannot be the right answer, so the 0 expected below must have
        // been written by the call. The buffer has room for 4 entries, more than the 2 a missing
        // flush would leave.
        uint16_t count = 99;
        sl_wifi_extended_scan_parameters_t parameters = {entries, 4,       &count, nullptr,
                                                         nullptr, nullptr, nullptr};
        ASSERT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters),
                  SL_STATUS_OK);
        EXPECT_EQ(count, 0) << "the scan database was not flushed";
    });
}

TEST(WifiService, AnAccessPointTakenAwayMovesTheStateDown) {
    run_in_thread([] {
        Wifi* service = start_and_init();
        ASSERT_EQ(request(make_connect("Home", "correct horse", WifiSecurityModeWpa2)).status, WifiStatusOk);
        ASSERT_TRUE(netif_is_up(&service->netif));

        EXPECT_EQ(sim_wifi_ap_remove("Home"), 1);
        // No request is sent here: the service has to notice the loss by itself. The delay gives
        // its thread time to handle the event before the checks.
        tovi_delay_ms(10);
        EXPECT_EQ(published(), (std::vector<WifiState>{WifiStateDown, WifiStateUp, WifiStateDown}));
        EXPECT_FALSE(netif_is_up(&service->netif));
        EXPECT_FALSE(netif_is_link_up(&service->netif));
        // The state returned on request has to agree with the one published.
        EXPECT_EQ(request(make(WifiRequestTypeGetInfo)).info.state, WifiStateDown);

        // The main controller can join again, without a Disconnect first.
        sim_wifi_ap_add(kHome);
        EXPECT_EQ(request(make_connect("Home", "correct horse", WifiSecurityModeWpa2)).status, WifiStatusOk);
        EXPECT_TRUE(netif_is_up(&service->netif));
    });
}

TEST(WifiService, DeinitFromUpTakesTheInterfaceDownAndReleasesTheProcessor) {
    run_in_thread([] {
        Wifi* service = start_and_init();
        ASSERT_EQ(request(make_connect("Cafe", "", WifiSecurityModeOpen)).status, WifiStatusOk);
        ASSERT_TRUE(netif_is_up(&service->netif));
        WifiResponse r = request(make(WifiRequestTypeDeinit));
        EXPECT_EQ(r.status, WifiStatusOk);
        EXPECT_FALSE(netif_is_up(&service->netif));
        EXPECT_FALSE(sim_wifi_is_joined());
        // The service was the sole holder in this test, so giving up its hold shuts the processor
        // down. With a second holder, as in the test with the BLE user, it stays up.
        EXPECT_FALSE(tovi_hal_nwp_is_initialized());
        EXPECT_EQ(published().back(), WifiStateDeinit);
        // A repeated Deinit is refused, unlike a repeated Disconnect, which is answered Ok.
        EXPECT_EQ(request(make(WifiRequestTypeDeinit)).status, WifiStatusNotInitialized);
    });
}

// Requests outside the channel's contract are answered Error and the service goes on.
TEST(WifiService, RequestsOutsideTheContractAnswerError) {
    run_in_thread([] {
        start_and_init();
        struct Case {
            const char* what;
            // Raw bytes and not a WifiRequest, because some cases have a length that the struct
            // cannot express.
            std::vector<uint8_t> frame;
        };
        std::vector<Case> cases;
        auto bytes = [](const WifiRequest& r) {
            const auto* p = reinterpret_cast<const uint8_t*>(&r);
            return std::vector<uint8_t>(p, p + sizeof(r));
        };
        WifiRequest r = make(WifiRequestTypeGetInfo);
        r.type = 6;
        cases.push_back({"type 6", bytes(r)});
        r.type = 255;
        cases.push_back({"type 255", bytes(r)});
        // The request is built anew for each Connect case, so that exactly one field is out of
        // range and an Error can be traced to it.
        r = make_connect("Cafe", "", WifiSecurityModeOpen);
        r.connect_request.credentials.security_mode = 11;
        cases.push_back({"security 11", bytes(r)});
        r = make_connect("Cafe", "", WifiSecurityModeOpen);
        r.connect_request.ip.mgmt = 2;
        cases.push_back({"ip management 2", bytes(r)});
        r = make_connect("Cafe", "", WifiSecurityModeOpen);
        r.connect_request.ip.type = 2;
        cases.push_back({"ip type 2", bytes(r)});
        // A valid frame is 168 bytes. It is sent one byte short and one byte long, so the service
        // must test for the exact length: a check for a minimum would let the 169 bytes through.
        auto connect = bytes(make_connect("Cafe", "", WifiSecurityModeOpen));
        cases.push_back({"167 bytes", std::vector<uint8_t>(connect.begin(), connect.end() - 1)});
        auto longer = connect;
        longer.push_back(0);
        cases.push_back({"169 bytes", longer});
        cases.push_back({"1 byte", {3}});
        for (const auto& c : cases) {
            WifiResponse response = request(c.frame.data(), c.frame.size());
            EXPECT_EQ(response.status, WifiStatusError) << c.what;
            // The type is the first byte of the frame and is echoed even when it is unknown or is
            // all that arrived, so the sender can match the answer to its request.
            EXPECT_EQ(response.type, c.frame[0]) << c.what;
        }
        // Apart from the one bad field or the wrong length, the long Connect frames ask for a
        // network that is in range and open. A missed check would therefore end in a join.
        EXPECT_FALSE(sim_wifi_is_joined());
        EXPECT_EQ(published(), std::vector<WifiState>{WifiStateDown});
        EXPECT_EQ(request(make_connect("Cafe", "", WifiSecurityModeOpen)).status, WifiStatusOk);
    });
}

namespace {

// An answer of nothing but its type and status (and, from GetInfo, the state).
WifiResponse bare(uint8_t type, uint8_t status) {
    WifiResponse r;
    // Clears all bytes, since the expected answers are compared byte by byte and not field by
    // field.
    memset(&r, 0, sizeof(r));
    r.type = type;
    r.status = status;
    return r;
}

// Returns the offsets of the bytes that differ, each after a space: a difference at bytes 1 and 4
// gives " 1 4", and equal answers give an empty string. A failure thus shows where a stale field
// sits.
std::string differing_bytes(const WifiResponse& got, const WifiResponse& expected) {
    const auto* a = reinterpret_cast<const uint8_t*>(&got);
    const auto* b = reinterpret_cast<const uint8_t*>(&expected);
    std::string out;
    for (size_t i = 0; i < sizeof(WifiResponse); i++)
        if (a[i] != b[i]) out += " " + std::to_string(i);
    return out;
}

}  // namespace

// Every answer starts from zeros: it carries its own fields only, never the MAC, the scan results or
// the information of an earlier one, whether it answers a request or one dropped during another.
TEST(WifiService, AnAnswerCarriesNoFieldOfAnEarlierOne) {
    run_in_thread([] {
        start_and_init();  // its answer carried the MAC
        // These requests fill the scan results and the information with real data first. Without
        // them a response buffer that is not cleared could go unnoticed.
        ASSERT_EQ(request(make(WifiRequestTypeScan)).status, WifiStatusOk);
        ASSERT_EQ(request(make_connect("Cafe", "", WifiSecurityModeOpen)).status, WifiStatusOk);
        ASSERT_STREQ(request(make(WifiRequestTypeGetInfo)).info.ssid, "Cafe");

        WifiRequest unknown = make(WifiRequestTypeGetInfo);
        unknown.type = 6;
        // The state is the only information expected. The SSID "Cafe" and the security mode from
        // the connection must be gone.
        WifiResponse down_info = bare(WifiRequestTypeGetInfo, WifiStatusOk);
        down_info.info.state = WifiStateDown;
        struct Case {
            const char* what;
            std::vector<uint8_t> frame;
            WifiResponse expected;
        } cases[] = {
            {"type 6", std::vector<uint8_t>((uint8_t*)&unknown, (uint8_t*)&unknown + sizeof(unknown)),
             bare(6, WifiStatusError)},
            {"a 1-byte Scan", {WifiRequestTypeScan}, bare(WifiRequestTypeScan, WifiStatusError)},
            {"Disconnect", {}, bare(WifiRequestTypeDisconnect, WifiStatusOk)},
            {"GetInfo while down", {}, down_info},
        };
        // The order matters: the Disconnect case brings the link down, and the GetInfo case after
        // it expects exactly that.
        for (Case& c : cases) {
            // An empty frame stands for a well-formed request, built here from the type of the
            // expected answer.
            if (c.frame.empty()) {
                const WifiRequest r = make((WifiRequestType)c.expected.type);
                c.frame.assign((const uint8_t*)&r, (const uint8_t*)&r + sizeof(r));
            }
            const WifiResponse got = request(c.frame.data(), c.frame.size());
            EXPECT_EQ(differing_bytes(got, c.expected), "") << c.what << ": bytes that differ";
        }

        // Dropped during a scan, a request is answered after the scan's results.
        clear_sent();
        const WifiRequest scan = make(WifiRequestTypeScan), info = make(WifiRequestTypeGetInfo);
        deliver(IntercomChannelWifi, &scan, sizeof(scan));
        // Long enough for the service to take up the scan, and short enough for it to be still
        // running when GetInfo arrives.
        tovi_delay_ms(5);
        deliver(IntercomChannelWifi, &info, sizeof(info));
        ASSERT_TRUE(wait_responses(2, 5000));
        WifiResponse dropped;
        memcpy(&dropped, sent(IntercomChannelWifi)[1].data(), sizeof(dropped));
        EXPECT_EQ(differing_bytes(dropped, bare(WifiRequestTypeGetInfo, WifiStatusError)), "")
            << "the dropped request's answer: bytes that differ";
    });
}

// A request that comes while another is handled never overwrites it: it is answered Error once the
// current response has gone out.
TEST(WifiService, ARequestDuringAConnectIsAnsweredErrorAfterIt) {
    run_in_thread([] {
        start_and_init();
        clear_sent();
        WifiRequest first = make_connect("Home", "correct horse", WifiSecurityModeWpa2);
        // Aimed at another network with another passphrase, so that overwriting the first request
        // would show in the BSSID joined.
        WifiRequest second = make_connect("Cafe", "second secret", WifiSecurityModeOpen);
        deliver(IntercomChannelWifi, &first, sizeof(first));
        tovi_delay_ms(kSimNwpWifiJoinMs / 2);  // the first join is under way
        deliver(IntercomChannelWifi, &second, sizeof(second));
        ASSERT_TRUE(wait_responses(2, 5000));
        auto responses = sent(IntercomChannelWifi);
        WifiResponse a, b;
        // Copied out of the byte vectors, which avoids reading a struct through a pointer to raw
        // bytes.
        memcpy(&a, responses[0].data(), sizeof(a));
        memcpy(&b, responses[1].data(), sizeof(b));
        EXPECT_EQ(a.type, WifiRequestTypeConnect);
        EXPECT_EQ(a.status, WifiStatusOk);
        EXPECT_EQ(b.type, WifiRequestTypeConnect);
        EXPECT_EQ(b.status, WifiStatusError);
        EXPECT_EQ(sim_wifi_joined_ap().bssid, kHome.bssid);
        EXPECT_NE(tovi_test::log_text().find("Multiple Wifi events"), std::string::npos);
        // Waits a little longer to show that the second request is answered once, and is not
        // handled later after its Error.
        tovi_delay_ms(100);
        EXPECT_EQ(sent(IntercomChannelWifi).size(), 2u);
    });
}

TEST(WifiService, ARequestDuringAScanIsAnsweredErrorAfterTheScan) {
    run_in_thread([] {
        start_and_init();
        clear_sent();
        WifiRequest scan = make(WifiRequestTypeScan);
        WifiRequest info = make(WifiRequestTypeGetInfo);
        deliver(IntercomChannelWifi, &scan, sizeof(scan));
        tovi_delay_ms(5);
        deliver(IntercomChannelWifi, &info, sizeof(info));
        ASSERT_TRUE(wait_responses(2, 5000));
        auto responses = sent(IntercomChannelWifi);
        // Read straight from the frame: byte 0 is the type and byte 1 the status.
        EXPECT_EQ(responses[0][0], WifiRequestTypeScan);
        EXPECT_EQ(responses[0][1], WifiStatusOk);
        EXPECT_EQ(responses[1][0], WifiRequestTypeGetInfo);
        EXPECT_EQ(responses[1][1], WifiStatusError);
    });
}

TEST(WifiService, ThePassphraseNeverReachesTheLog) {
    run_in_thread([] {
        start_and_init();
        // Four paths could print the request: a failed attempt, a successful one, a refused one
        // and one made while already connected. Each is taken once.
        const char* secret = "correct horse";
        request(make_connect("Home", "correct horsx", WifiSecurityModeWpa2), 10000);  // fails
        request(make_connect("Home", secret, WifiSecurityModeWpa2));                  // succeeds
        WifiRequest bad = make_connect("Home", secret, WifiSecurityModeWpa2);
        bad.connect_request.ip.mgmt = 7;
        request(bad);                                                 // refused
        request(make_connect("Home", secret, WifiSecurityModeWpa2));  // already connected
        const std::string log = tovi_test::log_text();
        // Shows that Connect requests are logged at all. With an empty log the two checks below
        // would pass without proving anything.
        EXPECT_NE(log.find("Connect"), std::string::npos);
        // Searches for the last word instead of the whole passphrase, so a partly printed secret
        // is found too.
        EXPECT_EQ(log.find("horse"), std::string::npos) << log;
        EXPECT_EQ(log.find("horsx"), std::string::npos);
    });
}

// Requests dropped while one is handled are each answered Error with their own type, in the order
// they came, after the response of the one handled.
TEST(WifiService, RequestsDroppedDuringAConnectAreAnsweredWithTheirOwnTypesInOrder) {
    run_in_thread([] {
        start_and_init();
        clear_sent();
        WifiRequest connect = make_connect("Home", "correct horse", WifiSecurityModeWpa2);
        deliver(IntercomChannelWifi, &connect, sizeof(connect));
        tovi_delay_ms(kSimNwpWifiJoinMs / 2);  // the join is under way
        // Three different types, delivered back to back within one join, so the service must
        // remember several dropped requests. Keeping only the last type, or a mere count, would
        // fail here.
        const uint8_t dropped[] = {WifiRequestTypeGetInfo, WifiRequestTypeScan, WifiRequestTypeDisconnect};
        for (uint8_t type : dropped) {
            WifiRequest r = make((WifiRequestType)type);
            deliver(IntercomChannelWifi, &r, sizeof(r));
        }
        ASSERT_TRUE(wait_responses(4, 5000));
        auto responses = sent(IntercomChannelWifi);
        EXPECT_EQ(responses[0][0], WifiRequestTypeConnect);
        EXPECT_EQ(responses[0][1], WifiStatusOk);
        for (size_t i = 0; i < std::size(dropped); i++) {
            // Shifted by one, because response 0 belongs to the Connect.
            EXPECT_EQ(responses[i + 1][0], dropped[i]) << i;
            EXPECT_EQ(responses[i + 1][1], WifiStatusError) << i;
        }
    });
}

// Once a connection attempt has ended, whatever its outcome, the passphrase is gone from the
// service's request buffer.
TEST(WifiService, ThePassphraseLeavesTheRequestBufferOnceTheAttemptEnded) {
    run_in_thread([] {
        Wifi* service = start_and_init();
        const char zeros[sizeof(service->request.connect_request.credentials.passphrase)] = {};
        // The failing passphrase has to come first. After a success the service is Up, and a
        // further Connect would be answered AlreadyConnected without an attempt.
        for (const char* passphrase : {"correct horsx", "correct horse"}) {  // fails, then succeeds
            request(make_connect("Home", passphrase, WifiSecurityModeWpa2), 10000);
            // Looks into the service's own buffer and compares the full field, so characters left
            // behind a leading NUL are found as well.
            EXPECT_EQ(memcmp(service->request.connect_request.credentials.passphrase, zeros, sizeof(zeros)),
                      0)
                << passphrase;
        }
    });
}

// The main controller holds its flow control past the link's watchdog: a response that cannot go
// out is lost with one line for the outage, the service goes on within its bound, and after the
// resync the next request is answered.
TEST(WifiService, AResponseToAStalledMainControllerIsLostWithoutStallingTheService) {
    // Static, so that the lambda can fill them without captures and the checks can read them after
    // its thread has ended.
    static std::string log;
    static bool idle_in_time;
    static WifiResponse after;
    run_in_thread([] {
        Wifi* service = start_and_init();
        auto& mc = intercom_test::controller().link();
        // From here on the main controller signals that it is not ready to receive, so the
        // service's responses cannot leave.
        mc.set_cts(false);
        WifiRequest info = make(WifiRequestTypeGetInfo);
        deliver(IntercomChannelWifi, &info, sizeof(info));
        tovi_delay_ms(10);
        deliver(IntercomChannelWifi, &info, sizeof(info));
        // Two responses, each given up within its bound.
        tovi_delay_ms(2 * INTERCOM_SENDER_WAIT_MS + 500);
        // Sampled while the link is still blocked. After the release below the service could
        // become idle simply because its response went out, which would hide an endless wait.
        idle_in_time = !service->busy;
        mc.set_cts(true);
        // The link has to be synchronised again before the next request, or that request could be
        // lost as well.
        ASSERT_TRUE(mc.handshake(3000));
        after = request(info);
        log = tovi_test::log_text();
    });
    EXPECT_TRUE(idle_in_time) << "the service still waits on the link";
    size_t lines = 0;
    // Counts the occurrences, searching on from one character past each hit. Two responses were
    // lost but one line is expected, as both fall into the same outage.
    for (size_t at = log.find("Response for the main controller lost"); at != std::string::npos;
         at = log.find("Response for the main controller lost", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(after.type, WifiRequestTypeGetInfo);
    EXPECT_EQ(after.status, WifiStatusOk);
}

}  // namespace
