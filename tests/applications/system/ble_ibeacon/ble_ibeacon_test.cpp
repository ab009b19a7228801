// "ble_ibeacon" through its nested shell in virtual time, against the simulated processor and its
// central: the beacon as a scanner decodes it, connections and disconnections, the set-up's
// failures, advertising that keeps being refused, and what the command leaves to the processor's
// other users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <ble_ibeacon/ble_ibeacon.h>
#include <sim_ble.h>
#include <sim_nwp.h>
#include <tovi/core/kernel.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "ble_ibeacon_i.h"
#include "ble_app_fixture.h"
#include "nested_shell.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Bytes = std::vector<uint8_t>;

// Handed to notification_line by line() below, so each expected notification carries the same
// prompt word as the beacon's own shell.
const char kPrompt[] = "ibeacon";
// Doubles as a marker: a BeaconShell that waits for this text expects the whole set-up to succeed,
// and one that waits for another text stops there.
const char kReady[] = "Set Scan Response Data Success";

// A plain function pointer to the fixture's runner, which executes each test body inside the
// simulated firmware.
constexpr auto in_firmware = in_ble_firmware;

// A notification line as the nested shell prints it.
std::string line(const std::string& text) {
    return notification_line(kPrompt, text);
}

// Runs the command in a nested shell and gathers what the set-up prints, so that a test starts
// from a known point: advertising runs, or the awaited failure line has been shown.
struct BeaconShell : NestedShell {
    // Waits for `until`, then for the second "Start advertising ..." (advertising runs) when the
    // set-up is expected to get that far.
    explicit BeaconShell(const char* until = kReady)
        : NestedShell([](PipeSide* pipe) { ble_ibeacon_command(pipe, nullptr, nullptr); }) {
        start = read_until(until);
        const std::string advertising = line("Start advertising ...");
        // The text is compared by content, so only a wait for kReady goes on to advertising. The
        // search starts at the ready line, because an earlier "Start advertising ..." must not
        // count. If the line has already arrived there is no second wait, which could otherwise
        // miss it.
        if (std::string(until) == kReady &&
            start.find(advertising, start.find(kReady)) == std::string::npos) {
            start += read_until(advertising);
        }
        // Takes what has been printed since, so that a later read_until in the test is less likely
        // to be satisfied by set-up output.
        start += read();
    }
    // The set-up's output from the banner on. Tests search it after the constructor returns; later
    // output comes from read_until or read_for.
    std::string start;
};

TEST(BleIbeacon, TheBeaconAsAScannerDecodesIt) {
    in_firmware([] {
        BeaconShell sh;
        EXPECT_THAT(sh.start,
                    HasSubstr("\r\n+-------------------------------+\r\n| Welcome to BLE iBeacon shell! "
                              "|\r\n+-------------------------------+\r\n\r\nThis application emulates an "
                              "iBeacon beacon named \"iBeaconKVX\" with the ability to connect to it\r\n"));
        EXPECT_THAT(sh.start, HasSubstr(line("Wi-Fi coex mode initialization is successful")));
        EXPECT_THAT(sh.start, HasSubstr(line("Local name set to: iBeaconKVX")));
        EXPECT_THAT(sh.start, HasSubstr(line("Set Advertise Data Success")));
        EXPECT_TRUE(sim_ble_advertising());

        // 30 bytes are two fields, each with a length byte and a type byte in front: 3 for the
        // flags and 2 + 25 for the manufacturer data.
        const Bytes adv = sim_ble_advertise_data();
        ASSERT_EQ(adv.size(), 30u);
        EXPECT_EQ(sim_ble_ad_field(adv, 0x01), Bytes{0x02});
        const Bytes maker = sim_ble_ad_field(adv, 0xFF);
        ASSERT_EQ(maker.size(), 25u);
        // The identifier is sent low byte first, hence the shift of the second byte.
        EXPECT_EQ(maker[0] | maker[1] << 8, 0xFFFF) << "the build's company identifier";
        EXPECT_EQ(maker[2], 0x02);  // beacon type
        // 0x15 is 21: 16 bytes of UUID, 2 of major, 2 of minor and 1 of power. With the 4 bytes in
        // front of them that gives the 25 checked above.
        EXPECT_EQ(maker[3], 0x15);  // 21 bytes follow
        const Bytes uuid(maker.begin() + 4, maker.begin() + 20);
        EXPECT_EQ(uuid, (Bytes{0xFB, 0x0B, 0x57, 0xA2, 0x82, 0x28, 0x44, 0xCD, 0x91, 0x3A, 0x94, 0xA1, 0x22,
                               0xBA, 0x12, 0x06}));
        // Major and minor are compared as bytes in the order they are sent, so a swap of the two
        // bytes would fail here.
        EXPECT_EQ(Bytes(maker.begin() + 20, maker.begin() + 22), (Bytes{0x11, 0x22}));  // major
        EXPECT_EQ(Bytes(maker.begin() + 22, maker.begin() + 24), (Bytes{0x33, 0x44}));  // minor
        EXPECT_EQ(maker[24], 0x33);                                                     // measured power

        const Bytes rsp = sim_ble_scan_response_data();
        ASSERT_EQ(rsp.size(), 31u);
        EXPECT_EQ(sim_ble_ad_field(rsp, 0x01), Bytes{0x06});
        const Bytes name = sim_ble_ad_field(rsp, 0x09);
        EXPECT_EQ(std::string(name.begin(), name.end()), "iBeaconKVX");
        // The flags take 3 bytes and the name 2 + 10, so the fields end at offset 15. The other 16
        // bytes up to 31 have to be zero.
        EXPECT_EQ(Bytes(rsp.begin() + 15, rsp.end()), Bytes(16, 0));
        EXPECT_EQ(sim_ble_local_name(), "iBeaconKVX");

        // Read while the processor is still up, before finish() lets the command give its hold
        // back.
        const sl_wifi_device_configuration_t* b = sim_nwp_boot_configuration();
        EXPECT_EQ(b->boot_option, 0x31);
        EXPECT_EQ(b->region_code, (uint32_t)SL_WIFI_REGION_US);
        EXPECT_EQ(b->boot_config.coex_mode, 13u);
        EXPECT_EQ(b->boot_config.feature_bit_map, 0xB0u);
        EXPECT_EQ(b->boot_config.ext_custom_feature_bit_map, 0xA0480000u);
        EXPECT_EQ(b->boot_config.ble_feature_bit_map, 0xC81E1A50u);
        EXPECT_EQ(b->boot_config.ble_ext_feature_bit_map, 0x802u);
        EXPECT_EQ(b->boot_config.config_feature_bit_map, 0x04000001u);
        sh.finish();
        // The beacon was the only holder, so leaving it must both clear the hold and take the
        // processor down.
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
    });
}

