// The Wi-Fi factory tools from outside, in real time: mainctl shell in a real terminal (tmux), each
// line typed once the text it waits for shows on the screen, and the radio watched and scripted
// through the board tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "tmux_session.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using system_test::Child;
using system_test::Result;
using system_test::TmuxSession;

// A firmware of the test's own, with the board tool and mainctl on its sockets.
struct Firmware : system_test::BootedFirmware {
    Firmware() : BootedFirmware("wifi_tools") {}

    Result board(std::vector<std::string> args) {
        args.insert(args.begin(), {"--control", control});
        Result r = system_test::run(BOARD_EXECUTABLE, args, 60);
        firmware.pump();
        return r;
    }
    Result mainctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--link", link});
        Result r = system_test::run(MAINCTL_EXECUTABLE, args, 120);
        firmware.pump();
        return r;
    }
    // The radio's call log: one "SECONDS FUNCTION ARGS" line a call.
    std::vector<std::string> radio_log() {
        const Result r = board({"radio", "log"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The time in seconds of a radio-log line and the rest of it.
struct Call {
    double seconds;
    std::string text;
};

std::vector<Call> calls_of(const std::vector<std::string>& log, const std::vector<std::string>& names) {
    std::vector<Call> calls;
    for (const std::string& line : log) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string text = line.substr(space + 1);
        for (const std::string& name : names) {
            if (text.rfind(name, 0) == 0 && (text.size() == name.size() || text[name.size()] == ' ')) {
                calls.push_back({std::stod(line.substr(0, space)), text});
            }
        }
    }
    return calls;
}

TEST(WifiTools, RfTestAndCommandTestFromMainctlShell) {
    SYSTEM_TEST_SKIP_WITHOUT_TMUX();
    Firmware fw;
    ASSERT_EQ(fw.board({"ap", "clear"}).status, 0);  // only the test's own in range
    for (const std::vector<std::string>& ap :
         {std::vector<std::string>{"ssid=Lab-One", "bssid=02:00:00:00:0a:01", "channel=6", "rssi=-40",
                                   "security=wpa2", "passphrase=secret1"},
          std::vector<std::string>{"ssid=Lab-Two", "bssid=02:00:00:00:0a:02", "channel=11", "rssi=-61"}}) {
        std::vector<std::string> args = {"ap", "add"};
        args.insert(args.end(), ap.begin(), ap.end());
        const Result added = fw.board(args);
        ASSERT_EQ(added.status, 0) << added.err;
    }
    TmuxSession term("wifi_tools_test", &fw.firmware);
    term.open_shell(MAINCTL_EXECUTABLE, fw.link);
    ASSERT_TRUE(term.wait("917>:", 1, 60)) << term.screen();

    term.type("wifi_rf_test");
    ASSERT_TRUE(term.wait("| Welcome to Wi-Fi RF test shell! |")) << term.screen();
    ASSERT_TRUE(term.wait("start_app: 1")) << term.screen();
    ASSERT_TRUE(term.wait("wifi_rf_test>:")) << term.screen();
    term.type("set_mode cw");
    ASSERT_TRUE(term.wait("Mode set")) << term.screen();
    term.type("tx_start");
    ASSERT_TRUE(term.wait("Transmit test start Success")) << term.screen();
    term.type("tx_stop");
    ASSERT_TRUE(term.wait("Transmit test stop Success")) << term.screen();

    // The CW test came after 200 ms of continuous transmission.
    const std::vector<Call> tx =
        calls_of(fw.radio_log(), {"sl_si91x_transmit_test_start", "sl_si91x_transmit_test_stop"});
    ASSERT_EQ(tx.size(), 4u);
    EXPECT_EQ(tx[0].text,
              "sl_si91x_transmit_test_start enable=1 power=127 rate=139 length=100 mode=1 channel=1");
    EXPECT_EQ(tx[1].text, "sl_si91x_transmit_test_stop");
    EXPECT_GE(tx[1].seconds - tx[0].seconds, 0.2);
    EXPECT_EQ(tx[2].text,
              "sl_si91x_transmit_test_start enable=1 power=127 rate=139 length=100 mode=2 channel=1");
    EXPECT_EQ(tx[3].text, "sl_si91x_transmit_test_stop");

    // The first report only arms the count; the next three are shown, then the summary.
    const Result script = fw.board({"radio", "stats", "1/1/40", "100/0/41", "50/50/42", "0/100/43"});
    ASSERT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.out, "1/1/40 100/0/41 50/50/42 0/100/43\n");
    term.type("rx 3");
    ASSERT_TRUE(term.wait("Receive Statistics...")) << term.screen();
    ASSERT_TRUE(term.wait("Total : total_crc_pass", 1, 60)) << term.screen();
    const std::string screen = term.screen();
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(term.count("WIFI STATS Recieved packet# " + std::to_string(n) + "\n"), 1u) << n << screen;
    }
    EXPECT_EQ(term.count("WIFI STATS Recieved packet# 4"), 0u) << screen;
    EXPECT_THAT(screen, HasSubstr("crc_fail_cnt: 50\n"));
    EXPECT_THAT(screen, HasSubstr("rssi: -43\n"));
    EXPECT_THAT(screen, HasSubstr("CRC Average pass% = 50.000000,         CRC Average fail% = 50.000000"));
    EXPECT_THAT(screen, HasSubstr("Total : total_crc_pass 150, total_crc_fail 150"));
    // Idle again: a setting is taken.
    term.type("set_power 5");
    ASSERT_TRUE(term.wait("Power set to 5")) << term.screen();

    term.type("exit");
    ASSERT_TRUE(term.wait("917>:", 2)) << term.screen();
    // Down: the command test boots the processor afresh in its own mode, which a processor still up
    // would refuse with 0x12.
    const std::vector<std::string> after_rf = fw.radio_log();
    EXPECT_FALSE(calls_of(after_rf, {"sl_wifi_deinit"}).empty()) << ::testing::PrintToString(after_rf);

    term.type("wifi_cli_test wifi_init");
    ASSERT_TRUE(term.wait("Started STA + AP mode")) << term.screen();
    term.type("wifi_cli_test wifi_scan");
    ASSERT_TRUE(term.wait("Scanning...")) << term.screen();
    ASSERT_TRUE(term.wait("End", 1, 30)) << term.screen();
    const std::string scan = term.screen();
    EXPECT_THAT(scan, HasSubstr("2 scan results:"));
    EXPECT_THAT(scan, HasSubstr("SECURITY NETWORK       BSSID      CHANNEL RSSI\n"));
    EXPECT_THAT(scan, HasSubstr("\nLab-One                     2,     1,   02:00:00:00:0a:01,    6,  -40\n"));
    EXPECT_THAT(scan,
                HasSubstr("\nLab-Two                     0,     1,   02:00:00:00:0a:02,   11,  -61\nEnd"));
    term.type("wifi_cli_test wifi_deinit");
    term.type("echo deinit-done");
    ASSERT_TRUE(term.wait("\ndeinit-done")) << term.screen();
    EXPECT_THAT(term.screen(), Not(HasSubstr("Failed to stop Wi-Fi interface")));
    EXPECT_GT(calls_of(fw.radio_log(), {"sl_wifi_deinit"}).size(),
              calls_of(after_rf, {"sl_wifi_deinit"}).size());

    term.keys("C-]");
    ASSERT_TRUE(term.wait("mainctl-ended-0")) << term.screen();
    fw.firmware.pump();
    EXPECT_THAT(fw.firmware.out_text, Not(HasSubstr("System halted")));
}

