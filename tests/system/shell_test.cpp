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
#include <cstdlib>
#include <fstream>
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
using system_test::run;
using system_test::TmuxSession;

struct Booted : system_test::BootedFirmware {
    Booted() : BootedFirmware("shell") {}
};

Result shell_c(const std::string& path, const std::string& command) {
    return system_test::run(MAINCTL_EXECUTABLE, {"--link", path, "shell", "-c", command}, 120);
}

// The firmware's last console lines (its log of the remote shell's sessions), for a failure's message.
std::string console_tail(system_test::BootedFirmware& booted) {
    booted.firmware.pump();
    const std::string& text = booted.firmware.out_text;
    const size_t keep = 6000;
    return "\nthe firmware's console, last lines:\n" + (text.size() > keep ? text.substr(text.size() - keep) : text);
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
    const Result free = shell_c(booted.link, "free");
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(free.err, "");
    const std::vector<std::string> lines = lines_of(free.out);
    ASSERT_EQ(lines.size(), 6u) << free.out;
    const char* labels[] = {"Free heap size",     "Total heap size", "Minimum heap size",
                            "Maximum heap block", "Pool free",       "Maximum pool block"};
    for (size_t i = 0; i < 6; i++)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(std::string(labels[i]) + ": [0-9]+"))) << lines[i];

    const Result info = shell_c(booted.link, "device_info");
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

// Calls back to back (1000; 200 under the sanitizers): each one ends its session before it leaves,
// so no call finds the shell of the one before still open.
TEST(Shell, CallsBackToBackAllAnswer) {
    Booted booted;
    for (int i = 0; i < BACK_TO_BACK_CALLS; i++) {
        const Result free = shell_c(booted.link, "free");
        booted.firmware.pump();  // a console nobody reads stops the firmware
        ASSERT_EQ(free.status, 0) << "call " << i << ": " << free.err << console_tail(booted);
        ASSERT_EQ(lines_of(free.out).size(), 6u) << "call " << i << ": " << free.out << console_tail(booted);
    }
    EXPECT_THAT(booted.firmware.out_text, Not(HasSubstr("Spawn dropped")));
}

// A caller that goes away while its command runs closes the shell behind it: the next call gets a
// fresh one at once.
// However the caller goes, the next shell opens at once: a command that still has much to print
// into a closed pipe (the dump's 640 lines, an application's output) ends as fast as with a reader,
// and a command that prints nothing for long (log) ends with its reader too.
TEST(Shell, ACallerThatGoesAwayClosesItsShell) {
    Booted booted;
    const struct {
        const char* how;
        std::vector<std::string> args;
        int signal;         // 0: the pipe is closed, or --timeout ends it
        const char* shows;  // what the caller waits for before it goes
    } cases[] = {
        {"Ctrl-C of top", {"shell", "-c", "top"}, SIGINT, "Threads"},
        {"SIGTERM of log", {"shell", "-c", "log"}, SIGTERM, "CTRL+C"},
        {"closed pipe of top", {"shell", "-c", "top"}, 0, "Threads"},
        {"closed pipe of a quiet log", {"shell", "-c", "log"}, 0, "CTRL+C"},
        {"closed pipe of crypto dump",
         {"shell", "-c", "crypto init", "-c", "crypto dump"},
         0,
         "Read data from NWP flash address"},
        {"closed pipe of crypto_test's aes", {"shell", "-c", "crypto_test", "-c", "aes"}, 0, "AES"},
        {"--timeout of log", {"shell", "--timeout", "1", "-c", "log"}, 0, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.how);
        std::vector<std::string> args = {"--link", booted.link};
        args.insert(args.end(), k.args.begin(), k.args.end());
        Child streaming(MAINCTL_EXECUTABLE, args);
        if (k.shows) {
            ASSERT_TRUE(streaming.wait_for_output(k.shows, 30)) << streaming.err_text;
            if (k.signal != 0) {
                kill(streaming.pid, k.signal);
            } else {
                close(streaming.out);  // as `| head -2` does once it has its lines
                streaming.out = open("/dev/null", O_RDONLY);
            }
        }
        EXPECT_EQ(streaming.wait_exit(30), 0) << streaming.err_text;
        booted.firmware.pump();
        // The first try opens a shell: a firmware still ending the last one would open none within
        // the 5000 ms mainctl waits.
        const Result next = shell_c(booted.link, "uptime");
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_THAT(next.out, HasSubstr("Uptime: "));
    }
    booted.firmware.pump();
    EXPECT_THAT(booted.firmware.out_text, Not(HasSubstr("Spawn dropped")));
}

