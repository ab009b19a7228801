// mainctl against the booted firmware over its link socket: status, send and monitor, and the one
// line and exit status of each failure.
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
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using system_test::Child;
using system_test::mainctl;
using system_test::Result;

std::string link_path() {
    return ::testing::TempDir() + "mainctl_" + std::to_string(getpid()) + ".sock";
}

}  // namespace

TEST(Mainctl, StatusSendAndMonitorWorkAgainstTheBootedFirmware) {
    const std::string path = link_path();
    system_test::TempFolder folder("mainctl");
    Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {"--link", path}));
    ASSERT_TRUE(firmware.wait_for_output("Initial sync failed", 60)) << firmware.out_text;

    const Result status = mainctl({"--link", path, "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_THAT(status.out, StartsWith("link: up\n"));
    EXPECT_THAT(status.out, HasSubstr("socket: " + path + "\n"));

    // A second connection finds the firmware up and asks it for a handshake of its own.
    const Result sent = mainctl({"--link", path, "send", "3", "01 00 00 ff"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.err, "");

    Child monitor(MAINCTL_EXECUTABLE, {"--link", path, "monitor"});
    usleep(3000000);
    kill(monitor.pid, SIGINT);
    EXPECT_EQ(monitor.wait_exit(20), 0) << monitor.err_text;
    EXPECT_EQ(monitor.err_text, "");

    firmware.pump();
    EXPECT_THAT(firmware.out_text, Not(HasSubstr("Corrupted frame received")));
    EXPECT_THAT(firmware.out_text, Not(HasSubstr("sync failed\r\n")));
    unlink(path.c_str());
}

// The link serves one peer: a second call fails at once with a line that names --wait, or waits
// for the link with it.
TEST(Mainctl, ABusyLinkFailsAtOnceOrIsWaitedFor) {
    system_test::TempFolder folder("busy");
    const std::string path = folder / "link.sock";
    Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {}));
    ASSERT_TRUE(firmware.wait_for_output("Initial sync failed", 60)) << firmware.out_text;
    {
        Child monitor(MAINCTL_EXECUTABLE, {"--link", path, "monitor"});
        usleep(1500000);
        const Result busy = mainctl({"--link", path, "status"});
        EXPECT_EQ(busy.status, 1);
        EXPECT_THAT(busy.err, HasSubstr("another peer is connected"));
        EXPECT_THAT(busy.err, HasSubstr("--wait SECONDS"));
        EXPECT_EQ(std::count(busy.err.begin(), busy.err.end(), '\n'), 1) << busy.err;

        Child waiting(MAINCTL_EXECUTABLE, {"--link", path, "--wait", "30", "status"});
        usleep(1000000);
        kill(monitor.pid, SIGINT);
        EXPECT_EQ(monitor.wait_exit(20), 0) << monitor.err_text;
        EXPECT_EQ(waiting.wait_exit(40), 0) << waiting.err_text;
        EXPECT_THAT(waiting.out_text, StartsWith("link: up\n"));
    }
    firmware.pump();
}

// A streaming command ends with status 0 once nobody reads its output (a closed pipe, as `| head`
// leaves it, or a SIGPIPE), and lets the link go at once: the next call needs no --wait.
TEST(Mainctl, StreamingCommandsEndWhenTheirOutputIsClosed) {
    system_test::TempFolder folder("streams");
    const std::string path = folder / "link.sock";
    Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {}));
    ASSERT_TRUE(firmware.wait_for_output("Initial sync failed", 60)) << firmware.out_text;
    const struct {
        std::vector<std::string> command;
        bool sigpipe;  // else the pipe is closed
    } cases[] = {
        {{"monitor"}, false}, {{"input"}, false}, {{"ble", "watch"}, false},
        {{"monitor"}, true},  {{"input"}, true},  {{"ble", "watch"}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.command) + (k.sigpipe ? " SIGPIPE" : " closed pipe"));
        // It waits for the link while a probe below holds it: on a loaded host the two meet often.
        std::vector<std::string> args = {"--link", path, "--wait", "120"};
        args.insert(args.end(), k.command.begin(), k.command.end());
        Child streaming(MAINCTL_EXECUTABLE, args);
        // It holds the link once another call is refused.
        bool holds = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!holds && std::chrono::steady_clock::now() < give_up) {
            usleep(100000);
            firmware.pump();
            holds = mainctl({"--link", path, "status"}).status == 1;
        }
        ASSERT_TRUE(holds) << streaming.err_text;
        if (k.sigpipe) {
            kill(streaming.pid, SIGPIPE);
        } else {
            close(streaming.out);
            streaming.out = open("/dev/null", O_RDONLY);
        }
        EXPECT_EQ(streaming.wait_exit(30), 0) << streaming.err_text;
        EXPECT_EQ(streaming.err_text, "");
        const Result next = mainctl({"--link", path, "status"});
        EXPECT_EQ(next.status, 0) << next.err;
    }
    firmware.pump();
}