// The processor that the Wi-Fi service brought up stays that service's: the factory tools refuse to
// start on it (0x12) and leave only the built-in commands, the command test's deinit stops nothing,
// and the service still scans.
TEST(WifiTools, AProcessorUpForTheWifiServiceStaysUp) {
    SYSTEM_TEST_SKIP_WITHOUT_TMUX();
    Firmware fw;
    ASSERT_EQ(fw.board({"ap", "add", "ssid=Office", "channel=1", "rssi=-50"}).status, 0);
    const Result init = fw.mainctl({"wifi", "init"});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    const size_t deinits = calls_of(fw.radio_log(), {"sl_wifi_deinit", "sl_net_deinit"}).size();

    TmuxSession term("wifi_tools_test", &fw.firmware);
    term.open_shell(MAINCTL_EXECUTABLE, fw.link);
    ASSERT_TRUE(term.wait("917>:", 1, 60)) << term.screen();
    const struct {
        const char* command;
        const char* sub_command;
    } tools[] = {{"wifi_rf_test", "rx"}, {"wifi_calibration", "set_mode"}};
    size_t prompts = 1;
    for (const auto& t : tools) {
        SCOPED_TRACE(t.command);
        term.type(t.command);
        ASSERT_TRUE(term.wait(std::string(t.command) + ">:")) << term.screen();
        term.type(t.sub_command);
        ASSERT_TRUE(term.wait(std::string("could not find command `") + t.sub_command + "`"))
            << term.screen();
        term.type("exit");
        ASSERT_TRUE(term.wait("917>:", ++prompts)) << term.screen();
    }
    EXPECT_EQ(term.count("Failed to start Wi-Fi client interface: 0x12"), 2u) << term.screen();
    EXPECT_EQ(term.count("start_app: 1"), 0u);
    EXPECT_EQ(term.count("Transmit test started"), 0u);

    term.type("wifi_cli_test wifi_deinit");
    ASSERT_TRUE(term.wait("Failed to stop Wi-Fi interface: 0x11")) << term.screen();
    term.keys("C-]");
    ASSERT_TRUE(term.wait("mainctl-ended-0")) << term.screen();

    EXPECT_EQ(calls_of(fw.radio_log(), {"sl_wifi_deinit", "sl_net_deinit"}).size(), deinits);
    const Result scan = fw.mainctl({"wifi", "scan"});
    EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
    EXPECT_THAT(scan.out, HasSubstr("Office"));
    fw.firmware.pump();
    EXPECT_THAT(fw.firmware.out_text, Not(HasSubstr("System halted")));
}

