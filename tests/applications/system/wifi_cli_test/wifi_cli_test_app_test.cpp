// "wifi_cli_test" called as the command table calls it, its output captured: the usage, the boot
// modes against the configurations the processor was booted with, the scan listing and its edge
// cases, and what the command leaves to the processor's other users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sim_nwp.h>
#include <sim_nwp_wifi.h>
#include <sim_wifi.h>
#include <tovi/core/kernel.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <wifi_cli_test/wifi_cli_test.h>

#include "wifi_cli_call.h"
#include "wifi_cli_test_i.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs at the start of the test bodies that go through the command, and before each row or mode
// where a test loops, so that a boot, an injected scan failure or an access point does not carry
// over.
void fresh() {
    sim_nwp_reset();
    sim_nwp_wifi_reset();
    sim_wifi_ap_clear();
}

// Leaves the processor down for the next test.
void down() {
    // The hold is checked first because "wifi_deinit" without one takes nothing down and reports
    // 0x11.
    if (tovi_hal_nwp_is_held_by(ToviHalNwpUserWifiCliTest)) wifi_cli_test("wifi_deinit");
}

// Only the SSID and the last BSSID byte vary: n = 1 gives 02:11:22:33:44:01. What is not set here
// keeps the type's defaults, which the listing shows as 0 for the security and 1 for the network.
SimWifiAccessPoint ap(const std::string& ssid, uint8_t n) {
    SimWifiAccessPoint a;
    a.ssid = ssid;
    a.bssid = {0x02, 0x11, 0x22, 0x33, 0x44, n};
    a.channel = 6;
    a.rssi = -42;
    return a;
}

const char kUsage[] =
    "Usage:\r\nwifi_cli_test <cmd> <args>\r\nCmd list:\r\n"
    "\twifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", "
    "\"eap-3\", \"transmit_test-6\"\r\n"
    "\twifi_deinit Deinit Wi-Fi interface\r\n\twifi_scan Start Wi-Fi scanning\r\n";

TEST(WifiCliTest, UsageForNoOrAnUnknownSubCommand) {
    tovi_test::run_in_thread([] {
        fresh();
        EXPECT_EQ(wifi_cli_test(""), kUsage);
        EXPECT_EQ(wifi_cli_test("wifi_start"), kUsage);
    });
}

// Each row boots, compares the configuration the simulated processor received, and shuts down
// again before the next one.
TEST(WifiCliTest, EachModeBootsItsConfigurationAndPrintsItsText) {
    // The rows fill these fields by position, so a field added or moved here shifts the expected
    // values in each of them.
    struct Case {
        const char* args;
        uint32_t region, oper, feature, tcp_ip, custom, ext_custom, bt, ext_tcp_ip, config;
        const char* text;
    };
    // "wifi_init" without a number and "wifi_init 2" expect the same values: 2 is the default
    // mode. Mode 6 stands apart with region 4 and a nonzero bt map.
    const Case cases[] = {
        {"wifi_init 0", 1, 0, 0x81, 0x80020D0C, 0x80000000, 0x28480000, 0, 0x8000A100, 0x04000001,
         "Started client mode"},
        {"wifi_init 1", 1, 6, 0x01, 0x10, 0x80000000, 0x00080000, 0, 0, 0, "Started AP mode"},
        {"wifi_init", 1, 9, 0x04, 0x80000814, 0x80000000, 0x20480000, 0, 0x80000000, 1,
         "Started STA + AP mode"},
        {"wifi_init 2", 1, 9, 0x04, 0x80000814, 0x80000000, 0x20480000, 0, 0x80000000, 1,
         "Started STA + AP mode"},
        {"wifi_init 3", 1, 2, 0x05, 0x80000804, 0x80000000, 0x28480000, 0, 0xA100, 0,
         "Started enterprise client mode"},
        {"wifi_init 6", 4, 8, 0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 1,
         "Started Transmit Test mode"},
        // The number ends at the first byte that is not a digit.
        {"wifi_init 1x", 1, 6, 0x01, 0x10, 0x80000000, 0x00080000, 0, 0, 0, "Started AP mode"},
    };
    tovi_test::run_in_thread([&] {
        for (const Case& c : cases) {
            fresh();
            EXPECT_EQ(wifi_cli_test(c.args), c.text) << c.args;
            // A failed ASSERT returns from the lambda, so the configuration is not read when
            // nothing was booted.
            ASSERT_TRUE(sim_nwp_is_booted()) << c.args;
            const sl_wifi_device_configuration_t* b = sim_nwp_boot_configuration();
            EXPECT_EQ(b->boot_option, 0x31) << c.args;
            EXPECT_EQ(b->mac_address, nullptr);
            EXPECT_EQ(b->band, 0u);
            EXPECT_EQ(b->region_code, c.region) << c.args;
            EXPECT_EQ(b->boot_config.oper_mode, c.oper) << c.args;
            EXPECT_EQ(b->boot_config.coex_mode, 0u);
            EXPECT_EQ(b->boot_config.feature_bit_map, c.feature) << c.args;
            EXPECT_EQ(b->boot_config.tcp_ip_feature_bit_map, c.tcp_ip) << c.args;
            EXPECT_EQ(b->boot_config.custom_feature_bit_map, c.custom) << c.args;
            EXPECT_EQ(b->boot_config.ext_custom_feature_bit_map, c.ext_custom) << c.args;
            EXPECT_EQ(b->boot_config.bt_feature_bit_map, c.bt) << c.args;
            EXPECT_EQ(b->boot_config.ext_tcp_ip_feature_bit_map, c.ext_tcp_ip) << c.args;
            EXPECT_EQ(b->boot_config.ble_feature_bit_map, 0u);
            EXPECT_EQ(b->boot_config.ble_ext_feature_bit_map, 0u);
            EXPECT_EQ(b->boot_config.config_feature_bit_map, c.config) << c.args;
            // The hold must go before the next row, since an init while the first still holds the
            // processor is refused with 0x12. Success prints nothing.
            EXPECT_EQ(wifi_cli_test("wifi_deinit"), "");
            EXPECT_FALSE(sim_nwp_is_booted());
        }
    });
}

