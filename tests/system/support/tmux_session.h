// `mainctl shell` in a real terminal: a tmux server of the test's own, its sessions read back from
// the screen and typed into. The server is named after the test and its process, so that tests run
// side by side never share one; it is killed with what runs in it when the test ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"

namespace system_test {

// Whether tmux can run here at all.
inline bool tmux_installed() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// A test body that needs tmux begins with this: without it the test reports itself skipped.
#define SYSTEM_TEST_SKIP_WITHOUT_TMUX() \
    if (!system_test::tmux_installed()) \
    GTEST_SKIP() << "tmux is not installed (tools/setup/setup.sh installs it)"

// A session's terminal size.
struct TmuxSize {
    int columns = 250;
    int rows = 60;
};

struct TmuxSession {
    // The firmware whose console is read while the screen is watched: a console pipe nobody reads
    // fills up and stops the firmware.
    Child* firmware;
    std::string server;
    TmuxSize size;
    std::string session = "s";

    TmuxSession(const std::string& tag, Child* firmware, TmuxSize size = {})
        : firmware(firmware), server(tag + "_" + std::to_string(getpid())), size(size) {}
    ~TmuxSession() { run("kill-server"); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // A session `name` running `mainctl --link LINK shell`, made the one read and typed into; when
    // mainctl ends, "mainctl-ended-STATUS" shows and the pane stays a while to be read.
    void open_shell(const std::string& mainctl, const std::string& link, const std::string& name = "s") {
        session = name;
        // The server it starts must not hold our pipes open.
        const std::string command = "tmux -L " + server + " new-session -d -s " + name + " -x " +
                                    std::to_string(size.columns) + " -y " + std::to_string(size.rows) + " '" +
                                    mainctl + " --link " + link +
                                    " shell; echo mainctl-ended-$?; sleep 60' </dev/null >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A tmux command on the server: what it printed, errors included.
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

    // The whole pane with its history, wrapped lines joined.
    std::string screen() { return run("capture-pane -p -J -S - -t " + session); }

    size_t count(const std::string& text) {
        const std::string s = screen();
        size_t n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) n++;
        return n;
    }

    // Waits until `text` shows `times` times in all.
    bool wait(const std::string& text, size_t times = 1, int seconds = 30) {
        for (int i = 0; i < seconds * 10; i++) {
            if (count(text) >= times) return true;
            if (firmware) firmware->pump();
            usleep(100000);
        }
        return false;
    }

    // `line` typed and Enter pressed.
    void type(const std::string& line) { run("send-keys -t " + session + " '" + line + "' Enter"); }
    // Keys by tmux's names ("C-]", "Tab", "Enter"), or words typed as they are.
    void keys(const std::string& keys) { run("send-keys -t " + session + " " + keys); }
};

}  // namespace system_test
