// "ble_per_test" through its nested shell in virtual time, against the simulated processor's PER
// engine: the start's seven steps and their failures, the parameter blocks, the settings with their
// bounds and usage texts, the status thread's statistics, "stop" while a statistics notification is
// due, and what the command leaves to the processor's other users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <ble_per_test/ble_per_test.h>
#include <sim_ble.h>
#include <sim_nwp.h>
#include <sim_nwp_region.h>
#include <tovi/core/kernel.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "ble_per_test_i.h"
#include "ble_radio_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Stands in front of each notification, in colour. Expected text with this tag comes from the
// notifications, while the sub-commands' own output is compared without it.
const std::string kTag = "\x1b[96m[ble_per]\x1b[0m ";
// The accepted values have a gap: 11 to 126 lie within the bounds 1 to 127 but are refused with
// this text alone, while 0 and 128 also get the bounds message.
const std::string kPowerUsage =
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by "
    "Country region";
const std::string kModeUsage = "Usage: mode <0..3>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous 2: Cw";
const std::string kLengthUsage = "Usage: payload_len <1..255>\r\n  Payload length";
const std::string kHoppingUsage =
    "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping";

// Builds the block that "tx" prints. The defaults are the settings of a freshly started command,
// so tx_block() alone is the expected text before any setting is changed. phy is the code sent to
// the radio and not the argument of phy_rate, and channel fills both the receive and the transmit
// line.
std::string tx_block(int pkt_len = 32, int phy = 2, int channel = 10, int payload = 0, int power = 127,
                     int mode = 0, int hop = 0) {
    return "BLE PER test Tx started\r\ncmd id: 0x13\r\nenable: 1\r\naccess_addr: 0x71764129\r\npkt_len: " +
           std::to_string(pkt_len) + "\r\nphy_rate: " + std::to_string(phy) +
           "\r\nrx_chnl_num: " + std::to_string(channel) + "\r\ntx_chnl_num: " + std::to_string(channel) +
           "\r\nscrambler_seed: 0\r\npayload_type: " + std::to_string(payload) +
           "\r\nle_chnl_type: 1\r\ntx_power: " + std::to_string(power) +
           "\r\ntransmit_mode: " + std::to_string(mode) + "\r\nfreq_hop_en: " + std::to_string(hop) +
           "\r\nant_sel: 2\r\ninter_pkt_gap: 0\r\npll_mode: 0\r\nrf_type: 1\r\nrf_chain: 2\r\n";
}

// Only the PHY code and the channel vary between the blocks expected here. Length, payload type,
// power and mode do not appear, and hopping stays 0 even when it was set for the transmitter.
std::string rx_block(int phy = 2, int channel = 10) {
    return "BLE PER test Rx started\r\ncmd id: 0x14\r\nenable: 1\r\naccess_addr: 0x71764129\r\n"
           "ext_data_len_indication: 1\r\nphy_rate: " +
           std::to_string(phy) + "\r\nrx_chnl_num: " + std::to_string(channel) +
           "\r\ntx_chnl_num: " + std::to_string(channel) +
           "\r\nscrambler_seed: 0\r\nle_chnl_type: 1\r\nloop_back_mode: 0\r\nfreq_hop_en: 0\r\nant_sel: "
           "2\r\nduty_cycling_en: 0\r\npll_mode: 0\r\nrf_type: 1\r\nrf_chain: 2\r\n";
}

// Waits by default for the notification of the last of the seven start steps. The failure tests
// pass the line that closes a failed start.
struct PerShell : BleRadioShell {
    explicit PerShell(const std::string& until = "start_app: 1")
        : BleRadioShell([](PipeSide* pipe) { ble_per_test_command(pipe, nullptr, nullptr); }, until) {}
};