// The first BLE request of a fresh firmware may be a registration; the state's answer is a success.
TEST(Mainctl, BleFirstRequestsWork) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"ble", "init", "battery", "0=50"}, "battery: registered\n"},
        {{"ble", "status"}, "state: 0 (the firmware reports no state)\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.args));
        system_test::TempFolder folder("blefirst");
        const std::string path = folder / "link.sock";
        Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {}));
        ASSERT_TRUE(firmware.wait_for_output("Initial sync failed", 60)) << firmware.out_text;
        std::vector<std::string> args = {"--link", path};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Result r = mainctl(args);
        firmware.pump();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, "");
    }
}

// Connect takes the security from the scan, and a refused join says why.
TEST(Mainctl, WifiConnectUsesTheScansSecurityAndNamesTheCause) {
    system_test::TempFolder folder("wifi");
    const std::string path = folder / "link.sock";
    Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {}));
    ASSERT_TRUE(firmware.wait_for_output("Initial sync failed", 60)) << firmware.out_text;
    ASSERT_EQ(mainctl({"--link", path, "wifi", "init"}).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"ToviOpen"}, 0, "connected to ToviOpen\n", ""},
        {{"ToviOpen", "a-passphrase"},
         2,
         "",
         "mainctl: wifi connect: ToviOpen is an open network and takes no passphrase (see mainctl wifi "
         "--help)\n"},
        {{"ToviHome", "not-the-passphrase"}, 1, "", "mainctl: wifi connect: wrong passphrase or security\n"},
        {{"ToviHome", "tovi-passphrase"}, 0, "connected to ToviHome\n", ""},
        {{"Nowhere", "x"},
         1,
         "",
         "mainctl: wifi connect: Nowhere: access point not found (not in the scan; --security NAME connects "
         "regardless)\n"},
        {{"Nowhere", "x", "--security", "wpa2"}, 1, "", "mainctl: wifi connect: access point not found\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.args));
        std::vector<std::string> args = {"--link", path, "wifi", "connect"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Result r = mainctl(args, 120);
        firmware.pump();
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, k.err);
        if (r.status == 0) EXPECT_EQ(mainctl({"--link", path, "wifi", "disconnect"}).status, 0);
    }
}

TEST(Mainctl, EachFailureIsOneLineAndAnExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* line;
    };
    const std::string missing = ::testing::TempDir() + "no_such_firmware.sock";
    const std::vector<Case> cases = {
        {"no socket", {"--link", missing, "status"}, 1, "mainctl: cannot connect to the link socket "},
        {"channel out of range", {"--link", missing, "send", "16", "00"}, 2, "mainctl: channel '16' is not"},
        {"not hex", {"--link", missing, "send", "3", "0g"}, 2, "mainctl: '0g' is not hex data"},
        {"unknown command", {"frobnicate"}, 2, "mainctl: unknown command 'frobnicate'"},
        {"no command", {}, 2, "Usage: mainctl"},
        // After "--" a word is an argument: --help here is a passphrase, not a request for help.
        {"help after --",
         {"--link", missing, "wifi", "connect", "Home", "--", "--help"},
         1,
         "mainctl: cannot connect to the link socket "},
        {"command after --",
         {"--link", missing, "--", "status"},
         1,
         "mainctl: cannot connect to the link socket "},
        {"bad --wait", {"--wait", "soon", "status"}, 2, "mainctl: --wait takes a number of seconds"},
        {"--link without a path", {"--link"}, 2, "mainctl: --link needs a value"},
        // Values are checked before the link: an index the service lacks, a malformed --linger.
        {"an index the service lacks",
         {"--link", missing, "ble", "init", "uart", "5=00"},
         2,
         "mainctl: uart has characteristics 0 to 1, not 5"},
        {"--linger without seconds",
         {"--link", missing, "shell", "--linger", "soon", "-c", "uptime"},
         2,
         "mainctl: shell: --linger takes whole seconds"},
        // The rainbow takes a colour as its help says: only the missing firmware fails.
        {"a rainbow with a colour",
         {"--link", missing, "light", "rainbow", "102030"},
         1,
         "mainctl: cannot connect to the link socket "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = mainctl(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.err, StartsWith(c.line));
        if (c.status == 1) EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    for (const char* command : {"status", "send", "monitor"}) {
        const Result r = mainctl({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_THAT(r.out, StartsWith(std::string("Usage: mainctl ") + command));
    }
    const Result top = mainctl({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_THAT(top.out, HasSubstr("  monitor"));
}