TEST(WifiCliTest, RefusedModesAndAModeThatDoesNotParse) {
    tovi_test::run_in_thread([] {
        // 4 and 5 lie between accepted modes and 7 just past the last. 4294967295 is the largest
        // 32-bit number: it must be refused as it stands, neither wrapped to a valid mode nor
        // replaced by the default.
        for (const char* mode : {"4", "5", "7", "4294967295"}) {
            fresh();
            // The first message has no line end, so the failure line follows straight on.
            EXPECT_EQ(
                wifi_cli_test(std::string("wifi_init ") + mode),
                "Selected Wi-Fi mode is not supported. Try 'help'Failed to start Wi-Fi interface: 0xb36\r\n")
                << mode;
            EXPECT_FALSE(sim_nwp_is_booted());
        }
        fresh();
        // Unlike "1x", "ap" has no leading digit, so no number is read. The command prints its
        // hint and still starts the default mode 2, whose operating mode is 9.
        const std::string out = wifi_cli_test("wifi_init ap");
        EXPECT_THAT(out, HasSubstr("wifi_cli_test wifi_init"));
        EXPECT_THAT(out, HasSubstr("Started STA + AP mode"));
        EXPECT_EQ(sim_nwp_boot_configuration()->boot_config.oper_mode, 9u);
        down();
    });
}

TEST(WifiCliTest, InitTwiceAndDeinitWhileDown) {
    tovi_test::run_in_thread([] {
        fresh();
        EXPECT_EQ(wifi_cli_test("wifi_deinit"), "Failed to stop Wi-Fi interface: 0x11\r\n");
        EXPECT_EQ(wifi_cli_test("wifi_init"), "Started STA + AP mode");
        // Asking for another mode changes nothing while the processor is up. The refused init must
        // not drop the hold taken by the first, or the deinit below would fail with 0x11.
        EXPECT_EQ(wifi_cli_test("wifi_init 6"), "Failed to start Wi-Fi interface: 0x12\r\n");
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserWifiCliTest)) << "the first init's hold stays";
        EXPECT_EQ(wifi_cli_test("wifi_deinit"), "");
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(wifi_cli_test("wifi_scan"), "Failed to scan Wi-Fi: 0x11\r\n");
    });
}

// Lines of a scan listing after its header.
std::vector<std::string> entries(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = out.find("RSSI\r\n");
    // Output without the header, such as that of a scan that timed out, gives an empty list.
    if (at == std::string::npos) return lines;
    // 6 is the length of "RSSI" with its CR LF.
    at += 6;
    // Text after the last CR LF is dropped, which keeps the closing "End" out of the list. A
    // failure message behind "End" does end in CR LF and would count as a line.
    for (size_t next; (next = out.find("\r\n", at)) != std::string::npos; at = next + 2) {
        lines.push_back(out.substr(at, next - at));
    }
    return lines;
}

