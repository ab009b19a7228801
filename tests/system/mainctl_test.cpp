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
using system_test::Result;
using system_test::run;

std::string link_path() {
    return ::testing::TempDir() + "mainctl_" + std::to_string(getpid()) + ".sock";
}

Result mainctl(std::vector<std::string> args, int seconds = 60) {
    return run(MAINCTL_EXECUTABLE, std::move(args), seconds);
}

}  // namespace

TEST(Mainctl, StatusSendAndMonitorWorkAgainstTheBootedFirmware) {
    const std::string path = link_path();
    Child firmware(FIRMWARE_EXECUTABLE, {"--link", path});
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
