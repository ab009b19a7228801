// The shell applications from outside, in real time: mainctl shell in a real terminal (tmux), each
// line typed once the text it waits for shows on the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.h"
#include "tmux_session.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using system_test::Child;
using system_test::TmuxSession;

// Boots the firmware on a given link socket and flash folder, and removes its two socket files
// again when it goes out of scope. The flash folder belongs to the caller, which is what lets a
// second instance start on the data the first one left.
struct Firmware {
    std::string link;
    std::unique_ptr<Child> child;
    Firmware(const std::string& socket, const std::string& flash_dir) : link(socket) {
        child = std::make_unique<Child>(
            FIRMWARE_EXECUTABLE, std::vector<std::string>{"--link", link, "--control", link + ".control",
                                                          "--flash-dir", flash_dir});
        // EXPECT, since a gtest ASSERT returns a value-less `return` that a constructor cannot
        // take: a failed boot is recorded and the test runs on to its first wait for a prompt.
        EXPECT_TRUE(child->wait_for_output("startup hooks", 60)) << child->out_text;
    }
    // This body runs before the members are destroyed, so `link` is still valid here and the Child
    // still exists.
    ~Firmware() {
        unlink(link.c_str());
        unlink((link + ".control").c_str());
    }
};

TEST(ShellApps, CryptoTestAndNvm3TestFromMainctlShellInARealTerminal) {
    // The process id keeps runs side by side apart: with pid 4321 the names end in
    // shell_apps_4321.sock, shell_apps_4321.sock.control and shell_apps_4321_flash.
    const std::string base = ::testing::TempDir() + "shell_apps_" + std::to_string(getpid());
    const std::string flash = base + "_flash";
    const std::string link = base + ".sock";
    // Start from an empty store: entries left under a reused process id could satisfy the checks
    // below.
    ASSERT_EQ(system(("rm -rf " + flash + " && mkdir -p " + flash).c_str()), 0);
    {
        // The block ends the first firmware before the second takes the same socket path. Inside
        // it `tmux` is declared last and so destroyed first, while the Child it points to still
        // exists.
        Firmware firmware(link, flash);
        TmuxSession tmux("shell_apps_test", firmware.child.get());
        tmux.open_shell(MAINCTL_EXECUTABLE, link, "a");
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
        // The prompt from before crypto_test already counts as one, so only a second one shows
        // that the main shell is back; after nvm3_test it takes a third.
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
    TmuxSession tmux("shell_apps_test", firmware.child.get());
    tmux.open_shell(MAINCTL_EXECUTABLE, link, "b");
    ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();
    tmux.type("nvm3_test");
    ASSERT_TRUE(tmux.wait("[crypto_test] Wi-Fi APSTA interface init")) << tmux.screen();
    tmux.type("print");
    // Nobody typed `test` in this session, so these entries can only come from the flash folder.
    ASSERT_TRUE(tmux.wait("> 10: 7")) << tmux.screen();
    EXPECT_EQ(tmux.count("> 2: KVX NVM3 Test"), 1u);
    // The match runs on to the next heading, so key 1, deleted before the restart, must be the
    // only one listed.
    EXPECT_THAT(tmux.screen(), HasSubstr("Keys of objects deleted from NVM3:\n> 1\nKeys and contents"));

    // Ctrl-] inside the nested shell ends mainctl, and with it the command on the firmware's side.
    tmux.keys("C-]");
    ASSERT_TRUE(tmux.wait("mainctl-ended-0")) << tmux.screen();
    ASSERT_TRUE(firmware.child->wait_for_output("Stopping", 20)) << firmware.child->out_text;
    // A scan without another `wifi init` shows that the interrupted command left the Wi-Fi service
    // up.
    const system_test::Result scan =
        system_test::run(MAINCTL_EXECUTABLE, {"--link", link, "wifi", "scan"}, 60);
    EXPECT_EQ(scan.status, 0) << scan.out << scan.err;

    tmux.open_shell(MAINCTL_EXECUTABLE, link, "c");
    ASSERT_TRUE(tmux.wait("917>:", 1, 60)) << tmux.screen();
    tmux.type("nvm3_test");
    // nvm3_test shows the same nested prompt as crypto_test.
    ASSERT_TRUE(tmux.wait("crypto_test>:")) << tmux.screen();
    tmux.type("exit");
    ASSERT_TRUE(tmux.wait("917>:", 2)) << tmux.screen();
    tmux.keys("C-]");
    ASSERT_TRUE(tmux.wait("mainctl-ended-0")) << tmux.screen();
    EXPECT_THAT(firmware.child->out_text, Not(HasSubstr("System halted")));
    system(("rm -rf " + flash).c_str());
}

}  // namespace
