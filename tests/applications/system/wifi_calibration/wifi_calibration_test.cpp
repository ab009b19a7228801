// "wifi_calibration" through its nested shell in virtual time, against the simulated processor's
// radio: the start's transmissions, the settings with their restart, the calibration writes and the
// read-back from the radio's memory, the DPD run's call sequence, and the mended failure paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sim_nwp.h>
#include <sim_nwp_radio.h>
#include <sim_nwp_wifi.h>
#include <tovi/core/kernel.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <wifi_calibration/wifi_calibration.h>

#include "nested_shell.h"
#include "radio_log.h"
#include "wifi_calibration_i.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the calibration command on a simulated processor and checks each typed line against the
// printed text, the processor's call log and the radio's state. A test body runs inside
// in_firmware, which resets all of these first, then opens a shell whose command runs on a second
// thread. To judge one line alone, a test takes the log's size before typing it and hands that
// index to tx_calls afterwards. The transmit settings live in the global tx_test_info, which
// outlasts a shell, so a second shell in the same test starts from what the first one left.
const char kPrompt[] = "wifi_calibration";

// The settings are put back along with the simulator because the command keeps them in a global.
// Without that, a channel or power set by one test would show up in the start calls another test
// expects.
void in_firmware(const std::function<void()>& body) {
    tovi_test::run_in_thread([&] {
        sim_nwp_reset();
        sim_nwp_radio_reset();
        sim_nwp_wifi_reset();
        tx_test_info = calibration_tx_test_info_initial;
        body();
    });
}

// Opening one types nothing: it waits for the text `until`, then reads on until the pipe is quiet.
// That second read also takes the first prompt. If the prompt stayed in the pipe, the first run()
// would stop at it and return before its own line had printed anything.
struct CalShell : NestedShell {
    // A start that is meant to fail needs another `until`, since waiting for a text that never
    // comes costs 20000 ms of simulated time before the read gives up.
    explicit CalShell(const char* until = "Transmit test started")
        : NestedShell([](PipeSide* pipe) { wifi_calibration_command(pipe, nullptr, nullptr); }) {
        start = read_until(until);
        start += read();
    }
    // Hides the two-argument run of the base, so tests need not repeat the prompt word at which
    // the reading ends.
    std::string run(const std::string& line) { return NestedShell::run(line, kPrompt); }
    std::string start;
};

// The transmit-test calls from log entry `from` on: "start MODE CHANNEL" or "stop", with times.
std::vector<std::string> tx_calls(size_t from = 0) {
    std::vector<std::string> out;
    // Read without a name filter, so that `from` counts entries of every kind. It therefore has to
    // come from radio_calls().size() with no names; the size of a filtered list would point to the
    // wrong entry.
    const auto calls = radio_calls();
    for (size_t i = from; i < calls.size(); i++) {
        const RadioCall& c = calls[i];
        if (c.name == "sl_si91x_transmit_test_start") {
            // Keeps the text from "mode=" on: "enable=1 power=12 rate=139 length=30 mode=1
            // channel=1" becomes "start mode=1 channel=1". Power and rate drop out, so tests that
            // care about them read the full arguments through radio_calls.
            out.push_back("start " + c.args.substr(c.args.find("mode=")));
        } else if (c.name == "sl_si91x_transmit_test_stop") {
            out.push_back("stop");
        } else if (c.name == "sl_si91x_dpd_calibration" || c.name == "sl_si91x_calibration_write") {
            out.push_back(c.name + " " + c.args);
        }
    }
    return out;
}

