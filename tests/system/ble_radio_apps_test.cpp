// The BLE radio test applications from outside, in real time: mainctl shell in a real terminal
// (tmux), the radio's side through `board radio ...`; each line typed once the text it waits for
// shows on the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "tmux_session.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using system_test::Child;
using system_test::TmuxSession;

TEST(BleRadioApps, DirectTestAndPerTestFromMainctlShellInARealTerminal) {
    SYSTEM_TEST_SKIP_WITHOUT_TMUX();
    system_test::TempFolder folder("ble_radio");
    Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {}));
    ASSERT_TRUE(firmware.wait_for_output("startup hooks", 60)) << firmware.out_text;
    const std::string link = folder / "link.sock";
    auto board = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--control", folder / "control.sock", "radio"});
        return system_test::run(BOARD_EXECUTABLE, args);
    };
    TmuxSession tmux("ble_radio_apps_test", &firmware);
    tmux.open_shell(MAINCTL_EXECUTABLE, link);
    ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();

    // The direct test: the receiver counts what the radio says it received.
    tmux.type("ble_test");
    ASSERT_TRUE(tmux.wait("| Welcome to BLE Test shell! |")) << tmux.screen();
    ASSERT_TRUE(tmux.wait("[ble_per] Local device address ")) << tmux.screen();
    tmux.type("rx");
    ASSERT_TRUE(tmux.wait("Rx test mode started. Channel:2434Mhz, Phy:1Mbps")) << tmux.screen();
    system_test::Result r = board({"dtm", "1234"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "dtm rx channel=16 phy=1 modulation=0\nrx packets 1234\n");
    tmux.type("stop");
    ASSERT_TRUE(tmux.wait("Rx mode stopped, number of packets: 1234")) << tmux.screen();
    tmux.type("exit");
    ASSERT_TRUE(tmux.wait("917>:", 2)) << tmux.screen();

    // The PER test: statistics every 500 ms until "stop".
    r = board({"per", "90/10/-55"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    tmux.type("ble_per_test");
    ASSERT_TRUE(tmux.wait("[ble_per] start_app: 1")) << tmux.screen();
    tmux.type("rx");
    ASSERT_TRUE(tmux.wait("BLE PER test Rx started")) << tmux.screen();
    ASSERT_TRUE(tmux.wait("[ble_per] Rx Stats")) << tmux.screen();
    // A slow host (a sanitizer, an emulated CPU) may run the firmware behind the wall clock, so
    // the pace is checked as "never faster than one each 500 ms" over however long four took.
    const size_t first = tmux.count("[ble_per] Rx Stats");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(tmux.wait("[ble_per] Rx Stats", first + 4, 60)) << tmux.screen();
    const size_t later = tmux.count("[ble_per] Rx Stats");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(double(later - first), seconds / 0.5 + 2) << seconds << " s";
    EXPECT_GE(tmux.count("[ble_per] crc_fail_cnt: 10"), later);
    EXPECT_GE(tmux.count("[ble_per] crc_pass_cnt: 90"), later);
    EXPECT_GE(tmux.count("[ble_per] rssi: -55"), later);
    r = board({"per"});
    EXPECT_THAT(r.out, HasSubstr("per rx channel=10 phy=2 access=0x71764129\n"));
    EXPECT_THAT(r.out, HasSubstr("region 1 band 0 mode 0\nwlan radio off\n"));
    tmux.type("stop");
    ASSERT_TRUE(tmux.wait("BLE PER test Rx stopped")) << tmux.screen();
    const size_t stopped = tmux.count("[ble_per] Rx Stats");
    usleep(1500000);
    EXPECT_EQ(tmux.count("[ble_per] Rx Stats"), stopped) << tmux.screen();
    EXPECT_THAT(board({"per"}).out, HasSubstr("per none\n"));
    tmux.type("exit");
    ASSERT_TRUE(tmux.wait("917>:", 3)) << tmux.screen();
    tmux.keys("C-]");
    ASSERT_TRUE(tmux.wait("mainctl-ended-0")) << tmux.screen();
    firmware.pump();
    EXPECT_THAT(firmware.out_text, Not(HasSubstr("System halted")));
}

}  // namespace
