// The BLE peripheral applications from outside, in real time: `mainctl shell` in a real terminal
// (tmux) runs "ble_ibeacon" and "ble_usart_echo", and a phone's part is played with
// `board central ...`; each step waits until the text it needs shows on the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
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

// The value handle of the characteristic `uuid` in `board central discover`'s answer.
std::string value_handle(const std::string& discover, const std::string& uuid) {
    // The uuid goes into the pattern as it is: its hex digits and hyphens stand for themselves,
    // and the match is case-sensitive, so it must be spelled as the tool prints it. The first
    // matching line wins and its decimal handle is returned as text; no match gives "".
    std::smatch m;
    std::regex line("char ([0-9]+) props 0x[0-9a-f]+ " + uuid);
    return std::regex_search(discover, m, line) ? m[1].str() : "";
}

TEST(BleApps, BeaconAndEchoFromMainctlShellWithTheBoardsCentral) {
    SYSTEM_TEST_SKIP_WITHOUT_TMUX();
    system_test::TempFolder folder("ble_apps");
    Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {}));
    ASSERT_TRUE(firmware.wait_for_output("startup hooks", 60)) << firmware.out_text;
    const std::string control = folder / "control.sock";
    // Puts the socket and the group in front of the words, so {"scan"} runs as --control PATH
    // central scan. With no words the request is central alone, whose answer tells whether a
    // connection and advertising are on.
    auto board = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--control", control, "central"});
        return system_test::run(BOARD_EXECUTABLE, args);
    };

    TmuxSession tmux("ble_apps_test", &firmware);
    tmux.open_shell(MAINCTL_EXECUTABLE, folder / "link.sock");
    // The second argument of wait is how often the text must have shown. Old lines still count, so
    // a repeated text needs a rising number: this prompt is 1, the ones after the two applications
    // are 2 and 3.
    ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();

    // The beacon: what a scanner sees, a connection and a disconnection.
    tmux.type("ble_ibeacon");
    ASSERT_TRUE(tmux.wait("| Welcome to BLE iBeacon shell! |")) << tmux.screen();
    ASSERT_TRUE(tmux.wait("[ibeacon] Set Scan Response Data Success")) << tmux.screen();
    ASSERT_TRUE(tmux.wait("[ibeacon] Start advertising ...", 2)) << tmux.screen();
    Result r = board({"scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("adv 0201021affffff0215fb0b57a2822844cd913a94a122ba12061122334433\n"));
    EXPECT_THAT(r.out, HasSubstr("name iBeaconKVX\n"));
    r = board({"connect", "rssi", "-60"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(tmux.wait("[ibeacon] Connected to address : 66:55:44:33:22:11 RSSI : -60")) << tmux.screen();
    ASSERT_EQ(board({"disconnect"}).status, 0);
    ASSERT_TRUE(tmux.wait("[ibeacon] Disconnected")) << tmux.screen();
    // The count goes from 2 to 3 because the disconnection must start advertising again; waiting
    // for 2 would be met by the old lines.
    ASSERT_TRUE(tmux.wait("[ibeacon] Start advertising ...", 3)) << tmux.screen();
    tmux.type("exit");
    ASSERT_TRUE(tmux.wait("917>:", 2)) << tmux.screen();
    r = board({});
    EXPECT_THAT(r.out, HasSubstr("advertising no\n"));

    // The echo: a central subscribes, writes "hello" and gets it back; leaving ends the connection.
    tmux.type("ble_usart_echo");
    ASSERT_TRUE(tmux.wait("| Welcome to BLE USART shell! |")) << tmux.screen();
    ASSERT_TRUE(tmux.wait("[ble_usart] Start advertising ... Local Name : KVX_Usart_Echo")) << tmux.screen();
    r = board({"scan"});
    EXPECT_THAT(r.out, HasSubstr("name KVX_Usart_Echo\n"));
    ASSERT_EQ(board({"connect", "dle", "2m"}).status, 0);
    ASSERT_TRUE(tmux.wait("[ble_usart] Connected, str_remote_address : 66:55:44:33:22:11")) << tmux.screen();
    ASSERT_TRUE(tmux.wait("max buff count =25")) << tmux.screen();
    ASSERT_TRUE(tmux.wait("[ble_usart] Tx Phy rate = 0x2  and Rx Phy rate = 0x2")) << tmux.screen();
    r = board({"discover"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rx = value_handle(r.out, "6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
    const std::string tx = value_handle(r.out, "6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
    ASSERT_FALSE(rx.empty() || tx.empty()) << r.out;
    // Subscribing comes before the write: the echo returns as a notification, which a central
    // receives only once it has enabled it.
    ASSERT_EQ(board({"subscribe", tx}).status, 0);
    ASSERT_EQ(board({"write", rx, "68656c6c6f"}).status, 0);
    ASSERT_TRUE(tmux.wait("[ble_usart] Received data: hello")) << tmux.screen();
    r = board({"notifications"});
    // The line on the terminal shows the data arriving, not the echo leaving, so the answer is
    // polled up to 50 times, 100 ms apart. If nothing comes, r.out stays empty and the comparison
    // below fails.
    for (int i = 0; i < 50 && r.out.empty(); i++) {
        usleep(100000);
        r = board({"notifications"});
    }
    EXPECT_EQ(r.out, "notify " + tx + " 68656c6c6f\n");
    tmux.type("exit");
    ASSERT_TRUE(tmux.wait("917>:", 3)) << tmux.screen();
    // The shell was left with the central still connected, so the exit itself must have ended both
    // the connection and the advertising.
    r = board({});
    EXPECT_THAT(r.out, HasSubstr("connected no\n"));
    EXPECT_THAT(r.out, HasSubstr("advertising no\n"));

    tmux.keys("C-]");
    ASSERT_TRUE(tmux.wait("mainctl-ended-0")) << tmux.screen();
    firmware.pump();
    EXPECT_THAT(firmware.out_text, Not(HasSubstr("System halted")));
}

}  // namespace