TEST(BlePerTest, BannerTheSevenStartStepsAndTheBootConfiguration) {
    in_firmware([] {
        PerShell sh;
        EXPECT_THAT(sh.start,
                    HasSubstr("\r\n+---------------------------+\r\n| Welcome to BLE PER shell! "
                              "|\r\n+---------------------------+\r\n\r\nTests the BLE PER peripheral "
                              "role.\r\nhttps://"));
        const char* steps[] = {"Wireless Initialization Success",
                               "Set Region Success",
                               "Disable WLAN radio success",
                               "Firmware version is: be.2.12.1.3.0.19",
                               "Local device address : 00:23:a7:5c:10:02",
                               "Local name set to: BLE_PERIPHERAL",
                               "start_app: 1"};
        // Each search begins where the step before was found, so the steps have to appear in this
        // order and not merely be present.
        size_t at = 0;
        for (const char* step : steps) {
            const size_t found = sh.start.find(kTag + step, at);
            ASSERT_NE(found, std::string::npos) << step;
            at = found;
        }
        // The kit's own print of the version, on the command's thread.
        EXPECT_THAT(sh.start, HasSubstr("\r\nFirmware version is: be.2.12.1.3.0.19\r\n"));
        EXPECT_EQ(sim_ble_local_name(), "BLE_PERIPHERAL");
        // The region as the simulated processor recorded it during the start, read before finish()
        // takes the processor down.
        const SimNwpRegion region = sim_nwp_region();
        EXPECT_TRUE(region.set);
        EXPECT_EQ(region.operation_mode, 0u);
        EXPECT_EQ(region.band, 0u);
        EXPECT_EQ(region.region, 1u);
        EXPECT_TRUE(sim_nwp_wlan_radio_disabled());
        expect_ble_radio_boot(13, 0x80000000u);
        sh.finish();
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
    });
}

TEST(BlePerTest, EachStartStepFailingEndsTheStart) {
    struct Case {
        const char* function;
        const char* line;
        // Null for the first step, which has nothing before it.
        const char* last_success;  // the step before, shown
    };
    // The last two cases name the same earlier line, because setting the name prints nothing by
    // itself: "Local name set to" appears only once the name has been read back.
    const Case cases[] = {
        {"sl_wifi_init", "Wireless initialization failed, error code: 0x00000021", nullptr},
        {"sl_si91x_set_device_region", "Failed to set region, error code: 0x00000021",
         "Wireless Initialization Success"},
        {"sl_si91x_disable_radio", "Failed to disable WLAN radio, error code: 0x00000021",
         "Set Region Success"},
        {"sl_wifi_get_firmware_version", "Failed to fetch firmware version, error code: 0x00000021",
         "Disable WLAN radio success"},
        {"rsi_bt_get_local_device_address", "Failed to get local device address, error code: 0x00000021",
         "Firmware version is: "},
        {"rsi_bt_set_local_name", "Failed to set local name, error code: 0x00000021",
         "Local device address : "},
        {"rsi_bt_get_local_name", "Failed to get local name, error code: 0x00000021",
         "Local device address : "},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            // Limited to one call, so that only this round's start fails and the next case begins
            // with a working step.
            sim_nwp_inject_status(c.function, 0x21, 1);
            PerShell sh("Failed to start BLE PER test");
            const size_t failed = sh.start.find(kTag + c.line + "\x1b[0m");
            ASSERT_NE(failed, std::string::npos) << c.function;
            // The distance between the two tags must be exactly the tag, the line and 14 bytes of
            // line ending. For the first case that is 19 + 54 + 14 = 87, and a prompt printed in
            // between would make it larger.
            EXPECT_EQ(sh.start.find(kTag + "Failed to start BLE PER test", failed) - failed,
                      kTag.size() + strlen(c.line) + strlen("\x1b[0m\x1b[0K\r\n\x1b[1G"))
                << "the start's line follows at once (no prompt is shown before the start is over)";
            if (c.last_success) EXPECT_THAT(sh.start, HasSubstr(kTag + c.last_success)) << c.function;
            EXPECT_THAT(sh.start, Not(HasSubstr("start_app: 1"))) << c.function;
            // The shell itself goes on after a failed start, but without the test's sub-commands,
            // so "tx" is an unknown command and not an invalid state.
            EXPECT_THAT(sh.run("tx"), HasSubstr("could not find command `tx`")) << c.function;
            sh.finish();
            EXPECT_FALSE(sim_nwp_is_booted()) << c.function;
            EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u) << c.function;
        }
    });
}