TEST(BleIbeacon, ConnectionsShowTheCentralAndAdvertisingComesBack) {
    in_firmware([] {
        BeaconShell sh;
        SimBlePeer peer;
        peer.rssi = -60;
        ASSERT_TRUE(sim_ble_central_connect(peer));
        EXPECT_THAT(sh.read_until("RSSI : -60"),
                    HasSubstr(line("Connected to address : 66:55:44:33:22:11 RSSI : -60")));
        // A connection ends the advertising. It runs again after the disconnection only because
        // the beacon starts it anew, which the next read waits for.
        EXPECT_FALSE(sim_ble_advertising());
        ASSERT_TRUE(sim_ble_central_disconnect());
        const std::string out = sh.read_until(line("Start advertising ..."));
        EXPECT_THAT(out, HasSubstr(line("Disconnected")));
        EXPECT_TRUE(sim_ble_advertising());

        // The enhanced event and a central's own signal strength.
        peer.enhanced = true;
        // Signal strength and address both differ from the first connection, so its line cannot
        // satisfy the checks below.
        peer.rssi = -71;
        // The address is shown from the last byte to the first, so changing addr[0] turns the
        // final pair from 11 into 01.
        peer.addr[0] = 0x01;
        ASSERT_TRUE(sim_ble_central_connect(peer));
        EXPECT_THAT(sh.read_until("RSSI : -71"),
                    HasSubstr("Connected to address : 66:55:44:33:22:01 RSSI : -71"));
        sh.finish();
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(BleIbeacon, AFailedAdvertisingDataIsShownAndTheBeaconGoesOn) {
    in_firmware([] {
        // Armed before the shell exists, because the set-up starts with the BeaconShell
        // constructor. The code is printed in lower case without a prefix.
        sim_ble_fail_next("rsi_ble_set_advertise_data", 0x4E12);
        BeaconShell sh;
        EXPECT_THAT(sh.start, HasSubstr(line("Set Advertise Data Failed, error code : 4e12")));
        EXPECT_THAT(sh.start, Not(HasSubstr("Set Advertise Data Success")));
        EXPECT_TRUE(sim_ble_advertising());
        sh.finish();
    });
}

// Each step that the beacon cannot do without: its line, the worker ends and gives its hold back,
// and leaving the shell returns.
TEST(BleIbeacon, AFailedSetUpStepEndsTheWorkerWithTheProcessorDown) {
    struct Case {
        const char* function;
        bool core;  // a call of the processor's core, not of its BLE part
        const char* line;
    };
    // The expected lines are complete, because the steps differ in how they print the same status:
    // 0x21 in the first and a bare 21 in the others.
    const Case cases[] = {
        {"sl_net_init", true, "Wi-Fi Initialization Failed, Error Code : 0x21"},
        {"rsi_bt_get_local_device_address", true, "Get local device address failed = 21"},
        {"rsi_bt_set_local_name", false, "Failed to set local name, error code : 21"},
        {"rsi_bt_get_local_name", false, "Failed to get local name, error code : 21"},
        {"rsi_ble_set_scan_response_data", false, "Set Scan Response Data Failed, error code : 21"},
        {"rsi_ble_start_advertising", false, "Failed to start advertising, error code : 21"},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            // The two kinds of call are failed through different simulators. The core injection is
            // limited to one call, so the next case starts without it.
            if (c.core) {
                sim_nwp_inject_status(c.function, 0x21, 1);
            } else {
                sim_ble_fail_next(c.function, 0x21);
            }
            BeaconShell sh(c.line);
            // The worker ends by itself: nothing is held once it has.
            for (int i = 0; i < 100 && tovi_hal_nwp_get_holders_count() != 0; i++) tovi_delay_ms(10);
            // Checked before finish(), so it is the worker that gave the hold back and not the
            // leaving of the shell. The wait above ends after 100 pauses of 10 ms, so a hold that
            // stays shows as a failure and not as a hang.
            EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u) << c.function;
            EXPECT_FALSE(sim_nwp_is_booted()) << c.function;
            EXPECT_THAT(sh.start, HasSubstr(line(c.line))) << c.function;
            EXPECT_THAT(sh.start, Not(HasSubstr("RSSI"))) << c.function;
            sh.finish();
            EXPECT_FALSE(sim_ble_advertising()) << c.function;
        }
    });
}

