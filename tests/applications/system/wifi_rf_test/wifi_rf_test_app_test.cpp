// "wifi_rf_test" through its nested shell in virtual time, against the simulated processor's radio:
// the settings and their edge cases, the transmit test with its continuous prelude, the receive
// test's reports and summary, the start's failures, and what the command leaves to the processor's
// other users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sim_nwp.h>
#include <sim_nwp_radio.h>
#include <sim_nwp_wifi.h>
#include <tovi/core/kernel.h>
#include <tovi/core/string.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <wifi_rf_test/wifi_rf_test.h>

#include "nested_shell.h"
#include "radio_log.h"
#include "wifi_cli_call.h"
#include "wifi_rf_test_i.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char kPrompt[] = "wifi_rf_test";
// Follows the outcome of a receive start, whether it worked, the radio failed or the count was
// refused.
const char kNote[] =
    "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).";

// The resets run before the body, so scripts, report periods and injected failures have to be set
// inside it, and before the shell is opened if they concern the start.
void in_firmware(const std::function<void()>& body) {
    tovi_test::run_in_thread([&] {
        sim_nwp_reset();
        sim_nwp_radio_reset();
        sim_nwp_wifi_reset();
        body();
    });
}

// The RSSI is given as a magnitude; the receive test prints it behind a minus sign. The failure
// status stays at its default, so these count as good reports.
SimNwpRadioReport report(uint16_t pass, uint16_t fail, uint16_t rssi = 40) {
    SimNwpRadioReport r;
    r.crc_pass = pass;
    r.crc_fail = fail;
    r.cal_rssi = rssi;
    return r;
}

// Opens the nested shell and waits in the constructor until its start has printed the given text.
// A test of a failing start passes the status it expects, since the default text belongs to a
// start that worked. The tests call finish() before the object goes out of scope.
struct RfShell : NestedShell {
    explicit RfShell(const char* until = "start_app: 1")
        : NestedShell([](PipeSide* pipe) { wifi_rf_test_command(pipe, nullptr, nullptr); }) {
        start = read_until(until);
        // Takes what is still coming after the awaited text, so that it ends up in the start text
        // and not in the output of the first command.
        start += read();
    }
    // Hides the base's two-argument run, hence the qualified call, and supplies the prompt.
    std::string run(const std::string& line) { return NestedShell::run(line, kPrompt); }
    std::string start;
};