TEST(BlePerTest, SettingsTheirBoundsAndTheParameterBlocks) {
    struct Case {
        const char* line;
        // Compared with the whole output of the sub-command, so a missing line break or an extra
        // message fails as well.
        std::string out;
    };
    // One session in which the accepted values add up: power 127, then 1, then 10, and so on. A
    // refused value must leave the earlier one in place, which the "tx" block afterwards shows.
    const Case cases[] = {
        {"tx_power 11", kPowerUsage},
        {"tx_power 126", kPowerUsage},
        {"tx_power 0", bounds(1, 127) + kPowerUsage},
        {"tx_power 128", bounds(1, 127) + kPowerUsage},
        {"tx_power 127", "Tx power set to 127"},
        {"tx_power 1", "Tx power set to 1"},
        {"tx_power 10", "Tx power set to 10"},
        // The bounds are 0 and 2, whatever the usage text says.
        {"mode 3", bounds(0, 2) + kModeUsage},
        {"mode", kRed + "expected numeric argument\r\n" + kEnd + kModeUsage},
        {"channel 40", bounds(0, 39) + kChannelUsage},
        {"channel 39", "BLE channel set to 39"},
        {"payload_len 0", bounds(1, 255) + kLengthUsage},
        {"payload_len 255", "Payload length set to 255"},
        {"payload_type 8", bounds(0, 7) + kTypeUsage},
        {"payload_type 5", "Payload type set to 5"},
        {"hopping 3", bounds(0, 2) + kHoppingUsage},
        {"hopping 2", "Hopping set to 2\r\n"},
        {"phy_rate 4", bounds(0, 3) + kPhyUsage},
        {"phy_rate 2", "PHY rate set to 2"},
    };
    in_firmware([&] {
        PerShell sh;
        for (const Case& c : cases) EXPECT_EQ(sh.out(c.line), c.out) << c.line;
        // The sum of the cases above: length 255, channel 39, payload type 5, power 10, hopping 2.
        // PHY argument 2 has become code 4, and the mode is still 0 because both "mode" lines were
        // refused.
        EXPECT_EQ(sh.out("tx"), tx_block(255, 4, 39, 5, 10, 0, 2));
        const rsi_ble_per_transmit_t sent = sim_ble_per_transmit_record();
        // The length is a two-byte field with the low byte first: 255 + 0 * 256.
        EXPECT_EQ(sent.pkt_len[0], 255);
        EXPECT_EQ(sent.pkt_len[1], 0);
        EXPECT_EQ(sent.phy_rate, 4);
        EXPECT_EQ(sent.tx_power, 10);
        EXPECT_EQ(sh.out("stop"), "BLE PER test Tx stopped\r\n");
        EXPECT_EQ(sh.out("rx"), rx_block(4, 39));
        EXPECT_EQ(sim_ble_per_receive_record().phy_rate, 4);
        EXPECT_EQ(sh.out("stop"), "BLE PER test Rx stopped\r\n");
        // Each PHY argument's code in both records.
        const int codes[] = {1, 2, 4, 8};
        // Argument i stands for the code with bit i set: 0, 1, 2 and 3 give 1, 2, 4 and 8. The
        // channel is still 39 from the cases above.
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(sh.out("phy_rate " + std::to_string(i)), "PHY rate set to " + std::to_string(i));
            EXPECT_EQ(sh.out("rx"), rx_block(codes[i], 39));
            // Settings are refused while a test runs, so without this the next phy_rate would
            // fail.
            sh.out("stop");
        }
        sh.finish();
    });
}

