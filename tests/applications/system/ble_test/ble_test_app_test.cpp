// "ble_test" through its nested shell in virtual time, against the simulated processor's direct test
// mode: the start and its boot configuration, the settings with their bounds and usage texts, the
// tests' lines and the radio's packet count, the start's failures, and what the command leaves to the
// processor's other users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <ble_test/ble_test.h>
#include <sim_ble.h>
#include <sim_nwp.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "ble_radio_fixture.h"
#include "ble_test_i.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The complete output of "tx", "rx" or "stop" in the wrong state. A refused setting prints
// invalid_state() and its usage text instead.
const std::string kInvalidState = kRed + "Invalid state" + kEnd;
// The upper bound is 251 for this command, and the cases below try both sides of it.
const std::string kLengthUsage = "Usage: payload_len <1..251>\r\n  Payload length";

// Waits by default for the address line, the last notification of a successful start. Failure
// tests pass the line they expect instead.
struct TestShell : BleRadioShell {
    explicit TestShell(const std::string& until = "Local device address ")
        : BleRadioShell([](PipeSide* pipe) { ble_test_command(pipe, nullptr, nullptr); }, until) {}
};

TEST(BleTest, BannerStartAndTheBootConfiguration) {
    in_firmware([] {
        TestShell sh;
        EXPECT_THAT(sh.start,
                    HasSubstr("\r\n+----------------------------+\r\n| Welcome to BLE Test shell! "
                              "|\r\n+----------------------------+\r\n\r\nTests the BLE GAP peripheral "
                              "role.\r\n"));
        // The notifications of this command carry the tag "[ble_per]", so the expected text uses
        // it as well.
        EXPECT_THAT(sh.start, HasSubstr("[ble_per]\x1b[0m Wi-Fi initialization is successful"));
        EXPECT_THAT(sh.start, HasSubstr("[ble_per]\x1b[0m Firmware version is: be.2.12.1.3.0.19"));
        // The address's bytes from the last to the first.
        EXPECT_THAT(sh.start, HasSubstr("[ble_per]\x1b[0m Local device address 00:23:a7:5c:10:02"));
        expect_ble_radio_boot(12, 0x80000004u);
        const sl_wifi_device_configuration_t* b = sim_nwp_boot_configuration();
        // Neither an address of its own nor a band is given at boot.
        EXPECT_EQ(b->mac_address, nullptr);
        EXPECT_EQ(b->band, 0u);
        sh.finish();
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
    });
}

