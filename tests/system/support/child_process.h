// A host program started by a process-level test: its standard output and error collected as they
// come, waited for by a marker or by its exit, killed when the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace system_test {

// A folder of a test's own under the test temporary folder, removed with what it holds at the end:
// every firmware a test starts keeps its sockets and flash there, never beside another one's.
struct TempFolder {
    std::string path;
    explicit TempFolder(const std::string& tag = "fw") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "_XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        path = pattern;
    }
    ~TempFolder() {
        const std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// `args` with --link, --control and --flash-dir in `folder` for those it does not give.
inline std::vector<std::string> own_paths(const TempFolder& folder, std::vector<std::string> args) {
    const auto has = [&](const char* option) {
        for (const std::string& a : args)
            if (a == option || a.rfind(std::string(option) + "=", 0) == 0) return true;
        return false;
    };
    if (!has("--link")) args.insert(args.begin(), {"--link", folder / "link.sock"});
    if (!has("--control")) args.insert(args.begin(), {"--control", folder / "control.sock"});
    if (!has("--flash-dir")) args.insert(args.begin(), {"--flash-dir", folder / "flash"});
    return args;
}

// TOVI_SIM_TIME is set for the child: real time unless `virtual_time`.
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

struct Result {
    int status;
    std::string out, err;
};

// A firmware of the test's own (FIRMWARE_EXECUTABLE, named by system_test_support), booted: its
// sockets and flash in a folder nobody else uses; constructed once its start-up hooks have run.
struct BootedFirmware {
    TempFolder folder;
    std::string link = folder / "link.sock";
    std::string control = folder / "control.sock";
    Child firmware{FIRMWARE_EXECUTABLE, own_paths(folder, {})};
    explicit BootedFirmware(const std::string& tag) : folder(tag) {
        EXPECT_TRUE(firmware.wait_for_output("startup hooks", 60)) << firmware.out_text;
    }
};

// Runs `program` to its end (or `seconds`): its exit status (-1 on time-out) and its output.
inline Result run(const char* program, std::vector<std::string> args, int seconds = 60) {
    Child c(program, std::move(args));
    const int status = c.wait_exit(seconds);
    return {status, c.out_text, c.err_text};
}

// mainctl and tools/board's program run to their end (system_test_support names them).
inline Result mainctl(std::vector<std::string> args, int seconds = 60) {
    return run(MAINCTL_EXECUTABLE, std::move(args), seconds);
}
inline Result board(std::vector<std::string> args, int seconds = 60) {
    return run(BOARD_EXECUTABLE, std::move(args), seconds);
}

}  // namespace system_test