TEST(WifiRfTest, BannerStartAndTheBootConfiguration) {
    in_firmware([] {
        RfShell sh;
        EXPECT_THAT(sh.start,
                    HasSubstr("\r\n+---------------------------------+\r\n| Welcome to Wi-Fi RF test shell! "
                              "|\r\n+---------------------------------+\r\n\r\nRead the manual: "));
        EXPECT_THAT(sh.start, HasSubstr("Wi-Fi initialization successful"));
        // The values below are the ones "wifi_init 6" of wifi_cli_test boots with; a change to the
        // transmit test configuration concerns both tests.
        const sl_wifi_device_configuration_t* b = sim_nwp_boot_configuration();
        EXPECT_EQ(b->boot_option, 0x31);
        EXPECT_EQ(b->region_code, 4u);
        const sl_wifi_boot_configuration_t& c = b->boot_config;
        EXPECT_EQ(c.oper_mode, 8u);
        EXPECT_EQ(c.feature_bit_map, 0x81u);
        EXPECT_EQ(c.tcp_ip_feature_bit_map, 0x80000004u);
        EXPECT_EQ(c.custom_feature_bit_map, 0x80000000u);
        EXPECT_EQ(c.ext_custom_feature_bit_map, 0x20000000u);
        EXPECT_EQ(c.bt_feature_bit_map, 0x40000000u);
        EXPECT_EQ(c.ext_tcp_ip_feature_bit_map, 0x80000000u);
        EXPECT_EQ(c.config_feature_bit_map, 0x1u);
        // at(0) throws when the call was never logged, where an index would read past the end.
        EXPECT_EQ(radio_calls({"sl_wifi_set_antenna"}).at(0).args, "interface=5 antenna=0");
        sh.finish();
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(WifiRfTest, SettingsAndTheirBounds) {
    struct Case {
        const char* line;
        const char* out;
    };
    // The order matters, because the last accepted value of each setting is checked after
    // "tx_start": power 2, channel 14, burst, 802.11g. Power 19 falls in the gap between 18 and
    // 127 and gets a message of its own, while 1 is below the whole range. Channels lie 5 MHz
    // apart from 2412, so 13 gives 2412 + 12 * 5 = 2472; 14 stands outside that step at 2484.
    const Case cases[] = {
        {"set_power 19", "\x1b[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\x1b[0m"},
        {"set_power 1", "\x1b[31margument out of bounds; expected >= 2, <= 127\r\n\x1b[0m"},
        {"set_power 127", "Power set to 127\r\n"},
        {"set_power 2", "Power set to 2\r\n"},
        {"set_channel 1", "Channel set: 2412 MHz\r\n"},
        {"set_channel 13", "Channel set: 2472 MHz\r\n"},
        {"set_channel 14", "Channel set: 2484 MHz\r\n"},
        {"set_channel 15", "\x1b[31margument out of bounds; expected >= 1, <= 14\r\n\x1b[0m"},
        {"set_mode cw", "Mode set\r\n"},
        {"set_mode burst", "Mode set\r\n"},
        {"set_rate 802.11g", "Rate set\r\n"},
    };
    in_firmware([&] {
        RfShell sh;
        for (const Case& c : cases) EXPECT_THAT(sh.run(c.line), HasSubstr(c.out)) << c.line;
        // A word not in the table leaves the earlier rate in place, as the 139 below shows.
        EXPECT_THAT(sh.run("set_rate 7"), HasSubstr("unrecognized variant"));
        sh.run("tx_start");
        sl_si91x_request_tx_test_info_t info;
        // The settings reach the radio together when the test starts. The refused channel 15 has
        // left 14 standing.
        ASSERT_TRUE(sim_nwp_radio_tx_running(&info, nullptr));
        EXPECT_EQ(info.rate, 139u);
        EXPECT_EQ(info.power, 2u);
        EXPECT_EQ(info.channel, 14u);
        EXPECT_EQ(info.length, 100u);
        EXPECT_EQ(info.mode, 0u);
        // Settings only while Idle.
        EXPECT_THAT(sh.run("set_power 5"), HasSubstr("invalid state 2; expected to be in state 0"));
        EXPECT_EQ(sh.run("tx_stop").find("Transmit test stop Success\r\n") != std::string::npos, true);
        EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr));
        // A second stop is no error; it just says that nothing was running.
        EXPECT_THAT(sh.run("tx_stop"), HasSubstr("Transmit test not started\r\n"));
        sh.finish();
    });
}

TEST(WifiRfTest, RateWordsAndModeWords) {
    size_t words = 0;
    while (wifi_rf_test_rate_options[words].str_val) words++;
    // The table ends at an entry without a word, and the count excludes that entry.
    EXPECT_EQ(words, 25u);
    // Several words may share a value: "5.5" and "802.11b_5.5" are both 4, "6" and "802.11g" both
    // 139. Values need 16 bits, for in a byte 775 would become 7 and 256 would become 0.
    const struct {
        const char* word;
        uint16_t value;
    } rates[] = {{"1", 0},         {"5.5", 4},         {"6", 139},       {"54", 140},
                 {"MCS7_SG", 775}, {"802.11b_5.5", 4}, {"802.11g", 139}, {"802.11n", 256}};
    for (const auto& r : rates) {
        bool found = false;
        for (const ShellAppOption* o = wifi_rf_test_rate_options; o->str_val; o++) {
            if (strcmp(o->str_val, r.word) == 0) {
                EXPECT_EQ(o->int_val, r.value) << r.word;
                found = true;
            }
        }
        EXPECT_TRUE(found) << r.word;
    }
    EXPECT_STREQ(wifi_rf_test_mode_options[4].str_val, "cw_high");
    EXPECT_EQ(wifi_rf_test_mode_options[4].int_val, 4);
    // The mode table ends the same way, after five words with the values up to 4.
    EXPECT_EQ(wifi_rf_test_mode_options[5].str_val, nullptr);
}

TEST(WifiRfTest, TxStartInCwIsPrecededBy200MsOfContinuousTransmission) {
    in_firmware([] {
        RfShell sh;
        sh.run("set_mode cw");
        const size_t before = radio_calls().size();
        EXPECT_THAT(sh.run("tx_start"), HasSubstr("Transmit test start Success\r\n"));
        // Filtering to starts and stops leaves the order that matters: prelude start, prelude
        // stop, then the real start.
        auto calls = radio_calls({"sl_si91x_transmit_test_start", "sl_si91x_transmit_test_stop"});
        std::vector<RadioCall> tx;
        for (const RadioCall& c : calls) tx.push_back(c);
        // The three entries are indexed below, so any other number has to end the test here.
        ASSERT_EQ(tx.size(), 3u) << before;
        EXPECT_EQ(tx[0].name, "sl_si91x_transmit_test_start");
        EXPECT_THAT(tx[0].args, HasSubstr("mode=1 channel=1"));
        EXPECT_EQ(tx[1].name, "sl_si91x_transmit_test_stop");
        // A lower bound only: the prelude may last longer than 200 ms but not less.
        EXPECT_GE(tx[1].ms - tx[0].ms, 200u);
        EXPECT_EQ(tx[2].name, "sl_si91x_transmit_test_start");
        EXPECT_THAT(tx[2].args, HasSubstr("mode=2 channel=1"));
        // Apart from the mode these are a fresh shell's settings: power 127, rate 139 and channel
        // 1.
        EXPECT_EQ(tx[2].args, "enable=1 power=127 rate=139 length=100 mode=2 channel=1");

        // In burst the test starts at once; "tx_start" again restarts it.
        sh.run("tx_stop");
        sh.run("set_mode burst");
        // Counted beforehand so that the difference shows one start; a prelude would have made it
        // two.
        const size_t starts = radio_calls({"sl_si91x_transmit_test_start"}).size();
        sh.run("tx_start");
        EXPECT_EQ(radio_calls({"sl_si91x_transmit_test_start"}).size(), starts + 1);
        sh.finish();
        EXPECT_FALSE(sim_nwp_radio_tx_running(nullptr, nullptr)) << "the stop ends the transmission";
    });
}

// The report lines of one receive test, numbered.
std::vector<int> packets(const std::string& text) {
    std::vector<int> numbers;
    // Spelled as the firmware prints it; a corrected spelling here would match nothing.
    const std::string key = "WIFI STATS Recieved packet# ";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        // stoi stops at the first byte that is no digit, and throws if the text breaks off right
        // behind the key.
        numbers.push_back(std::stoi(text.substr(at + key.size())));
    }
    return numbers;
}