TEST(WifiCalibration, StartRunsContinuousThenCwAndTheStopEndsIt) {
    in_firmware([] {
        CalShell sh;
        EXPECT_THAT(sh.start, HasSubstr("| Welcome to Wi-Fi calibration shell! |"));
        EXPECT_THAT(sh.start, HasSubstr("Wi-Fi initialization successful"));
        // The start transmits in mode 1 first, stops, and ends in mode 2, which keeps running
        // until the shell is left.
        const std::vector<std::string> expected = {"start mode=1 channel=1", "stop",
                                                   "start mode=2 channel=1"};
        EXPECT_EQ(tx_calls(), expected);
        EXPECT_EQ(radio_calls({"sl_si91x_transmit_test_start"}).at(0).args,
                  "enable=1 power=12 rate=139 length=30 mode=1 channel=1");
        const sl_wifi_boot_configuration_t& c = sim_nwp_boot_configuration()->boot_config;
        EXPECT_EQ(c.oper_mode, 8u);
        EXPECT_EQ(c.feature_bit_map, 0x6u);
        EXPECT_EQ(c.tcp_ip_feature_bit_map, 0x4u);
        EXPECT_EQ(c.ext_custom_feature_bit_map, 0x28440000u);
        EXPECT_EQ(c.config_feature_bit_map, 0u);
        sh.finish();
        // finish() joins the command's thread, so these checks see the state after its whole
        // clean-up: transmission stopped and processor shut down.
        EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr));
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(WifiCalibration, SettingsAndTheirEdgeCases) {
    struct Case {
        const char* line;
        const char* out;
        bool restarts;
    };
    // The cases share one shell and their order matters: the last four each change one setting and
    // build up the state checked after the loop. Powers 1 and 19 lie just outside 2 to 18, while
    // 127 is accepted as the separate value for maximum power.
    const Case cases[] = {
        {"set_channel 14", "Invalid channel number\r\n", false},
        {"set_channel 0", "Invalid channel number\r\n", false},
        {"set_channel x", "set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n", false},
        {"set_power 1", "Invalid power value\r\n", false},
        {"set_power 19", "Invalid power value\r\n", false},
        {"set_power abc", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n", false},
        {"set_mode q", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n", false},
        {"set_rate 802.11g", "unrecognized variant", false},
        {"set_channel 13", "Transmit test started\r\n", true},
        {"set_power 127", "Transmit test started\r\n", true},
        {"set_mode 7", "Transmit test started\r\n", true},
        {"set_rate MCS7", "Transmit test started\r\nRate set\r\n", true},
    };
    in_firmware([&] {
        CalShell sh;
        for (const Case& c : cases) {
            const size_t from = radio_calls().size();
            EXPECT_THAT(sh.run(c.line), HasSubstr(c.out)) << c.line;
            // An accepted setting makes four calls: stop, start in mode 1, stop, start in the
            // wanted mode. A refused one must not touch the transmission at all, hence zero.
            EXPECT_EQ(tx_calls(from).size(), c.restarts ? 4u : 0u) << c.line;
        }
        sl_si91x_request_tx_test_info_t info;
        ASSERT_TRUE(sim_nwp_radio_tx_running(&info, nullptr));
        EXPECT_EQ(info.channel, 13u);
        EXPECT_EQ(info.power, 127u);
        EXPECT_EQ(info.mode, 7u);
        EXPECT_EQ(info.rate, 263u);
        sh.finish();
        // The settings stay for the next run; the start replaces only the mode.
        CalShell again;
        // The last start is looked at because the first one of this run is in mode 1. Mode 7 from
        // the earlier shell has given way to 2, while channel 13, power 127 and rate 263 are kept.
        EXPECT_EQ(radio_calls({"sl_si91x_transmit_test_start"}).back().args,
                  "enable=1 power=127 rate=263 length=30 mode=2 channel=13");
        again.finish();
    });
}

TEST(WifiCalibration, RestartSequenceAndItsFailures) {
    in_firmware([] {
        CalShell sh;
        size_t from = radio_calls().size();
        sh.run("set_mode 3");
        const std::vector<std::string> restart = {"stop", "start mode=1 channel=1", "stop",
                                                  "start mode=3 channel=1"};
        EXPECT_EQ(tx_calls(from), restart);

        // A failed stop inside the restart says so, and "Rate set" follows only a restart that worked.
        sim_nwp_inject_status("sl_si91x_transmit_test_stop", 0x21, 1);
        std::string out = sh.run("set_rate 54");
        EXPECT_THAT(out, HasSubstr("Transmit test stop failed: 0x21\r\n"));
        EXPECT_THAT(out, Not(HasSubstr("Transmit test start failed")));
        EXPECT_THAT(out, Not(HasSubstr("Rate set")));
        // One failure is enough: the restart's first start takes it, after the stop has gone
        // through, and the restart ends there.
        sim_nwp_inject_status("sl_si91x_transmit_test_start", 0x22, 1);
        out = sh.run("set_rate 54");
        EXPECT_THAT(out, HasSubstr("Transmit test start failed: 0x22\r\n"));
        EXPECT_THAT(out, Not(HasSubstr("Rate set")));
        // The failed start left the transmission off: the stop at leaving has nothing to end.
        EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr));
        from = radio_calls().size();
        sh.finish();
        EXPECT_EQ(tx_calls(from).size(), 0u);
    });
}

TEST(WifiCalibration, CalibrationWriteReadsBackTheRadiosMemory) {
    in_firmware([] {
        CalShell sh;
        // Only five of the seven numbers are given; the crystal tuning and the channel 14 offset
        // are filled in as 80 and 0. The flags 116 appear in the log as 0x74.
        std::string out = sh.run("sl_calib_write 1 116 -3 4 5");
        EXPECT_THAT(out,
                    HasSubstr("Calibration data write successful\r\nCalibration data read successful\r\n"
                              "target 1, gain_offset_low:-3, gain_offset_2:4, gain_offset_3:5,xo_tune:80,"
                              "gain_offset_ch14:0\r\n"));
        EXPECT_EQ(radio_calls({"sl_si91x_calibration_write"}).back().args,
                  "target=1 flags=0x74 gain_offset=-3,4,5 xo_ctune=80 gain_offset_ch14=0");

        // A command that fails at its sixth number stores nothing, so the next five-number write
        // still carries the crystal tuning of before.
        out = sh.run("sl_calib_write 1 4 0 0 0 99 x");
        EXPECT_THAT(out, HasSubstr("sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> "
                                   "<gain_offset_high> <xo_ctune> <gain_offset_ch14>\r\n"));
        EXPECT_THAT(out, Not(HasSubstr("write successful")));
        sh.run("sl_calib_write 1 4 0 0 0");
        // 80 rather than 99 shows that the refused line left nothing behind. The zeros typed as
        // gain offsets do not reach the radio either, because flags 4 selects the tuning alone.
        EXPECT_EQ(sim_nwp_radio_calibration().xo_ctune, 80);
        EXPECT_EQ(sim_nwp_radio_calibration().gain_offset[0], -3) << "flags 4 writes only the tuning";

        // Only the read-back fails here. The write before it has already taken effect and is not
        // undone, so the radio holds 70 although the command reports a failure.
        sim_nwp_inject_status("sl_si91x_calibration_read", 0x21, 1);
        EXPECT_THAT(sh.run("sl_calib_write 1 4 0 0 0 70 1"),
                    HasSubstr("Calibration data read failed: 0x21\r\n"));
        EXPECT_EQ(sim_nwp_radio_calibration().xo_ctune, 70);
        sh.finish();
    });
}

TEST(WifiCalibration, OffsetsAndEvm) {
    struct Case {
        const char* line;
        const char* out;
        const char* call;
        const char* args;
    };
    // The numbers of the EVM write all differ, so a value landing in the wrong field changes the
    // logged text: 4 is expected at 11g_36_54 and 5 at 11g_6_24.
    const Case cases[] = {
        {"sl_freq_offset -12", "Frequency offset correction successful\r\n", "sl_si91x_frequency_offset",
         "khz=-12"},
        {"sl_evm_write 1 2 3 4 5 6 7", "EVM offset correction successful\r\n", "sl_si91x_evm_write",
         "target=1 flags=0x2 11b=3 11g_6_24=5 11g_36_54=4 n_mcs0=6 n_mcs7=7"},
        {"sl_evm_offset 2 -5",
         "Transmit test stopped\r\nEVM offset correction successful\r\nTransmit test started\r\n",
         "sl_si91x_evm_offset", "index=2 offset=-5"},
    };
    in_firmware([&] {
        CalShell sh;
        for (const Case& c : cases) {
            EXPECT_THAT(sh.run(c.line), HasSubstr(c.out)) << c.line;
            EXPECT_EQ(radio_calls({c.call}).back().args, c.args) << c.line;
        }
        EXPECT_EQ(sim_nwp_radio_frequency_offset(), -12);
        EXPECT_THAT(sh.run("sl_freq_offset"), HasSubstr("sl_freq_offset <freq_offset_in_KHz>\r\n"));
        EXPECT_THAT(sh.run("sl_evm_offset 1"), HasSubstr("sl_evm_offset <index> <evm_offset>\r\n"));
        // The EVM offset is applied between a stop and a new start. When it fails, the new start
        // is left out, so the shell is then left with no transmission to end.
        sim_nwp_inject_status("sl_si91x_evm_offset", 0x21, 1);
        EXPECT_THAT(sh.run("sl_evm_offset 1 1"), HasSubstr("EVM offset correction failed: 0x21\r\n"));
        EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr)) << "the transmission stays off";
        const size_t from = radio_calls().size();
        sh.finish();
        EXPECT_EQ(tx_calls(from).size(), 0u) << "state Idle: nothing to stop";
    });
}

