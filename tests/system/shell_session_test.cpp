// The remote shell outlives its main controller: the firmware has one shell session, and a Spawn
// while a shell is open means the main controller lost its own. Run from outside, in real time:
// `mainctl shell -c` back to back, and after a `mainctl shell` killed without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;

namespace {

using system_test::Child;
using system_test::Result;

struct Booted : system_test::BootedFirmware {
    Booted() : BootedFirmware("shell_session") {}
};

Result uptime(const std::string& path) {
    return system_test::run(MAINCTL_EXECUTABLE, {"--link", path, "shell", "-c", "uptime"}, 60);
}

void expect_answer(const Result& r, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr("Uptime")) << what << ": " << r.out << r.err;
}

// An interactive `mainctl shell` whose input stays open (no terminal: no raw mode), until killed.
struct Interactive {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string text;

    explicit Interactive(const std::string& path) {
        int i[2], o[2];
        if (pipe(i) != 0 || pipe(o) != 0) abort();
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            for (int fd : {i[0], i[1], o[0], o[1]}) close(fd);
            execl(MAINCTL_EXECUTABLE, MAINCTL_EXECUTABLE, "--link", path.c_str(), "shell", (char*)nullptr);
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
    }

    bool wait_for(const std::string& marker, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (text.find(marker) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p = {out, POLLIN, 0};
            poll(&p, 1, 50);
            char buffer[1024];
            ssize_t n;
            while ((n = read(out, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
        }
        return true;
    }

    void kill_hard() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    ~Interactive() {
        if (pid > 0) kill_hard();
        close(in);
        close(out);
    }
};

}  // namespace

TEST(ShellSession, TenOneCommandShellsBackToBackAllAnswer) {
    Booted booted;
    for (int i = 0; i < 10; i++) expect_answer(uptime(booted.link), "run " + std::to_string(i + 1));
}

TEST(ShellSession, AfterAShellKilledWithoutAWordTheNextOnesAnswer) {
    Booted booted;
    {
        Interactive shell(booted.link);
        ASSERT_TRUE(shell.wait_for("917>", 30)) << shell.text;
        // A command that keeps running when its main controller goes.
        const std::string keys = "top\r";
        ASSERT_EQ(write(shell.in, keys.data(), keys.size()), (ssize_t)keys.size());
        ASSERT_TRUE(shell.wait_for("top", 30)) << shell.text;
        shell.kill_hard();
    }
    for (int i = 0; i < 3; i++)
        expect_answer(uptime(booted.link), "after the kill, run " + std::to_string(i + 1));
}