// The exit status follows what the shell tells; colours reach a terminal only, or when asked.
TEST(Shell, ExitStatusFollowsTheCommandAndPipesGetNoColour) {
    Booted booted;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"-c", "free"}, 0, ""},
        {{"-c", "bogus"}, 1, "mainctl: shell: the firmware's shell has no such command\n"},
        {{"-c", "crypto read 1 1 99"}, 1, "mainctl: shell: the command failed (RET: 1)\n"},
        {{"--timeout", "soon", "-c", "free"}, 2, nullptr},
        {{"--color=sometimes", "-c", "free"}, 2, nullptr},
        {{"-c"}, 2, nullptr},
        {{"-c", ""}, 2, "mainctl: shell: -c needs a command, not an empty line (see mainctl shell --help)\n"},
        {{"--timeout", "1"}, 2, nullptr},
        {{"stray"}, 2, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.args));
        std::vector<std::string> args = {"--link", booted.link, "shell"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Result r = system_test::run(MAINCTL_EXECUTABLE, args, 60);
        booted.firmware.pump();
        EXPECT_EQ(r.status, k.status) << r.err;
        if (k.err) EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), k.status == 0 ? 0 : 1) << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    }
    const Result coloured = system_test::run(
        MAINCTL_EXECUTABLE, {"--link", booted.link, "shell", "--color=always", "-c", "bogus"});
    EXPECT_EQ(coloured.status, 1);
    EXPECT_THAT(coloured.out, HasSubstr("\x1b[31mcould not find command `bogus`"));
}