// The refusals never end, so neither does the output: it is read for a while, never until quiet.
TEST(BleIbeacon, EndlessAdvertisingRefusalsArePacedAndLeavingReturns) {
    in_firmware([] {
        BeaconShell sh;
        ASSERT_TRUE(sim_ble_central_connect());
        sh.read_until("RSSI : -50");
        // Armed only after the set-up and the connection, so the first refusal meets the restart
        // after the disconnection. The number is far beyond what the few seconds of this test can
        // use up.
        sim_ble_fail_next("rsi_ble_start_advertising", 0x4E0C, 1000000);
        // The set-up has already made calls of its own; only the difference from this count
        // belongs to the refused restart.
        const size_t before = sim_ble_count_calls("rsi_ble_start_advertising");
        ASSERT_TRUE(sim_ble_central_disconnect());
        sh.read_until(line("Disconnected"));
        tovi_delay_ms(1000);
        const size_t tries = sim_ble_count_calls("rsi_ble_start_advertising") - before;
        // One try, then one per pause of 100 ms.
        EXPECT_GE(tries, 9u);
        EXPECT_LE(tries, 11u);
        // At one try per 100 ms, 500 ms bring about five lines. There is no upper bound, since
        // lines from the delay above may be read here too.
        EXPECT_GE(count(sh.read_for(500), "Failed to start advertising, error code : 4e0c"), 5u);
        // The worker is still in its retry loop at this point, so the time measured includes
        // ending that loop.
        const uint32_t left_at = tovi_get_tick();
        sh.finish();
        EXPECT_LE(tovi_get_tick() - left_at, 1000u);
        EXPECT_FALSE(sim_nwp_is_booted());
        // Nearly all of the refusals are still unused here, so the simulated BLE part is reset
        // before the body ends.
        sim_ble_reset();
    });
}

TEST(BleIbeacon, LeavingBeforeTheSetUpEndsStillTakesTheProcessorDown) {
    in_firmware([] {
        // A plain NestedShell, because the BeaconShell constructor would wait for the very set-up
        // that has to be interrupted.
        NestedShell sh([](PipeSide* pipe) { ble_ibeacon_command(pipe, nullptr, nullptr); });
        sh.type("exit\r");
        sh.finish(false);
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
        // The global pointer to the running beacon has to be null again once the command has
        // returned.
        EXPECT_EQ(ble_ibeacon_app_instance, nullptr);
    });
}

TEST(BleIbeacon, AProcessorHeldByTheBleServiceIsLeftToIt) {
    in_firmware([] {
        // The first hold returns 0 and boots the processor. The beacon's own attempt below then
        // meets 0x12 and must not count as a holder afterwards.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0u);
        {
            BeaconShell sh("0x12");
            EXPECT_THAT(sh.start, HasSubstr(line("Wi-Fi Initialization Failed, Error Code : 0x12")));
            sh.finish();
        }
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 1u);
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp));
        // The service is the last holder, so only its release takes the processor down.
        tovi_hal_nwp_release(ToviHalNwpUserBle);
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

// A user that takes the processor while the beacon runs keeps it after the beacon has gone, without
// the beacon's advertising.
TEST(BleIbeacon, LeavingStopsAdvertisingForAnotherHolder) {
    in_firmware([] {
        BeaconShell sh;
        // 0x12 means the processor was already up, yet the hold is taken: the processor outlives
        // the beacon below.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0x12u);
        ASSERT_TRUE(sim_ble_advertising());
        sh.finish();
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_FALSE(sim_ble_advertising());
        // The processor stays up for the other holder, so its shutdown cannot end the advertising;
        // the beacon has to stop it with exactly one call.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_stop_advertising"), 1u);
        tovi_hal_nwp_release(ToviHalNwpUserBle);
    });
}

}  // namespace