// Bench scripts over mainctl shell -c: each command goes once the application it goes to is ready
// (its prompt comes after its start), a start that fails ends the script with its failure, and
// --linger keeps the results the application reports after its prompt is back.
TEST(WifiTools, BenchScriptsWaitForTheStartSeeItsFailureAndLingerForLateResults) {
    Firmware fw;
    const Result set = fw.mainctl({"shell", "-c", "wifi_calibration", "-c", "set_power 5", "-c", "exit"});
    EXPECT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_THAT(set.out, HasSubstr("[wifi_calibration] Transmit test started\n"));
    // The sub-command's own line, untagged: it ran inside the application.
    EXPECT_THAT(set.out, HasSubstr("\nTransmit test started\n"));
    EXPECT_THAT(set.out, Not(HasSubstr("could not find")));

    // The first report only arms the count; three are shown after the prompt, then the summary.
    ASSERT_EQ(fw.board({"radio", "stats", "1/1/40", "100/0/41", "50/50/42", "0/100/43"}).status, 0);
    // A report a second on an idle host; a loaded one is given far longer.
    const Result late = fw.mainctl({"shell", "--linger", "40", "-c", "wifi_rf_test", "-c", "rx 3"});
    EXPECT_EQ(late.status, 0) << late.out << late.err;
    EXPECT_THAT(late.out, HasSubstr("WIFI STATS Recieved packet# 3\n"));
    EXPECT_THAT(late.out, HasSubstr("Total : total_crc_pass 150, total_crc_fail 150"));
    EXPECT_EQ(late.out.find_first_of("\x1b\r"), std::string::npos) << late.out;

    // Another user holds the processor: each start fails, and the script ends there.
    ASSERT_EQ(fw.mainctl({"wifi", "init"}).status, 0);
    for (const char* app : {"wifi_rf_test", "wifi_calibration"}) {
        SCOPED_TRACE(app);
        const Result r = fw.mainctl({"shell", "-c", app, "-c", "set_power 5"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, std::string("mainctl: shell: '") + app + "' (command 1 of 2): " + app +
                             " did not start: \"Failed to start Wi-Fi client interface: 0x12\"\n");
        EXPECT_THAT(r.out, Not(HasSubstr("could not find")));
        // Alone, too: the last command's start is checked as well.
        const Result alone = fw.mainctl({"shell", "-c", app});
        EXPECT_EQ(alone.status, 1) << alone.out << alone.err;
        EXPECT_THAT(alone.err, HasSubstr(std::string(app) + " did not start: \"Failed to start Wi-Fi"));
    }
    fw.firmware.pump();
    EXPECT_THAT(fw.firmware.out_text, Not(HasSubstr("System halted")));
}

}  // namespace
