// The firmware executable boots on the host: its log port (the low-power UART's line to the console)
// shows the start-up lines in order, paced at the port's baud, and Ctrl-C ends the process cleanly.
// Its options: --help, the link socket, the log file, the time mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct Firmware {
    pid_t pid = -1;
    int out = -1;
    std::string text;

    int err = -1;
    std::string own_link;
    std::string own_control;
    system_test::TempFolder folder{"boot"};

    explicit Firmware(const char* time_mode, std::vector<std::string> args = {}) {
        // Tests run side by side: each firmware gets a link socket of its own.
        if (std::find(args.begin(), args.end(), "--link") == args.end()) {
            own_link = ::testing::TempDir() + "boot_" + std::to_string(getpid()) + "_" + time_mode + ".sock";
            args.insert(args.begin(), {"--link", own_link});
        }
        if (std::find(args.begin(), args.end(), "--control") == args.end()) {
            own_control =
                ::testing::TempDir() + "boot_" + std::to_string(getpid()) + "_" + time_mode + ".ctl";
            args.insert(args.begin(), {"--control", own_control});
        }
        args = system_test::own_paths(folder, args);
        int fds[2], errs[2];
        if (pipe(fds) != 0 || pipe(errs) != 0) abort();
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(errs[1], 2);
            close(fds[0]);
            close(fds[1]);
            close(errs[0]);
            close(errs[1]);
            setenv("TOVI_SIM_TIME", time_mode, 1);
            std::vector<char*> argv = {(char*)FIRMWARE_EXECUTABLE};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(FIRMWARE_EXECUTABLE, argv.data());
            _exit(127);
        }
        close(fds[1]);
        close(errs[1]);
        out = fds[0];
        err = errs[0];
    }

    // Standard error up to its end (the process has ended or closes it).
    std::string error_text() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = read(err, buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)n);
        return text;
    }

    // Standard error's first line.
    std::string first_error_line() {
        std::string line;
        char c;
        while (read(err, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    int wait_exit() {
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Reads the console until `marker` appeared or `seconds` of wall time passed.
    bool read_until(const std::string& marker, int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (text.find(marker) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            char buffer[512];
            ssize_t n = read(out, buffer, sizeof(buffer));
            if (n <= 0) return false;
            text.append(buffer, (size_t)n);
        }
        return true;
    }

    // Ctrl-C; the exit status, or -1 when the process did not end within a few seconds.
    int interrupt() {
        kill(pid, SIGINT);
        for (int i = 0; i < 500; i++) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    ~Firmware() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        if (err >= 0) close(err);
        if (!own_link.empty()) unlink(own_link.c_str());
        if (!own_control.empty()) unlink(own_control.c_str());
    }
};

struct LogLine {
    unsigned long tick;
    std::string level, tag, message;
};

std::vector<LogLine> log_lines(const std::string& text) {
    static const std::regex line(
        R"((\d+) \x1b\[[0-9;]*m\[([EWIDT ])\]\[([A-Za-z0-9]+)\] \x1b\[0m([^\r]*)\r\n)");
    std::vector<LogLine> lines;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        lines.push_back({std::stoul((*it)[1].str()), (*it)[2].str(), (*it)[3].str(), (*it)[4].str()});
    }
    return lines;
}

}  // namespace

TEST(Boot, StartupLinesInOrderThenRunsUntilCtrlC) {
    Firmware firmware("virtual");
    ASSERT_TRUE(firmware.read_until(" startup hooks\r\n", 30)) << firmware.text;

    std::vector<LogLine> startup;
    for (auto& l : log_lines(firmware.text)) {
        // The services table grows with the services; one Debug line names each.
        if (l.tag == "SvcStartup" && l.level == "I") startup.push_back(l);
    }
    ASSERT_EQ(startup.size(), 2u) << firmware.text;
    EXPECT_THAT(startup[0].message, ::testing::MatchesRegex("Starting [0-9]+ services"));
    EXPECT_EQ(startup[1].level, "I");
    EXPECT_THAT(startup[1].message, ::testing::MatchesRegex("Running [0-9]+ startup hooks"));
    // The first line leaves the low-power UART at 230 400 baud, 43 us a byte, before the second
    // one's tick is read: all but the FIFO's 16 bytes and the one on the wire take a millisecond.
    EXPECT_GE(startup[1].tick, startup[0].tick + 1);
    EXPECT_THAT(firmware.text, ::testing::Not(::testing::HasSubstr("System halted")));

    // Still running: it ends only when told to.
    EXPECT_FALSE(firmware.read_until("never printed", 1));
    EXPECT_EQ(firmware.interrupt(), 0);
}

TEST(Boot, BootsInRealTimeToo) {
    Firmware firmware("real");
    ASSERT_TRUE(firmware.read_until(" startup hooks\r\n", 30)) << firmware.text;
    EXPECT_EQ(firmware.interrupt(), 0);
}

TEST(Boot, OptionsChooseTheLinkSocketTheLogFileAndTheTimeMode) {
    const std::string folder = ::testing::TempDir();
    const std::string link = folder + "boot_link.sock";
    const std::string log = folder + "boot_log.txt";
    Firmware firmware("real", {"--link", link, "--log-file", log, "--time", "virtual"});
    EXPECT_EQ(firmware.first_error_line(), "link socket: " + link);
    ASSERT_TRUE(firmware.read_until(" startup hooks\r\n", 30)) << firmware.text;
    // The link is served there: a peer hears the firmware's side of the sync line first.
    const int peer = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, link.c_str());
    ASSERT_EQ(connect(peer, (sockaddr*)&address, sizeof(address)), 0);
    unsigned char first[12];
    size_t got = 0;
    while (got < sizeof(first)) {
        const ssize_t n = read(peer, first + got, sizeof(first) - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(peer);
    ASSERT_EQ(got, sizeof(first));
    EXPECT_EQ(first[0], 0x02);  // SYNC
    EXPECT_EQ(first[1] | (first[2] << 8), 1);
    EXPECT_EQ(first[11], 1);  // released
    EXPECT_EQ(firmware.interrupt(), 0);
    std::string copy;
    FILE* f = fopen(log.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) copy.append(buffer, n);
    fclose(f);
    // The file is plain text: the console's lines without their escapes and CRs.
    std::string plain;
    for (size_t i = 0; i < firmware.text.size(); i++) {
        const char c = firmware.text[i];
        if (c == '\x1b') {
            if (i + 1 < firmware.text.size() && firmware.text[i + 1] == '[') {
                i += 2;
                while (i < firmware.text.size() && !(firmware.text[i] >= 0x40 && firmware.text[i] <= 0x7e)) i++;
            } else {
                i++;
            }
            continue;
        }
        if (c != '\r') plain += c;
    }
    EXPECT_EQ(copy.find_first_of("\x1b\r"), std::string::npos);
    EXPECT_EQ(copy.substr(0, plain.size()), plain);
    unlink(log.c_str());
    unlink(link.c_str());
}

// The persistent flash files (the network processor's common flash, NVM3) go to the chosen folder,
// made when missing.
TEST(Boot, FlashFolderOptionMakesAndNamesTheFolder) {
    const std::string folder = ::testing::TempDir() + "boot_flash_" + std::to_string(getpid()) + "/nested";
    Firmware firmware("virtual", {"--flash-dir", folder});
    std::string lines;
    for (int i = 0; i < 3; i++) lines += firmware.first_error_line() + "\n";
    EXPECT_NE(lines.find("flash folder: " + folder + "\n"), std::string::npos) << lines;
    struct stat info = {};
    EXPECT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    ASSERT_TRUE(firmware.read_until(" startup hooks\r\n", 30)) << firmware.text;
    EXPECT_EQ(firmware.interrupt(), 0);
    rmdir(folder.c_str());
}

TEST(Boot, HelpListsTheOptionsAndABadOptionFailsWithOneLine) {
    {
        Firmware firmware("virtual", {"--help"});
        EXPECT_TRUE(firmware.read_until("--help", 30));
        EXPECT_EQ(firmware.wait_exit(), 0);
        for (const char* option :
             {"--link PATH", "--control PATH", "--log-file PATH", "--time MODE", "--flash-dir DIR"})
            EXPECT_THAT(firmware.text, ::testing::HasSubstr(option));
    }
    const std::vector<std::string> bad[] = {{"--bogus"}, {"--time", "sometimes"}, {"--link"}, {"stray"}};
    for (const auto& args : bad) {
        Firmware firmware("virtual", args);
        EXPECT_EQ(firmware.wait_exit(), 2) << args[0];
        const std::string text = firmware.error_text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_THAT(text, ::testing::HasSubstr("firmware: ")) << text;
    }
}