TEST(WifiRfTest, RxShowsTenReportsTheSummaryAndEndsIdle) {
    in_firmware([] {
        // The first report, 7 and 7, arms the count and is not shown; the failure count of 100
        // looked for below comes from the second.
        sim_nwp_radio_set_script({report(7, 7), report(900, 100, 55)});
        RfShell sh;
        const std::string out = sh.run("rx");
        EXPECT_THAT(out, HasSubstr(std::string("Receive Statistics...\r\n") + kNote));
        std::string text = sh.read_until("Total : total_crc_pass", 60000);
        // The awaited text stands inside the summary, so the rest of it has still to be read.
        text += sh.read(1500);
        const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(packets(text), expected);
        EXPECT_THAT(text, HasSubstr("crc_fail_cnt: 100\x1b[0m"));
        // Every line of a notification carries the prompt tag.
        EXPECT_THAT(text, HasSubstr("crc_pass_cnt: "));
        EXPECT_THAT(text, HasSubstr("rssi: -"));
        EXPECT_THAT(text, HasSubstr("CRC Average pass% = "));
        EXPECT_FALSE(sim_nwp_radio_stats_running());
        // Settings are accepted only in the Idle state, so this shows that the test went back to
        // it by itself.
        EXPECT_THAT(sh.run("set_power 5"), HasSubstr("Power set to 5"));
        EXPECT_EQ(radio_calls({"sl_wifi_start_statistic_report"}).at(0).args,
                  "interface=1 channel=1 band=0 bandwidth=0");
        sh.finish();
    });
}

