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
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string out_text, err_text;

    Child(const char* program, std::vector<std::string> args, bool virtual_time = false) {
        int o[2], e[2];
        if (pipe(o) != 0 || pipe(e) != 0) abort();
        pid = fork();
        if (pid == 0) {
            dup2(o[1], 1);
            dup2(e[1], 2);
            for (int fd : {o[0], o[1], e[0], e[1]}) close(fd);
            setenv("TOVI_SIM_TIME", virtual_time ? "virtual" : "real", 1);
            std::vector<char*> argv = {(char*)program};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(127);
        }
        close(o[1]);
        close(e[1]);
        out = o[0];
        err = e[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        fcntl(err, F_SETFL, O_NONBLOCK);
    }

    void pump() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(out, buffer, sizeof(buffer))) > 0) out_text.append(buffer, (size_t)n);
        while ((n = read(err, buffer, sizeof(buffer))) > 0) err_text.append(buffer, (size_t)n);
    }

    bool wait_for_output(const std::string& marker, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (out_text.find(marker) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
            poll(p, 2, 50);
            pump();
        }
        return true;
    }

    // The exit status, or -1 when it did not end within `seconds`.
    int wait_exit(int seconds) {
        for (int i = 0; i < seconds * 100; i++) {
            int status;
            pump();
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                pump();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(out);
        close(err);
    }
};

std::string link_path() {
    return ::testing::TempDir() + "mainctl_" + std::to_string(getpid()) + ".sock";
}

struct Result {
    int status;
    std::string out, err;
};

Result mainctl(std::vector<std::string> args, int seconds = 60) {
    Child c(MAINCTL_EXECUTABLE, std::move(args));
    const int status = c.wait_exit(seconds);
    return {status, c.out_text, c.err_text};
}

}  // namespace

namespace {

Result board(std::vector<std::string> args) {
    Child c(BOARD_EXECUTABLE, std::move(args));
    const int status = c.wait_exit(60);
    return {status, c.out_text, c.err_text};
}

}  // namespace

TEST(InputsThroughMainctl, BoardPressesAndTurnsReachInputAndLightSetsTheBoardsColour) {
    const std::string link = link_path();
    const std::string control = ::testing::TempDir() + "inputs_" + std::to_string(getpid()) + ".ctl";
    Child firmware(FIRMWARE_EXECUTABLE, {"--link", link, "--control", control});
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
