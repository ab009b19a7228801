// The remote shell from outside, in real time: mainctl shell -c against the booted firmware, and
// mainctl shell in a real terminal (tmux), read back from the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using system_test::Child;
using system_test::Result;
using system_test::run;

struct Booted {
    std::string path = ::testing::TempDir() + "shell_" + std::to_string(getpid()) + ".sock";
    Child firmware{FIRMWARE_EXECUTABLE, {"--link", path}};
    Booted() { EXPECT_TRUE(firmware.wait_for_output("startup hooks", 60)) << firmware.out_text; }
    ~Booted() { unlink(path.c_str()); }
};

Result shell_c(const std::string& path, const std::string& command) {
    return system_test::run(MAINCTL_EXECUTABLE, {"--link", path, "shell", "-c", command}, 120);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TEST(Shell, OneCommandPrintsItsOutputWithoutBannerOrPrompt) {
    Booted booted;
    const Result free = shell_c(booted.path, "free");
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(free.err, "");
    const std::vector<std::string> lines = lines_of(free.out);
    ASSERT_EQ(lines.size(), 6u) << free.out;
    const char* labels[] = {"Free heap size",     "Total heap size", "Minimum heap size",
                            "Maximum heap block", "Pool free",       "Maximum pool block"};
    for (size_t i = 0; i < 6; i++)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(std::string(labels[i]) + ": [0-9]+"))) << lines[i];

    const Result info = shell_c(booted.path, "device_info");
    EXPECT_EQ(info.status, 0) << info.err;
    const std::vector<std::string> pairs = lines_of(info.out);
    ASSERT_EQ(pairs.size(), 26u) << info.out;
    EXPECT_THAT(pairs[0], ::testing::StartsWith("sl_firmware_commit            : "));
    EXPECT_THAT(pairs[10], ::testing::StartsWith("sl_wifi_mac                   : "));
    EXPECT_THAT(info.out, Not(HasSubstr("917>")));
    EXPECT_THAT(info.out, Not(HasSubstr("Welcome")));
}

TEST(Shell, WithoutAFirmwareOneLineAndAFailure) {
    const Result r = shell_c(::testing::TempDir() + "no_such.sock", "free");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
}

// ---- a real terminal ----

struct Tmux {
    // The firmware whose console is read while the screen is watched: a console pipe nobody reads
    // fills up and stops the firmware.
    Child* firmware;
    std::string server = "shell_test_" + std::to_string(getpid());
    std::string run(const std::string& args) {
        const std::string command = "tmux -L " + server + " " + args + " 2>&1";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
        pclose(p);
        return out;
    }
    std::string screen() { return run("capture-pane -p -t s"); }
    bool wait_screen(const std::string& text, int seconds) {
        for (int i = 0; i < seconds * 10; i++) {
            if (screen().find(text) != std::string::npos) return true;
            firmware->pump();
            usleep(100000);
        }
        return false;
    }
    // The server it starts must not hold our pipe open.
    void start(const std::string& args) {
        const std::string command = "tmux -L " + server + " " + args + " </dev/null >/dev/null 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << command;
    }
    bool alive() { return run("list-sessions").find("s:") != std::string::npos; }
    ~Tmux() { run("kill-server"); }
};

TEST(Shell, InteractiveInARealTerminal) {
    Booted booted;
    Tmux tmux{&booted.firmware};
    tmux.start("new-session -d -s s -x 120 -y 40 '" + std::string(MAINCTL_EXECUTABLE) + " --link " +
               booted.path + " shell; echo mainctl-ended-$?; sleep 30'");
    // capture-pane trims the trailing blank of the prompt.
    ASSERT_TRUE(tmux.wait_screen("917>:", 60)) << tmux.screen();
    EXPECT_THAT(tmux.screen(), HasSubstr("Welcome to HARNELO 917 Command Line Interface!"));

    tmux.run("send-keys -t s help Enter");
    ASSERT_TRUE(tmux.wait_screen("Available commands:", 20)) << tmux.screen();
    // Output comes as it is made: wait for the rows, not only the heading.
    EXPECT_TRUE(tmux.wait_screen("free_blocks", 20)) << tmux.screen();

    // Tab completes the only command that starts so.
    tmux.run("send-keys -t s upti Tab");
    ASSERT_TRUE(tmux.wait_screen("917>: uptime", 20)) << tmux.screen();
    tmux.run("send-keys -t s Enter");
    ASSERT_TRUE(tmux.wait_screen("Uptime: 00d 00h", 20)) << tmux.screen();

    tmux.run("send-keys -t s top Enter");
    ASSERT_TRUE(tmux.wait_screen("AppID", 20)) << tmux.screen();
    EXPECT_TRUE(tmux.wait_screen("CliIntercomSrv", 20)) << tmux.screen();
    tmux.run("send-keys -t s C-c");
    tmux.run("send-keys -t s 'echo after top' Enter");
    ASSERT_TRUE(tmux.wait_screen("\nafter top", 20)) << tmux.screen();

    // Ctrl-] leaves, the program ends with status 0 and the terminal is a cooked one again.
    tmux.run("send-keys -t s C-]");
    ASSERT_TRUE(tmux.wait_screen("mainctl-ended-0", 20)) << tmux.screen();
    EXPECT_THAT(tmux.run("display -p -t s '#{pane_current_command}'"), Not(HasSubstr("mainctl")));
    EXPECT_THAT(booted.firmware.out_text, Not(HasSubstr("System halted")));
}

}  // namespace