TEST(WifiCalibration, DpdRunCallSequenceAndTime) {
    in_firmware([] {
        CalShell sh;
        const size_t from = radio_calls().size();
        const uint32_t start = tovi_get_tick();
        // The whole run has to fit into the read's limit of 20000 ms without output, which adds up
        // over the read and does not begin again with each byte. The read ends at the prompt with
        // no quiet wait, so the measured time is nearly that of the command itself.
        const std::string out = sh.run("sl_process_dpd_calibration");
        const uint32_t took = tovi_get_tick() - start;
        EXPECT_THAT(out, HasSubstr("Transmit command started with channel num d\r\n"));
        EXPECT_THAT(out, HasSubstr("calib-write pass\nDPD calibration successful\r\n"));
        // One stop ends the transmission of the start, then each of the six channels gives three
        // calls, and a single write closes the run: 1 + 6 * 3 + 1 = 20 entries.
        std::vector<std::string> expected = {"stop"};
        for (int channel : {1, 3, 6, 8, 11, 13}) {
            expected.push_back("start mode=2 channel=" + std::to_string(channel));
            expected.push_back("stop");
            expected.push_back("sl_si91x_dpd_calibration power_index=127");
        }
        expected.push_back(
            "sl_si91x_calibration_write target=1 flags=0x100 gain_offset=0,0,0 xo_ctune=0 "
            "gain_offset_ch14=0");
        EXPECT_EQ(tx_calls(from), expected);
        EXPECT_GE(took, 19000u + 6 * kSimNwpRadioDpdMs);
        EXPECT_LT(took, 19000u + 6 * kSimNwpRadioDpdMs + 200);
        EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr));
        // The run steps through the channels in the shared settings and does not put the earlier
        // channel back, so the last one stays.
        EXPECT_EQ(tx_test_info.channel, 13u);
        const size_t after = radio_calls().size();
        sh.finish();
        EXPECT_EQ(tx_calls(after).size(), 0u);

        // A failure partway: its line, the DPD failure line, the transmission off.
        CalShell again;
        sim_nwp_inject_status("sl_si91x_dpd_calibration", 0x21, 1);
        const std::string failed = again.run("sl_process_dpd_calibration");
        EXPECT_THAT(failed, HasSubstr("rsi_calibration_dpd_failed 21\r\nDPD calibration failed: 0x21\r\n"));
        EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr));
        again.finish();
    });
}