TEST(BleTest, SettingsTestsAndTheirEdgeCases) {
    struct Case {
        const char* line;
        std::string out;  // exactly what the sub-command prints
    };
    // One session, where each line depends on those before it. The number in invalid_state is the
    // running test, 1 for Tx and 2 for Rx. "channel 5" is refused during Tx, so the later "rx"
    // still shows 2434 MHz. An accepted setting prints nothing. The frequency is 2402 + 2 *
    // channel, which gives 2480 for channel 39.
    const Case cases[] = {
        {"tx", "Tx test mode started. Channel:2434Mhz, Phy:1Mbps, Payload_len:32, Payload_type:PRBS9"},
        {"channel 5", invalid_state(1) + kChannelUsage},
        {"tx", kInvalidState},
        {"stop", "Tx mode stopped"},
        {"stop", kInvalidState},
        {"channel 40", bounds(0, 39) + kChannelUsage},
        {"channel", kRed + "expected numeric argument\r\n" + kEnd + kChannelUsage},
        {"phy_rate 0", ""},
        {"rx", "Rx test mode started. Channel:2434Mhz, Phy:1Mbps"},
        {"rx", kInvalidState},
        {"tx", kInvalidState},
        {"phy_rate 1", invalid_state(2) + kPhyUsage},
        {"payload_len 10", invalid_state(2) + kLengthUsage},
        {"payload_type 1", invalid_state(2) + kTypeUsage},
        {"stop", "Rx mode stopped, number of packets: 0"},
        {"phy_rate 4", bounds(0, 3) + kPhyUsage},
        {"payload_len 0", bounds(1, 251) + kLengthUsage},
        {"payload_len 252", bounds(1, 251) + kLengthUsage},
        {"payload_type 8", bounds(0, 7) + kTypeUsage},
        {"phy_rate 3", ""},
        {"channel 39", ""},
        {"payload_len 251", ""},
        {"payload_type 7", ""},
        {"tx",
         "Tx test mode started. Channel:2480Mhz, Phy:500Kbps, Payload_len:251, Payload_type:Alt Zero Alt "
         "One"},
    };
    in_firmware([&] {
        TestShell sh;
        for (const Case& c : cases) EXPECT_EQ(sh.out(c.line), c.out) << c.line;
        // The radio runs what the line said.
        const SimBleDtm dtm = sim_ble_dtm();
        // The last case left a transmitter running, so the radio's record can be compared with the
        // printed line. The PHY is numbered from 1 there: argument 3, shown as 500Kbps, is 4.
        EXPECT_EQ(dtm.mode, SimBleDtmMode::Tx);
        EXPECT_EQ(dtm.channel, 39);
        EXPECT_EQ(dtm.phy, 4);
        EXPECT_EQ(dtm.length, 251);
        EXPECT_EQ(dtm.payload_type, 7);
        EXPECT_EQ(sh.out("stop"), "Tx mode stopped");
        EXPECT_EQ(sim_ble_dtm().mode, SimBleDtmMode::None);

        // Every PHY by its argument; a number followed by letters is read up to them.
        const char* names[] = {"1Mbps", "2Mbps", "125Kbps", "500Kbps"};
        // Channel "12abc" counts as 12, which is 2402 + 24 = 2426 MHz in the line of "rx".
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(sh.out("phy_rate " + std::to_string(i)), "");
            EXPECT_EQ(sh.out("channel 12abc"), "");
            EXPECT_EQ(sh.out("rx"), std::string("Rx test mode started. Channel:2426Mhz, Phy:") + names[i]);
            EXPECT_EQ(sim_ble_dtm().phy, i + 1);
            EXPECT_EQ(sim_ble_dtm().modulation, 0);
            // Settings are refused while the receiver runs, so the next round needs the state back
            // in Idle.
            sh.out("stop");
        }
        sh.finish();
    });
}

TEST(BleTest, TheReceiverReportsTheRadiosPacketCount) {
    in_firmware([] {
        TestShell sh;
        // The 0 after 1234 shows that a count is not carried over from the test before, and 65535
        // is the largest value a 16-bit count can hold.
        for (uint16_t count : {1234, 0, 1, 65535}) {
            sim_ble_dtm_set_rx_packets(count);
            sh.out("rx");
            EXPECT_EQ(sh.out("stop"), "Rx mode stopped, number of packets: " + std::to_string(count));
        }
        // A transmitter counts nothing.
        sh.out("tx");
        // The comparison is exact, so a packet count after the text would fail, even with 65535
        // still set in the simulator.
        EXPECT_EQ(sh.out("stop"), "Tx mode stopped");
        sh.finish();
    });
}

TEST(BleTest, AFailedTestStartKeepsItsStateUntilStop) {
    struct Case {
        const char* line;
        const char* call;
        std::string failed;
        // The state number that a refused setting reports: 1 after "tx", 2 after "rx".
        int state;
    };
    const Case cases[] = {
        {"tx", "rsi_ble_tx_test_mode", kRed + "Failed to start Tx test mode" + kEnd, 1},
        {"rx", "rsi_ble_rx_test_mode", kRed + "Failed to start Rx test mode" + kEnd, 2},
    };
    in_firmware([&] {
        TestShell sh;
        for (const Case& c : cases) {
            sim_ble_fail_next(c.call, 0x4E0C);
            EXPECT_EQ(sh.out(c.line), c.failed) << c.line;
            // The radio runs nothing, but the command has already left Idle. The refusals that
            // follow therefore come from the command's own state and not from the radio.
            EXPECT_EQ(sim_ble_dtm().mode, SimBleDtmMode::None);
            EXPECT_EQ(sh.out("tx"), kInvalidState) << c.line;
            EXPECT_EQ(sh.out("rx"), kInvalidState) << c.line;
            EXPECT_EQ(sh.out("channel 3"), invalid_state(c.state) + kChannelUsage) << c.line;
            // No test runs: the radio refuses the end, and the state goes back to Idle all the same.
            EXPECT_EQ(sh.out("stop"), kRed + "Failed to stop test mode" + kEnd) << c.line;
            // The second "stop" shows that the first one led back to Idle, which the next case
            // needs in order to start.
            EXPECT_EQ(sh.out("stop"), kInvalidState) << c.line;
        }
        // A refused end of a running test returns to Idle too; the radio's test is its own affair.
        sh.out("rx");
        sim_ble_fail_next("rsi_ble_end_test_mode", 0x4E12);
        EXPECT_EQ(sh.out("stop"), kRed + "Failed to stop test mode" + kEnd);
        // Empty output means the setting was accepted, and that happens only in Idle.
        EXPECT_EQ(sh.out("channel 3"), "");
        sh.finish();
    });
}