TEST(WifiRfTest, SummaryAveragesAndTotals) {
    struct Case {
        std::vector<SimNwpRadioReport> script;  // the first only arms the count
        const char* count;
        const char* summary;
    };
    // The averages are taken over the percentages of the reports, not over the packets. Row one:
    // pass is (100 + 50 + 0) / 3 = 50. Row two: pass is (0 + 100) / 2 = 50 and fail is 0, so the
    // two need not add up to 100; by packets the pass rate would have been 100. Row three: 3 *
    // 60000 = 180000, well past 65535.
    const Case cases[] = {
        {{report(1, 1), report(10, 0), report(5, 5), report(0, 10)},
         "3",
         "CRC Average pass% = 50.000000,         CRC Average fail% = 50.000000\x1b[0m"},
        // No packets: 0 % either way.
        {{report(1, 1), report(0, 0), report(10, 0)},
         "2",
         "CRC Average pass% = 50.000000,         CRC Average fail% = 0.000000\x1b[0m"},
        // Totals past 16 bits.
        {{report(1, 1), report(60000, 1000), report(60000, 1000), report(60000, 1000)},
         "3",
         "Total : total_crc_pass 180000, total_crc_fail 3000"},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            // Each row gets its own script and its own shell; the script must be in place before
            // "rx" starts the reports.
            sim_nwp_radio_reset();
            sim_nwp_radio_set_report_period_ms(20);
            sim_nwp_radio_set_script(c.script);
            RfShell sh;
            sh.run(std::string("rx ") + c.count);
            std::string text = sh.read_until("Total : total_crc_pass", 20000);
            text += sh.read(200);
            EXPECT_THAT(text, HasSubstr(c.summary)) << c.count;
            sh.finish();
        }
    });
}

TEST(WifiRfTest, EveryCountUpTo65535EndsAndZeroIsRefused) {
    in_firmware([] {
        sim_nwp_radio_set_report_period_ms(1);
        RfShell sh;
        // 255 and 256 lie on either side of what a byte holds: a count kept in 8 bits would turn
        // 256 into 0.
        for (int count : {1, 255, 256}) {
            std::string text = sh.run("rx " + std::to_string(count));
            // At one report per millisecond a short test can be over within the output of run()
            // itself. Waiting for a summary already read would then fail.
            if (text.find("Total : total_crc_pass") == std::string::npos)
                text += sh.read_until("Total : total_crc_pass", 60000);
            text += sh.read(100);
            const std::vector<int> seen = packets(text);
            ASSERT_FALSE(seen.empty()) << count;
            EXPECT_EQ(seen.back(), count);
            // The last number alone would not reveal a gap: with one report missing it could still
            // equal the count, but the list would be shorter.
            EXPECT_EQ((int)seen.size(), count) << "no report lost";
            EXPECT_FALSE(sim_nwp_radio_stats_running()) << count;
        }
        // Zero, no number at all, and one more than 16 bits can hold.
        for (const char* bad : {"rx 0", "rx abc", "rx 65536"}) {
            const std::string out = sh.run(bad);
            EXPECT_THAT(out, HasSubstr(std::string("\x1b[31minvalid argument\r\n\x1b[0m") + kNote)) << bad;
            // The state stays Receive, as it always has.
            EXPECT_THAT(sh.run("rx"), HasSubstr("Receive test already enabled\r\n")) << bad;
            EXPECT_THAT(sh.run("tx_start"), HasSubstr("Transmit test start Success"));
            // The stop after a transmit test brings the state back to Idle. Without it the next
            // bad count would meet "already enabled" and never be parsed.
            sh.run("tx_stop");
        }
        sh.finish();
    });
}

TEST(WifiRfTest, RxFromTransmitAndRadioFailures) {
    in_firmware([] {
        RfShell sh;
        sh.run("tx_start");
        sim_nwp_inject_status("sl_si91x_transmit_test_stop", 0x21, 1);
        sim_nwp_inject_status("sl_wifi_start_statistic_report", 0xB36, 1);
        // "rx" during a transmit test stops the transmission first. A failing stop is reported but
        // does not end the command: the receive start is still tried, and its own failure is
        // reported after it.
        const std::string out = sh.run("rx 3");
        EXPECT_THAT(out, HasSubstr("\x1b[31mTransmit test stop failed 0x21\r\n\x1b[0m"));
        EXPECT_THAT(out, Not(HasSubstr("Transmit test stop Success")));
        EXPECT_THAT(
            out, HasSubstr(std::string("\x1b[31mReceive statistics start failed 0xB36\r\n\x1b[0m") + kNote));
        // The state is Receive even though the radio refused to start, so a plain retry of "rx" is
        // turned away.
        EXPECT_THAT(sh.run("rx"), HasSubstr("Receive test already enabled"));
        sim_nwp_inject_status("sl_si91x_transmit_test_start", 0x21, 1);
        EXPECT_THAT(sh.run("tx_start"), HasSubstr("\x1b[31mTransmit test start failed 0x21\r\n\x1b[0m"));
        EXPECT_THAT(sh.run("set_power 3"), HasSubstr("invalid state 2")) << "Transmit whatever the outcome";
        sh.finish();
    });
}

