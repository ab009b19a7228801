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
