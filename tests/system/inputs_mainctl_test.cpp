// mainctl input and mainctl light against the booted firmware, with tools/board as the hands on the
// board: a press and a turn reach mainctl input as lines, a colour set by mainctl light is the light
// the board reads back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using system_test::board;
using system_test::Child;
using system_test::mainctl;
using system_test::Result;

std::string link_path() {
    return ::testing::TempDir() + "mainctl_" + std::to_string(getpid()) + ".sock";
}

// Busy loops, one for each core, for as long as it lives: beside the tests running in parallel, a
// host that runs the firmware late.
struct BusyHost {
    std::vector<pid_t> loops;
    BusyHost() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; i++) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) loops.push_back(pid);
        }
    }
    ~BusyHost() {
        for (pid_t pid : loops) kill(pid, SIGKILL);
        for (pid_t pid : loops) waitpid(pid, nullptr, 0);
    }
};

}  // namespace

TEST(InputsThroughMainctl, BoardPressesAndTurnsReachInputAndLightSetsTheBoardsColour) {
    const std::string link = link_path();
    const std::string control = ::testing::TempDir() + "inputs_" + std::to_string(getpid()) + ".ctl";
    system_test::TempFolder folder("inputs");
    Child firmware(FIRMWARE_EXECUTABLE,
                   system_test::own_paths(folder, {"--link", link, "--control", control}));
    ASSERT_TRUE(firmware.wait_for_output("Running", 60)) << firmware.out_text << firmware.err_text;

    {
        Child input(MAINCTL_EXECUTABLE, {"--link", link, "input"});
        // The switch's position at start is the first event.
        ASSERT_TRUE(input.wait_for_output("switch Off\n", 60)) << input.out_text << input.err_text;
        ASSERT_EQ(board({"--control", control, "button", "press", "ok", "60"}).status, 0);
        ASSERT_TRUE(input.wait_for_output("button Ok release\n", 30)) << input.out_text;
        ASSERT_EQ(board({"--control", control, "switch", "apps", "bounce", "3"}).status, 0);
        ASSERT_TRUE(input.wait_for_output("switch Apps\n", 30)) << input.out_text;
        ASSERT_EQ(board({"--control", control, "encoder", "turn", "-3"}).status, 0);
        ASSERT_TRUE(input.wait_for_output("encoder ", 30)) << input.out_text;
        // The turn may arrive as more than one delta: wait until they add up to -3.
        int total = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (total != -3 && std::chrono::steady_clock::now() < deadline) {
            total = 0;
            for (size_t at = input.out_text.find("encoder "); at != std::string::npos;
                 at = input.out_text.find("encoder ", at + 1)) {
                total += std::stoi(input.out_text.substr(at + 8));
            }
            if (total != -3) input.wait_for_output("never", 1);
        }
        EXPECT_EQ(total, -3) << input.out_text;
        EXPECT_THAT(input.out_text,
                    StartsWith("switch Off\nbutton Ok press\nbutton Ok release\nswitch Apps\n"));
        kill(input.pid, SIGINT);
        EXPECT_EQ(input.wait_exit(30), 0);
    }

    const Result set = mainctl({"--link", link, "light", "static", "102030"});
    ASSERT_EQ(set.status, 0) << set.err;
    std::string shown;
    for (int i = 0; i < 100; i++) {
        shown = board({"--control", control, "light"}).out;
        if (shown.rfind("light 102030", 0) == 0) break;
        usleep(50000);
    }
    EXPECT_EQ(shown, "light 102030\nred 3750/60000\ngreen 7500/60000\nblue 11250/60000\n");

    ASSERT_EQ(mainctl({"--link", link, "light", "off"}).status, 0);
    for (int i = 0; i < 100 && shown.rfind("light off", 0) != 0; i++) {
        shown = board({"--control", control, "light"}).out;
        usleep(50000);
    }
    EXPECT_EQ(shown, "light off\nred off\ngreen off\nblue off\n");

    const Result bad = mainctl({"--link", link, "light", "static", "12345"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, StartsWith("mainctl: light takes off, static RRGGBB"));
    unlink(control.c_str());
}

// A press lasts its length on the firmware's clock, however late the host runs the firmware: each
// press of a little more than the debounce is seen once, in order, beside a busy host in real time.
TEST(InputsThroughMainctl, ShortPressesBesideABusyHostAreAllSeen) {
    const std::string link = link_path();
    const std::string control = ::testing::TempDir() + "presses_" + std::to_string(getpid()) + ".ctl";
    system_test::TempFolder folder("presses");
    Child firmware(FIRMWARE_EXECUTABLE,
                   system_test::own_paths(folder, {"--link", link, "--control", control}));
    ASSERT_TRUE(firmware.wait_for_output("Running", 60)) << firmware.out_text << firmware.err_text;
    Child input(MAINCTL_EXECUTABLE, {"--link", link, "input"});
    ASSERT_TRUE(input.wait_for_output("switch Off\n", 60)) << input.out_text << input.err_text;

    constexpr int kPresses = 8;
    std::string expected = "switch Off\n";
    {
        BusyHost busy;
        for (int n = 1; n <= kPresses; n++) {
            SCOPED_TRACE(n);
            const Result press = board({"--control", control, "button", "press", "start", "30"});
            ASSERT_EQ(press.status, 0) << press.err;
            EXPECT_EQ(press.err, "");
            expected += "button Start press\nbutton Start release\n";
            // The release is the board's: it comes however the firmware saw the press.
            for (int i = 0; i < 300 && board({"--control", control, "button"}).out.find("start pressed") !=
                                           std::string::npos;
                 i++) {
                usleep(10000);
            }
            // What the firmware reports of a press it saw comes within the debounce after the release.
            usleep(200000);
            input.pump();
        }
    }
    // Seen or not, every press has been reported by now, or never will be.
    input.wait_for_output("never", 2);
    EXPECT_EQ(input.out_text, expected);
    kill(input.pid, SIGINT);
    EXPECT_EQ(input.wait_exit(30), 0);
    unlink(control.c_str());
}