// A bench script: several commands in one session, each once the shell waits at a prompt again
// (the main one or an application's), with the exit status of the first that fails.
TEST(Shell, AScriptRunsAnApplicationsSubcommandsAndStopsAtTheFirstFailure) {
    Booted booted;
    system_test::TempFolder folder("script");
    const std::string file = folder / "nvm3.txt";
    std::ofstream(file) << "# the store's self-test\nnvm3_test\n\n  test\nexit\n";
    const std::string missing = folder / "none.txt";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out_has, out_lacks;
        const char* err;
    } cases[] = {
        {"a sub-command inside the application",
         {"-c", "nvm3_test", "-c", "test", "-c", "exit"},
         0,
         {"[crypto_test] Wi-Fi APSTA interface init\n",
          "\nWrire-Read key 1 OK\nDelete key 1 OK\nCounter 10 OK\n"},
         {"crypto_test>:", "917>:", "Welcome to HARNELO"},
         ""},
        {"the same from a script file", {"-f", file}, 0, {"\nCounter 10 OK\n"}, {}, ""},
        {"left inside the application", {"-c", "nvm3_test", "-c", "print"}, 0, {"> 10: 7\n"}, {}, ""},
        {"an unknown sub-command",
         {"-c", "nvm3_test", "-c", "bogus", "-c", "test"},
         1,
         {"could not find command `bogus`"},
         {"Counter 10 OK"},
         "mainctl: shell: 'bogus' (command 2 of 3): the firmware's shell has no such command\n"},
        {"a failed result line stops the script",
         {"-c", "uptime", "-c", "crypto read 1 1 99", "-c", "free"},
         1,
         {"Uptime: ", "RET: 1\n"},
         {"Free heap size"},
         "mainctl: shell: 'crypto read 1 1 99' (command 2 of 3): the command failed (RET: 1)\n"},
        {"--timeout bounds each command, and the script goes on",
         {"--timeout", "1", "-c", "log", "-c", "uptime"},
         0,
         {"Uptime: "},
         {},
         ""},
        {"exit of the main shell last", {"-c", "uptime", "-c", "exit"}, 0, {"Uptime: "}, {}, ""},
        {"an empty command", {"-c", "uptime", "-c", ""}, 2, {}, {}, nullptr},
        {"a command of two lines", {"-c", "uptime\nfree"}, 2, {}, {}, nullptr},
        {"an empty script file", {"-f", "/dev/null"}, 2, {}, {}, nullptr},
        {"no script file", {"-f", missing}, 1, {}, {}, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args = {"--link", booted.link, "shell"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Result r = system_test::run(MAINCTL_EXECUTABLE, args, 120);
        booted.firmware.pump();
        EXPECT_EQ(r.status, k.status) << r.out << r.err;
        for (const std::string& text : k.out_has) EXPECT_THAT(r.out, HasSubstr(text));
        for (const std::string& text : k.out_lacks) EXPECT_THAT(r.out, Not(HasSubstr(text)));
        if (k.err) EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), k.status == 0 ? 0 : 1) << r.err;
        // Into a pipe: plain text with LF line ends.
        EXPECT_EQ(r.out.find_first_of("\x1b\r"), std::string::npos) << r.out;
        // The session is closed behind the script, wherever it stopped.
        const Result next = shell_c(booted.link, "uptime");
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_THAT(next.out, HasSubstr("Uptime: "));
    }
    EXPECT_THAT(booted.firmware.out_text, Not(HasSubstr("System halted")));
}

// ---- a real terminal ----

TEST(Shell, InteractiveInARealTerminal) {
    Booted booted;
    TmuxSession tmux("shell_test", &booted.firmware, {120, 40});
    tmux.open_shell(MAINCTL_EXECUTABLE, booted.link);
    // The prompt without its trailing blank, which a capture of the pane may trim.
    ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();
    EXPECT_THAT(tmux.screen(), HasSubstr("Welcome to HARNELO 917 Command Line Interface!"));
    // One line when connected, with the way out.
    EXPECT_THAT(tmux.screen(), HasSubstr("mainctl: connected to the firmware's shell on " + booted.link +
                                         "; Ctrl-] leaves\n"));

    tmux.type("help");
    ASSERT_TRUE(tmux.wait("Available commands:", 1, 20)) << tmux.screen();
    // Output comes as it is made: wait for the rows, not only the heading.
    EXPECT_TRUE(tmux.wait("free_blocks", 1, 20)) << tmux.screen();

    // Tab completes the only command that starts so.
    tmux.keys("upti Tab");
    ASSERT_TRUE(tmux.wait("917>: uptime", 1, 20)) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait("Uptime: 00d 00h", 1, 20)) << tmux.screen();

    tmux.type("top");
    ASSERT_TRUE(tmux.wait("AppID", 1, 20)) << tmux.screen();
    EXPECT_TRUE(tmux.wait("CliIntercomSrv", 1, 20)) << tmux.screen();
    tmux.keys("C-c");
    tmux.type("echo after top");
    ASSERT_TRUE(tmux.wait("\nafter top", 1, 20)) << tmux.screen();

    // Ctrl-] leaves, the program ends with status 0 and the terminal is a cooked one again.
    tmux.keys("C-]");
    ASSERT_TRUE(tmux.wait("mainctl-ended-0", 1, 20)) << tmux.screen();
    EXPECT_THAT(tmux.run("display -p -t s '#{pane_current_command}'"), Not(HasSubstr("mainctl")));
    EXPECT_THAT(booted.firmware.out_text, Not(HasSubstr("System halted")));
}

}  // namespace