TEST(WifiRfTest, AFailureEventIsStoredNotCounted) {
    in_firmware([] {
        SimNwpRadioReport failure;
        failure.fail_status = 0x77;
        sim_nwp_radio_set_report_period_ms(10);
        // 1/1 arms the count and the failure is passed over, leaving 3/1 and 1/3: (75 + 25) / 2 =
        // 50. Had the failure been counted, "rx 2" would have ended before the last report.
        sim_nwp_radio_set_script({report(1, 1), failure, report(3, 1), report(1, 3)});
        RfShell sh;
        sh.run("rx 2");
        std::string text = sh.read_until("Total : total_crc_pass", 20000);
        text += sh.read(100);
        const std::vector<int> expected = {1, 2};
        EXPECT_EQ(packets(text), expected);
        EXPECT_THAT(text, HasSubstr("CRC Average pass% = 50.000000"));
        sh.finish();
    });
}

TEST(WifiRfTest, LeavingDuringAReceiveTestStopsEverythingFirst) {
    in_firmware([] {
        // Reports every tick: one is always on its way while the shell is left.
        sim_nwp_radio_set_report_period_ms(1);
        RfShell sh;
        // The count is far larger than the 20 reports waited for, so the test is certain to be
        // running when the shell is left.
        sh.run("rx 60000");
        sh.read_until("packet# 20", 20000);
        // And one the stop leaves queued comes at the shutdown, after the record is gone: it must
        // find no handler (AddressSanitizer tells a use of the freed record).
        sim_nwp_radio_queue_report_at_stop();
        // Taken just before the shell is left, so that a higher number afterwards shows reports
        // were still delivered while it was closing.
        const uint32_t before_stop = sim_nwp_radio_reports_delivered();
        sh.finish();
        EXPECT_FALSE(sim_nwp_radio_stats_running());
        const uint32_t delivered = sim_nwp_radio_reports_delivered();
        EXPECT_GT(delivered, before_stop) << "the queued report came";
        // Fifty report periods: a report source still alive would raise the count in that time.
        tovi_delay_ms(50);
        EXPECT_EQ(sim_nwp_radio_reports_delivered(), delivered);
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
    });
}

TEST(WifiRfTest, AFailedStartOffersOnlyTheBuiltIns) {
    struct Case {
        const char* function;
        const char* line;
    };
    // Each row fails a different step of the start, and each has a message of its own.
    const Case cases[] = {
        {"sl_net_init", "\x1b[31mFailed to start Wi-Fi client interface: 0x21\x1b[0m"},
        {"sl_wifi_set_antenna", "\x1b[31mFailed to start set Antenna: 0x21\x1b[0m"},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            // Must come before the shell is built, because the start runs within its constructor.
            sim_nwp_inject_status(c.function, 0x21, 1);
            RfShell sh("0x21");
            EXPECT_THAT(sh.start, HasSubstr(c.line)) << c.function;
            EXPECT_THAT(sh.run("rx"), HasSubstr("could not find command `rx`")) << c.function;
            sh.finish();
            // A start that fails halfway must also give back its hold, or the processor would stay
            // up with nobody left to release it.
            EXPECT_FALSE(sim_nwp_is_booted()) << c.function;
            EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
        }
    });
}

TEST(WifiRfTest, AProcessorHeldByTheWifiServiceIsLeftToIt) {
    in_firmware([] {
        // The hold boots the processor for the other user before the shell opens, so the shell's
        // own start gets 0x12.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserWifi), 0u);
        {
            RfShell sh("0x12");
            EXPECT_THAT(sh.start, HasSubstr("Failed to start Wi-Fi client interface: 0x12"));
            EXPECT_THAT(sh.run("tx_start"), HasSubstr("could not find command `tx_start`"));
            sh.finish();
        }
        EXPECT_TRUE(sim_nwp_is_booted());
        // wifi_cli_test has no hold here either and gets 0x11. The call count below shows that the
        // refusal comes before the Wi-Fi driver is touched.
        EXPECT_EQ(wifi_cli_test("wifi_deinit"), "Failed to stop Wi-Fi interface: 0x11\r\n");
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_deinit"), 0u);
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 1u);
        tovi_hal_nwp_release(ToviHalNwpUserWifi);
        // The processor goes down with its last holder, which shows that the shell left no hold of
        // its own behind.
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

}  // namespace
