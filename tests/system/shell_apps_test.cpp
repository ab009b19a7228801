// The shell applications from outside, in real time: mainctl shell in a real terminal (tmux), each
// line typed once the text it waits for shows on the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using system_test::Child;

struct Firmware {
    std::string link;
    std::unique_ptr<Child> child;
    Firmware(const std::string& socket, const std::string& flash_dir) : link(socket) {
        child = std::make_unique<Child>(
            FIRMWARE_EXECUTABLE, std::vector<std::string>{"--link", link, "--control", link + ".control",
                                                          "--flash-dir", flash_dir});
        EXPECT_TRUE(child->wait_for_output("startup hooks", 60)) << child->out_text;
    }
    ~Firmware() {
        unlink(link.c_str());
        unlink((link + ".control").c_str());
    }
};

struct Tmux {
    Child* firmware;
    std::string server = "shell_apps_test_" + std::to_string(getpid());
    std::string session;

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
            firmware->pump();
            usleep(100000);
        }
        return false;
    }
    void type(const std::string& line) { run("send-keys -t " + session + " '" + line + "' Enter"); }
    void keys(const std::string& keys) { run("send-keys -t " + session + " " + keys); }
    void open_shell(const std::string& name, const std::string& link) {
        session = name;
        const std::string command = "tmux -L " + server + " new-session -d -s " + name + " -x 250 -y 60 '" +
                                    MAINCTL_EXECUTABLE + " --link " + link +
                                    " shell; echo mainctl-ended-$?; sleep 60' </dev/null >/dev/null 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << command;
    }
    ~Tmux() { run("kill-server"); }
};

TEST(ShellApps, CryptoTestAndNvm3TestFromMainctlShellInARealTerminal) {
    const std::string base = ::testing::TempDir() + "shell_apps_" + std::to_string(getpid());
    const std::string flash = base + "_flash";
    const std::string link = base + ".sock";
    ASSERT_EQ(system(("rm -rf " + flash + " && mkdir -p " + flash).c_str()), 0);
    {
        Firmware firmware(link, flash);
        Tmux tmux{firmware.child.get()};
        tmux.open_shell("a", link);
        ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();

        tmux.type("crypto_test");
        ASSERT_TRUE(tmux.wait("| Welcome to crypto test shell! |")) << tmux.screen();
        ASSERT_TRUE(tmux.wait("crypto_test>:")) << tmux.screen();
        tmux.type("sha");
        ASSERT_TRUE(tmux.wait("Crypto SHA done")) << tmux.screen();
        for (const char* tag : {"SHA1", "SHA256", "SHA384", "SHA512", "SHA224"})
            EXPECT_EQ(tmux.count(std::string(tag) + " mode success"), 1u) << tag;
        EXPECT_EQ(tmux.count("mode failed"), 0u);
        tmux.type("exit");
        ASSERT_TRUE(tmux.wait("917>:", 2)) << tmux.screen();

        tmux.type("nvm3_test");
        ASSERT_TRUE(tmux.wait("| Welcome to nvm3 test shell! |")) << tmux.screen();
        ASSERT_TRUE(tmux.wait("[crypto_test] Wi-Fi APSTA interface init")) << tmux.screen();
        tmux.type("test");
        ASSERT_TRUE(tmux.wait("Counter 10 OK")) << tmux.screen();
        EXPECT_EQ(tmux.count("Wrire-Read key 1 OK"), 1u);
        EXPECT_EQ(tmux.count("Delete key 1 OK"), 1u);
        tmux.type("print");
        ASSERT_TRUE(tmux.wait("> 10: 7")) << tmux.screen();
        EXPECT_EQ(tmux.count("> 2: KVX NVM3 Test"), 1u);
        tmux.type("exit");
        ASSERT_TRUE(tmux.wait("917>:", 3)) << tmux.screen();
        tmux.keys("C-]");
        ASSERT_TRUE(tmux.wait("mainctl-ended-0")) << tmux.screen();
        EXPECT_THAT(firmware.child->out_text, Not(HasSubstr("System halted")));
    }

    // The store survives a restart of the firmware on the same flash folder.
    Firmware firmware(link, flash);
    // The Wi-Fi service holds the processor first: the command must leave it up for it.
    const system_test::Result init =
        system_test::run(MAINCTL_EXECUTABLE, {"--link", link, "wifi", "init"}, 60);
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    Tmux tmux{firmware.child.get()};
    tmux.open_shell("b", link);
    ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();
    tmux.type("nvm3_test");
    ASSERT_TRUE(tmux.wait("[crypto_test] Wi-Fi APSTA interface init")) << tmux.screen();
    tmux.type("print");
    ASSERT_TRUE(tmux.wait("> 10: 7")) << tmux.screen();
    EXPECT_EQ(tmux.count("> 2: KVX NVM3 Test"), 1u);
    EXPECT_THAT(tmux.screen(), HasSubstr("Keys of objects deleted from NVM3:\n> 1\nKeys and contents"));

    // Ctrl-] inside the nested shell ends mainctl, and with it the command on the firmware's side.
    tmux.keys("C-]");
    ASSERT_TRUE(tmux.wait("mainctl-ended-0")) << tmux.screen();
    ASSERT_TRUE(firmware.child->wait_for_output("Stopping", 20)) << firmware.child->out_text;
    const system_test::Result scan =
        system_test::run(MAINCTL_EXECUTABLE, {"--link", link, "wifi", "scan"}, 60);
    EXPECT_EQ(scan.status, 0) << scan.out << scan.err;

    tmux.open_shell("c", link);
    ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();
    tmux.type("nvm3_test");
    ASSERT_TRUE(tmux.wait("crypto_test>:")) << tmux.screen();
    tmux.type("exit");
    ASSERT_TRUE(tmux.wait("917>:", 2)) << tmux.screen();
    tmux.keys("C-]");
    ASSERT_TRUE(tmux.wait("mainctl-ended-0")) << tmux.screen();
    EXPECT_THAT(firmware.child->out_text, Not(HasSubstr("System halted")));
    system(("rm -rf " + flash).c_str());
}

}  // namespace