TEST(BlePerTest, TxWithTheDefaultsShowsTheBlockAndBurstStatistics) {
    in_firmware([] {
        // With a reading every 500 ms this rate gives 50 more packets each time: 0, 50, 100.
        sim_ble_per_set_tx_rate(100);
        PerShell sh;
        EXPECT_EQ(sh.out("tx"), tx_block());
        EXPECT_EQ(sim_ble_per_mode(), SimBlePerMode::Tx);
        // The colour reset after the number keeps a longer number, such as 1000, from matching.
        // The wait collects the first three readings for the checks below.
        const std::string stats = sh.until("tx_dones: 100\x1b[0m", 5000);
        EXPECT_THAT(stats, HasSubstr(kTag + "Tx Stats\x1b[0m\x1b[0K\r\n" + kTag + "tx_dones: 0\x1b[0m"));
        EXPECT_THAT(stats, HasSubstr(kTag + "tx_dones: 50\x1b[0m"));
        EXPECT_THAT(stats, HasSubstr(kTag + "tx_dones: 100\x1b[0m"));
        // Settings and a second test wait for "stop".
        EXPECT_EQ(sh.out("channel 5"), invalid_state(1) + kChannelUsage);
        EXPECT_EQ(sh.out("rx"), kRed + "Invalid state\r\n" + kEnd);
        EXPECT_EQ(sh.out("stop"), "BLE PER test Tx stopped\r\n");
        EXPECT_EQ(sim_ble_per_mode(), SimBlePerMode::None);
        // Taken after "stop". 1500 ms would hold about three more readings, so an unchanged count
        // shows that the thread is gone and not just silent.
        const uint32_t reads = sim_ble_per_stats_reads();
        EXPECT_THAT(sh.during(1500), Not(HasSubstr("Stats")));
        EXPECT_EQ(sim_ble_per_stats_reads(), reads) << "the status thread has ended";
        // In Idle, "stop" answers in plain text, unlike the red message that "rx" gives during a
        // test.
        EXPECT_EQ(sh.out("stop"), "Invalid state\r\n");
        sh.finish();
    });
}

TEST(BlePerTest, OutsideBurstNoStatusThreadRuns) {
    in_firmware([] {
        PerShell sh;
        // Continuous and Cw, the two modes other than Burst. Both have to start and stop normally
        // with no reading of the counters at all.
        for (int mode : {1, 2}) {
            EXPECT_EQ(sh.out("mode " + std::to_string(mode)), "Transmit mode set to " + std::to_string(mode));
            EXPECT_EQ(sh.out("tx"), tx_block(32, 2, 10, 0, 127, mode));
            EXPECT_EQ(sim_ble_per_transmit_record().transmit_mode, mode);
            // Longer than two intervals of 500 ms, so a status thread running by mistake would
            // have shown itself.
            EXPECT_THAT(sh.during(1200), Not(HasSubstr("Stats")));
            EXPECT_EQ(sim_ble_per_stats_reads(), 0u);
            EXPECT_EQ(sh.out("stop"), "BLE PER test Tx stopped\r\n");
        }
        sh.finish();
    });
}

TEST(BlePerTest, RxShowsTheRadiosStatisticsEvery500Ms) {
    in_firmware([] {
        // Two readings of the receiver with different values in each field, one with a negative
        // and one with a positive signal strength.
        SimBlePerRxStep a, b;
        a.crc_pass = 95;
        a.crc_fail = 5;
        a.rssi = -67;
        b.crc_pass = 1000;
        b.crc_fail = 0;
        b.rssi = 3;
        sim_ble_per_set_script({a, b});
        PerShell sh;
        EXPECT_EQ(sh.out("rx"), rx_block());
        // The script serves a first and b second, so waiting for b's signal strength leaves both
        // blocks in the text. The colour reset rules out a value that merely begins with 3.
        std::string text = sh.until("rssi: 3\x1b[0m", 5000);
        EXPECT_THAT(
            text, HasSubstr(kTag + "Rx Stats\x1b[0m\x1b[0K\r\n" + kTag + "crc_fail_cnt: 5\x1b[0m\x1b[0K\r\n" +
                            kTag + "crc_pass_cnt: 95\x1b[0m\x1b[0K\r\n" + kTag + "rssi: -67\x1b[0m"));
        EXPECT_THAT(text, HasSubstr(kTag + "crc_pass_cnt: 1000\x1b[0m"));
        // One read and one notification every 500 ms.
        const uint32_t reads = sim_ble_per_stats_reads();
        text = sh.during(2000);
        // Readings and blocks are counted over the same 2000 ms, so a reading without its
        // notification, or a block printed twice, makes the numbers differ.
        EXPECT_EQ(count(text, "Rx Stats"), sim_ble_per_stats_reads() - reads) << text;
        std::vector<uint64_t> at;
        // The times come from the processor's call log, in nanoseconds, and not from the printed
        // text, which the shell may show later than the reading was made.
        for (uint32_t i = 0; i < sim_nwp_call_log_size(); i++) {
            if (std::string(sim_nwp_call_log_at(i)) == "rsi_bt_per_stats")
                at.push_back(sim_nwp_call_time_ns_at(i) / 1000000);
        }
        // Guards the loop below, which would pass without checking anything if the log held fewer
        // than two readings.
        ASSERT_GE(at.size(), 5u);
        for (size_t i = 1; i < at.size(); i++) {
            // The interval may not be shorter than 500 ms; the 10 ms on top leave room for the
            // reading itself.
            EXPECT_GE(at[i] - at[i - 1], 500u) << i;
            EXPECT_LE(at[i] - at[i - 1], 510u) << i;
        }
        EXPECT_EQ(sh.out("stop"), "BLE PER test Rx stopped\r\n");
        sh.finish();
    });
}