TEST(WifiCalibration, AFailureAtEachStartStepGivesItsLineAndOnlyTheBuiltIns) {
    struct Case {
        const char* function;
        // Only tested for zero or not, never counted: any other value means that the failure is
        // set after the initialization text has been read.
        uint32_t skip;  // calls of the function that succeed first
        const char* line;
    };
    const Case cases[] = {
        {"sl_net_init", 0, "Failed to start Wi-Fi client interface: 0x21"},
        {"sl_si91x_transmit_test_start", 0, "Transmit test start failed: 0x21"},
        {"sl_si91x_transmit_test_stop", 0, "Transmit test stop failed: 0x21"},
        {"sl_si91x_transmit_test_start", 1, "Transmit test start failed: 0x21"},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            // Set before the shell exists, since the command starts running as soon as its thread
            // is spawned. A failure meant for the second start cannot be set here, because the
            // first start would use it up.
            if (c.skip == 0) sim_nwp_inject_status(c.function, 0x21, 1);
            NestedShell sh([](PipeSide* pipe) { wifi_calibration_command(pipe, nullptr, nullptr); });
            if (c.skip) {
                sh.read_until("Wi-Fi initialization successful");
                sim_nwp_inject_status(c.function, 0x21, 1);
            }
            const std::string start = sh.read_until(c.line);
            // Takes the prompt that follows the failure line, so that the run below reads the
            // answer to its own line.
            sh.read(300);
            EXPECT_THAT(start, HasSubstr(c.line)) << c.function << " " << c.skip;
            EXPECT_THAT(sh.run("set_mode 1", kPrompt), HasSubstr("could not find command `set_mode`"));
            sh.finish();
            EXPECT_FALSE(sim_nwp_is_booted()) << c.function;
            EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr));
            EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
        }
    });
}

TEST(WifiCalibration, AProcessorHeldByAnotherUserIsLeftToIt) {
    in_firmware([] {
        // This hold stands for the other user and boots the processor, so the command finds it
        // taken and its start ends with 0x12.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserWifi), 0u);
        CalShell sh("0x12");
        EXPECT_THAT(sh.start, HasSubstr("Failed to start Wi-Fi client interface: 0x12"));
        sh.finish();
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_deinit"), 0u);
        // The one holder left is the test itself: the failed start neither kept a hold of its own
        // nor gave up this one.
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 1u);
        tovi_hal_nwp_release(ToviHalNwpUserWifi);
    });
}

}  // namespace