TEST(WifiCliTest, ScanListsAtMost16AndNoneGivesTheCountZero) {
    tovi_test::run_in_thread([] {
        fresh();
        // Twenty access points are four more than a listing shows. The first ones added are kept,
        // so Net1 leads.
        for (uint8_t i = 1; i <= 20; i++) sim_wifi_ap_add(ap("Net" + std::to_string(i), i));
        wifi_cli_test("wifi_init");
        std::string out = wifi_cli_test("wifi_scan");
        EXPECT_THAT(
            out, HasSubstr("Scanning...\r\n16 scan results:\r\n\r\n   SSID                 SECURITY NETWORK"
                           "       BSSID      CHANNEL RSSI\r\n"));
        const auto lines = entries(out);
        ASSERT_EQ(lines.size(), 16u);
        EXPECT_EQ(lines[0], "Net1                        0,     1,   02:11:22:33:44:01,    6,  -42");
        EXPECT_EQ(out.substr(out.size() - 3), "End");

        sim_wifi_ap_clear();
        // The unused argument is reported but does not stop the scan. With no results the SSID,
        // SECURITY and NETWORK part of the header is missing too, which the comparison of the
        // whole output pins down.
        out = wifi_cli_test("wifi_scan extra");
        EXPECT_EQ(out,
                  "wifi_cli_test wifi_scan not used arg\r\nScanning...\r\n0 scan results:\r\n"
                  "       BSSID      CHANNEL RSSI\r\nEnd");
        down();
    });
}

TEST(WifiCliTest, SsidBytesOutsidePrintableAsciiShowAsQuestionMarks) {
    tovi_test::run_in_thread([] {
        fresh();
        sim_wifi_ap_add(ap(std::string("A\x1b[2J\x7f\xc3\xa9Z"), 1));
        wifi_cli_test("wifi_init");
        const auto lines = entries(wifi_cli_test("wifi_scan"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, 8), "A?[2J???");
        EXPECT_EQ(lines[0].substr(8, 2), "Z ");
        down();
    });
}

TEST(WifiCliTest, ScanFailuresTimeOutAndLateResults) {
    tovi_test::run_in_thread([] {
        fresh();
        sim_wifi_ap_add(ap("Net", 1));
        wifi_cli_test("wifi_init");
        sim_nwp_wifi_fail_next_scan(0x10003);
        // A failure event ends the wait too: the (empty) list, then the event's status.
        EXPECT_EQ(wifi_cli_test("wifi_scan"),
                  "Scanning...\r\n0 scan results:\r\n       BSSID      CHANNEL RSSI\r\nEnd"
                  "Failed to scan Wi-Fi: 0x10003\r\n");

        // A dropped scan brings no event at all, so the wait runs its full 10000 ticks and ends
        // with 0x7, without a list.
        sim_nwp_wifi_drop_next_scan();
        uint32_t start = tovi_get_tick();
        EXPECT_EQ(wifi_cli_test("wifi_scan"), "Scanning...\r\nFailed to scan Wi-Fi: 0x7\r\n");
        EXPECT_GE(tovi_get_tick() - start, 10000u);
        EXPECT_LT(tovi_get_tick() - start, 10100u);

        // Results after the wait find the buffer released and no callback to write there.
        sim_nwp_wifi_delay_next_scan(10500);
        EXPECT_EQ(wifi_cli_test("wifi_scan"), "Scanning...\r\nFailed to scan Wi-Fi: 0x7\r\n");
        // The results are due 10500 ms after the scan began and the wait gave up at about 10000,
        // so they arrive during this delay. The next scan must then work normally and find the one
        // access point.
        tovi_delay_ms(1000);
        EXPECT_THAT(wifi_cli_test("wifi_scan"), HasSubstr("1 scan results:"));
        down();
    });
}

// Calls the handler directly, with no boot and no firmware thread.
TEST(WifiCliTest, ScanCallbackClampsTheCountInTheKitsRecord) {
    // The record really has room for 20 entries, so the count of 20 is true to its size, while the
    // destination buffer has the command's fixed size.
    std::vector<uint8_t> record(sizeof(sl_wifi_scan_result_t) + 20 * sizeof(sl_wifi_scan_info_t));
    auto* result = reinterpret_cast<sl_wifi_scan_result_t*>(record.data());
    result->scan_count = 20;
    std::vector<uint8_t> buffer(WIFI_CLI_TEST_SCAN_BUFFER_SIZE);
    EXPECT_EQ(
        scan_callback_handler(SL_WIFI_SCAN_RESULT_EVENT, result, (uint32_t)record.size(), buffer.data()), 0u);
    // The clamp is written back into the event's own record, not just applied to the copy.
    EXPECT_EQ(result->scan_count, 16u);
    EXPECT_EQ(WIFI_CLI_TEST_SCAN_BUFFER_SIZE, 744u);
    // Without a buffer the listing is refused with status 0x22.
    EXPECT_EQ(show_scan_results(nullptr), 0x22u);
}

}  // namespace
