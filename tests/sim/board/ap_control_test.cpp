// The board-control group "ap" in process, with the firmware's Wi-Fi service running in virtual time:
// access points added on the board are what the service scans and joins, and one taken away while
// joined brings the service's state Down.
#include <gtest/gtest.h>

#include <string>

#include <tovi/core/kernel.h>

#include "board_request.h"
#include "sim_board_control.h"
#include "sim_nwp.h"
#include "tovi_fixture.h"
#include "wifi_fixture.h"

using namespace wifi_test;
using tovi_test::run_in_thread;

namespace {

// Drives the board's "ap" commands as text and compares whole replies, then checks that the Wi-Fi
// service sees the same access points. Each test body runs in a firmware thread and starts with
// empty_world, so replies can name exact BSSIDs. The last test needs its steps in order: start and
// init the service, add, scan, join, remove, and let virtual time pass before the states are read.
const uint8_t kMac[6] = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};

// Clears what an earlier test may have left behind. The tests count on it: the first access point
// added without a BSSID is expected to be 02:00:00:00:00:01 each time.
void empty_world() {
    sim_nwp_set_mac_address(kMac);
    sim_nwp_wifi_reset();
    sim_wifi_ap_clear();
    sim_board_ap_attach();
}

TEST(ApControl, AddListRemoveAndClear) {
    run_in_thread([] {
        empty_world();
        // Two access points without a BSSID each get one of their own; neither replaces the other.
        EXPECT_EQ(test_board::request("ap add ssid=Cafe"),
                  "ssid=Cafe bssid=02:00:00:00:00:01 channel=1 rssi=-50 security=open\nok\n");
        EXPECT_EQ(
            test_board::request("ap add ssid=Home security=wpa2 passphrase=secret channel=6 rssi=-40 echo=1"),
            "ssid=Home bssid=02:00:00:00:00:02 channel=6 rssi=-40 security=wpa2 passphrase=secret "
            "echo=1\nok\n");
        // The same BSSID replaces.
        test_board::request("ap add ssid=Cafe2 bssid=02:00:00:00:00:01");
        // Cafe2 takes Cafe's place at the head of the list, and Home stays second.
        EXPECT_EQ(test_board::request("ap list"),
                  "ssid=Cafe2 bssid=02:00:00:00:00:01 channel=1 rssi=-50 security=open\n"
                  "ssid=Home bssid=02:00:00:00:00:02 channel=6 rssi=-40 security=wpa2 passphrase=secret "
                  "echo=1\nok\n");
        const auto aps = sim_wifi_ap_list();
        ASSERT_EQ(aps.size(), 2u);
        EXPECT_EQ(aps[1].passphrase, "secret");

        EXPECT_EQ(test_board::request("ap remove 02:00:00:00:00:02"), "removed 1\nok\n");
        // Home was just removed by its BSSID, so looking it up by SSID has to fail. A well-formed
        // command that finds nothing answers "error:", a badly formed one "usage:".
        EXPECT_EQ(test_board::request("ap remove Home"), "error: no access point Home\n");
        test_board::request("ap add ssid=Other");
        EXPECT_EQ(test_board::request("ap clear"), "ok\n");
        EXPECT_EQ(test_board::request("ap list"), "ok\n");
    });
}

TEST(ApControl, BadWordsAnswerTheParsersErrorAndChangeNothing) {
    run_in_thread([] {
        empty_world();
        test_board::request("ap add ssid=Kept");
        // Channel 34 falls in the gap between the two allowed ranges, while 200 lies above both.
        const struct {
            const char* line;
            const char* answer;
        } cases[] = {
            {"ap add", "usage: ssid missing\n"},
            {"ap add channel=6", "usage: ssid missing\n"},
            {"ap add ssid=Lock security=wpa2", "usage: a secured access point needs a passphrase\n"},
            {"ap add ssid=X channel=200", "usage: bad channel \"200\" (1 to 14, or 36 to 165)\n"},
            {"ap add ssid=X channel=34", "usage: bad channel \"34\" (1 to 14, or 36 to 165)\n"},
            {"ap add ssid=X security=wpa9", "usage: unknown security \"wpa9\"\n"},
            {"ap add ssid=X bssid=02:00", "usage: bad bssid \"02:00\"\n"},
            {"ap add ssid=X colour=red", "usage: unknown key \"colour\"\n"},
            {"ap add ssid", "usage: expected key=value, got \"ssid\"\n"},
            {"ap remove", "usage: ap list|add WORD...|remove SSID|BSSID|clear\n"},
            {"ap fly", "usage: ap list|add WORD...|remove SSID|BSSID|clear\n"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(test_board::request(c.line), c.answer) << c.line;
        }
        // The refused adds must leave no trace: Kept, added before them, is still the only entry.
        EXPECT_EQ(test_board::request("ap list"),
                  "ssid=Kept bssid=02:00:00:00:00:01 channel=1 rssi=-50 security=open\nok\n");
    });
}

TEST(ApControl, TheServiceScansWhatTheBoardAddsAndGoesDownWhenItsAccessPointIsRemoved) {
    run_in_thread([] {
        empty_world();
        start_service();
        ASSERT_EQ(request(make(WifiRequestTypeInit)).status, WifiStatusOk);
        ASSERT_EQ(
            test_board::request("ap add ssid=Board security=wpa2 passphrase=hunter22 rssi=-30"),
            "ssid=Board bssid=02:00:00:00:00:01 channel=1 rssi=-30 security=wpa2 passphrase=hunter22\nok\n");

        WifiResponse r = request(make(WifiRequestTypeScan));
        ASSERT_EQ(r.status, WifiStatusOk);
        ASSERT_EQ(r.scan_results.count, 1);
        EXPECT_STREQ(r.scan_results.data[0].ssid, "Board");
        EXPECT_EQ(r.scan_results.data[0].security_mode, WifiSecurityModeWpa2);
        // The scan result carries the strength without its sign, so -30 on the board reads 30
        // here.
        EXPECT_EQ(r.scan_results.data[0].rssi, 30);

        ASSERT_EQ(request(make_connect("Board", "hunter22", WifiSecurityModeWpa2)).status, WifiStatusOk);
        EXPECT_EQ(test_board::request("ap remove Board"), "removed 1\nok\n");
        // Gives the service virtual time to notice the loss and publish it; the checks below read
        // the outcome.
        tovi_delay_ms(10);
        // The whole history is compared: Down at the start, Up with the join, Down with the
        // removal.
        EXPECT_EQ(published(), (std::vector<WifiState>{WifiStateDown, WifiStateUp, WifiStateDown}));
        EXPECT_EQ(request(make(WifiRequestTypeGetInfo)).info.state, WifiStateDown);
        EXPECT_FALSE(sim_wifi_is_joined());
    });
}

}  // namespace