TEST(BlePerTest, AFailedStatisticsReadIsShownAsAFailure) {
    in_firmware([] {
        PerShell sh;
        // Armed before "rx", so that the status thread's first two readings fail and the third is
        // the first to bring counters.
        sim_ble_fail_next("rsi_bt_per_stats", 0x4E0C, 2);
        sh.out("rx");
        const std::string text = sh.until("crc_pass_cnt: 950", 5000);
        EXPECT_EQ(count(text, kTag + "Failed to read PER stats, error code: 0x00004E0C\x1b[0m"), 2u) << text;
        // The failures come first, and the thread goes on after them: a failed reading must not
        // end it.
        EXPECT_LT(text.find("Failed to read PER stats"), text.find("Rx Stats"));
        EXPECT_EQ(count(text, "Rx Stats"), 1u) << "no counters of a failed read";
        sh.out("stop");
        sh.finish();
    });
}

TEST(BlePerTest, RefusalsOfTheRadio) {
    in_firmware([] {
        PerShell sh;
        // The PER functions both start and stop a test, so the failure is armed right before the
        // sub-command it is meant for.
        sim_ble_fail_next("rsi_ble_per_transmit", 0x4E0C);
        EXPECT_EQ(sh.out("tx"), kRed + "Failed to start BLE PER TX test, error code: 0x00004E0C" + kEnd);
        sim_ble_fail_next("rsi_ble_per_receive", 0x4E12);
        EXPECT_EQ(sh.out("rx"), kRed + "Failed to start BLE PER RX test, error code: 0x00004E12\r\n" + kEnd);
        // Both leave the state Idle.
        EXPECT_EQ(sh.out("channel 3"), "BLE channel set to 3");
        // A refused start must not leave a status thread behind.
        EXPECT_EQ(sim_ble_per_stats_reads(), 0u);
        sh.out("tx");
        // Armed after the start has gone through, so it meets the call made by "stop".
        sim_ble_fail_next("rsi_ble_per_transmit", 0x4E0C);
        EXPECT_EQ(sh.out("stop"), kRed + "Failed to stop BLE PER TX test, error code: 0x00004E0C\r\n" + kEnd);
        EXPECT_EQ(sh.out("stop"), "Invalid state\r\n");
        // A refused stop returns to Idle all the same; the radio, which refused it, goes on.
        EXPECT_EQ(sim_ble_per_mode(), SimBlePerMode::Tx);
        // No failure is armed here. The refusal comes from the simulated radio itself, whose
        // transmitter is still running although the command's state is Idle.
        EXPECT_EQ(sh.out("rx"), kRed + "Failed to start BLE PER RX test, error code: 0x00004E0C\r\n" + kEnd);
        sh.finish();
    });
}

