// The firmware executable boots on the host: its log port (the console) shows the start-up lines in
// order, in virtual time, and Ctrl-C ends the process cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Firmware {
    pid_t pid = -1;
    int out = -1;
    std::string text;

    explicit Firmware(const char* time_mode) {
        int fds[2];
        if (pipe(fds) != 0) abort();
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("TOVI_SIM_TIME", time_mode, 1);
            execl(FIRMWARE_EXECUTABLE, FIRMWARE_EXECUTABLE, (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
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
    ASSERT_TRUE(firmware.read_until("Running 0 startup hooks\r\n", 30)) << firmware.text;

    std::vector<LogLine> startup;
    for (auto& l : log_lines(firmware.text)) {
        if (l.tag == "SvcStartup") startup.push_back(l);
    }
    ASSERT_EQ(startup.size(), 2u) << firmware.text;
    EXPECT_EQ(startup[0].level, "I");
    EXPECT_EQ(startup[0].message, "Starting 0 services");
    EXPECT_EQ(startup[1].level, "I");
    EXPECT_EQ(startup[1].message, "Running 0 startup hooks");
    EXPECT_LE(startup[0].tick, startup[1].tick);
    EXPECT_THAT(firmware.text, ::testing::Not(::testing::HasSubstr("System halted")));

    // Still running: it ends only when told to.
    EXPECT_FALSE(firmware.read_until("never printed", 1));
    EXPECT_EQ(firmware.interrupt(), 0);
}

TEST(Boot, BootsInRealTimeToo) {
    Firmware firmware("real");
    ASSERT_TRUE(firmware.read_until("Running 0 startup hooks\r\n", 30)) << firmware.text;
    EXPECT_EQ(firmware.interrupt(), 0);
}