TEST(BleTest, AFailedStartOffersOnlyTheBuiltIns) {
    struct Case {
        const char* function;
        const char* line;
        // Whether the start goes on after this failure. It does for the version alone, so that
        // case expects the address line and a working "tx".
        bool starts;
    };
    const Case cases[] = {
        {"sl_wifi_init", "Wi-Fi Initialization Failed, Error Code : 0x21", false},
        {"rsi_bt_get_local_device_address", "Get local device address failed = 21", false},
        // The version only notifies.
        {"sl_wifi_get_firmware_version", "Firmware version Failed, Error Code : 0x21", true},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            sim_nwp_inject_status(c.function, 0x21, 1);
            TestShell sh(c.line);
            EXPECT_THAT(sh.start, HasSubstr(std::string("[ble_per]\x1b[0m ") + c.line)) << c.function;
            if (c.starts) {
                EXPECT_THAT(sh.start, HasSubstr("Local device address 00:23:a7:5c:10:02"));
                EXPECT_THAT(sh.out("tx"), HasSubstr("Tx test mode started")) << c.function;
            } else {
                // The capital L matters: the failure line itself contains "local device address ",
                // and the match is case-sensitive.
                EXPECT_THAT(sh.start, Not(HasSubstr("Local device address ")));
                EXPECT_THAT(sh.run("tx"), HasSubstr("could not find command `tx`")) << c.function;
                // Down before the shell is left, so the failed start itself gave the hold back.
                EXPECT_FALSE(sim_nwp_is_booted()) << c.function;
            }
            sh.finish();
            EXPECT_FALSE(sim_nwp_is_booted()) << c.function;
            EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u) << c.function;
        }
    });
}

TEST(BleTest, AProcessorHeldByTheBleServiceIsLeftToIt) {
    in_firmware([] {
        // The service holds the processor first, so the command's start meets 0x12 and has to end
        // without touching it.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0u);
        {
            TestShell sh("Error Code : 0x12");
            EXPECT_THAT(sh.start,
                        HasSubstr("[ble_per]\x1b[0m Wi-Fi Initialization Failed, Error Code : 0x12"));
            EXPECT_THAT(sh.run("rx"), HasSubstr("could not find command `rx`"));
            sh.finish();
        }
        EXPECT_TRUE(sim_nwp_is_booted());
        // The processor belongs to the service, so the failed start may not shut it down on its
        // way out.
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_deinit"), 0u);
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 1u);
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserBle));
        tovi_hal_nwp_release(ToviHalNwpUserBle);
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(BleTest, LeavingDuringATestEndsItBeforeTheHoldGoes) {
    in_firmware([] {
        for (const char* test : {"tx", "rx"}) {
            // Each round counts its own calls; without this the second round would also see the
            // end of the first one's test.
            sim_ble_clear_calls();
            TestShell sh;
            EXPECT_THAT(sh.out(test), HasSubstr("test mode started")) << test;
            // Another user comes while the test runs and keeps the processor up after the command.
            EXPECT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0x12u);
            sh.finish();
            EXPECT_TRUE(sim_nwp_is_booted());
            // The processor is still up at this point, so the radio is idle because the command
            // ended the test and not because of a shutdown.
            EXPECT_EQ(sim_ble_dtm().mode, SimBleDtmMode::None) << test;
            // Exactly one end, although no "stop" was typed: leaving the shell makes the call
            // itself.
            EXPECT_EQ(sim_ble_count_calls("rsi_ble_end_test_mode"), 1u) << test;
            EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 1u);
            tovi_hal_nwp_release(ToviHalNwpUserBle);
            // The second round needs a processor that is down, or its own start would meet 0x12.
            EXPECT_FALSE(sim_nwp_is_booted());
        }
    });
}

}  // namespace