TEST(BlePerTest, StopAsAStatisticsNotificationFallsDueNeverHangs) {
    in_firmware([] {
        // A read takes 300 ms: "stop" typed at any moment of it finds the status thread about to
        // notify, which the shell cannot print while "stop" runs.
        sim_ble_set_call_duration("rsi_bt_per_stats", 300);
        PerShell sh;
        // Forty rounds, with "tx" in the even ones and "rx" in the odd ones, so both kinds of test
        // are stopped at many different moments.
        for (int i = 0; i < 40; i++) {
            ASSERT_EQ(sh.out(i % 2 ? "rx" : "tx").find("BLE PER test"), 0u) << i;
            // The first notification gives each round the same starting point, from which the
            // delay below is measured.
            sh.until("Stats", 5000);
            // Moves the "stop" 23 ms further in each round and stays below 800, which is the 300
            // ms reading plus the 500 ms interval. Round 34 waits 782 ms and round 35 starts over
            // at 5 ms.
            tovi_delay_ms((uint32_t)(i * 23) % 800);
            // Bounded here, so that a hang shows as a missing line.
            sh.type("stop\r");
            const std::string out = sh.NestedShell::read_until("stopped\r\n", 5000);
            ASSERT_THAT(out, HasSubstr("stopped\r\n")) << i;
            // The prompt has to be consumed too, or it would stand in front of the next round's
            // output, which must begin with "BLE PER test".
            sh.NestedShell::read_until("\r\nble_per>: ", 5000);
            ASSERT_EQ(sim_ble_per_mode(), SimBlePerMode::None) << i;
        }
        sh.finish();
    });
}

TEST(BlePerTest, AProcessorHeldByTheBleServiceIsLeftToIt) {
    in_firmware([] {
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0u);
        {
            PerShell sh("Failed to start BLE PER test");
            // 0x12 is the answer to a hold on a processor that is already up. The command treats
            // it as a failed first step.
            EXPECT_THAT(sh.start, HasSubstr(kTag + "Wireless initialization failed, error code: 0x00000012"));
            EXPECT_THAT(sh.run("rx"), HasSubstr("could not find command `rx`"));
            sh.finish();
        }
        EXPECT_TRUE(sim_nwp_is_booted());
        // A deinit from here would take the processor away from the service that still holds it.
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_deinit"), 0u);
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 1u);
        tovi_hal_nwp_release(ToviHalNwpUserBle);
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(BlePerTest, LeavingDuringATestEndsItBeforeTheHoldGoes) {
    struct Case {
        const char* setup;
        const char* test;
        const char* call;
    };
    // Burst runs with the status thread and mode 1 without it, so leaving is tried both with a
    // thread to end and with none.
    const Case cases[] = {
        {"mode 0", "tx", "rsi_ble_per_transmit"},
        {"mode 1", "tx", "rsi_ble_per_transmit"},
        {"mode 0", "rx", "rsi_ble_per_receive"},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            // Makes the call counts below belong to this round alone.
            sim_ble_clear_calls();
            PerShell sh;
            sh.out(c.setup);
            EXPECT_THAT(sh.out(c.test), HasSubstr("started")) << c.setup << " " << c.test;
            // The second holder keeps the processor up after the command has gone. Without it the
            // shutdown would hide whether the test was really ended.
            EXPECT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0x12u);
            sh.finish();
            EXPECT_TRUE(sim_nwp_is_booted());
            EXPECT_EQ(sim_ble_per_mode(), SimBlePerMode::None) << c.setup << " " << c.test;
            // The same function starts and ends a test, so one start and one end make two calls,
            // though no "stop" was typed.
            ASSERT_EQ(sim_ble_count_calls(c.call), 2u) << c.setup << " " << c.test;
            // The end must also be the last BLE call on record, with its enable argument, the
            // second one, at 0.
            EXPECT_EQ(sim_ble_calls().back().name, c.call);
            EXPECT_EQ(sim_ble_calls().back().args.at(1), 0u) << "enable 0";
            tovi_hal_nwp_release(ToviHalNwpUserBle);
            EXPECT_FALSE(sim_nwp_is_booted());
        }
    });
}

}  // namespace
