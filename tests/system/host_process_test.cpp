// The firmware process as the host sees it: under the sanitizers a firmware driven on every channel
// ends on Ctrl-C through LeakSanitizer's check and reports no leak; and what it makes on the host
// (the flash folder and files, the link and control sockets) is its owner's only, whatever the umask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using system_test::board;
using system_test::Child;
using system_test::mainctl;
using system_test::Result;

void expect_ok(const Result& r, const std::vector<std::string>& command) {
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(command) << ": " << r.err;
}

mode_t mode_of(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

// Every channel once (the shell, Wi-Fi, input, the light, BLE, the key store) and the board's
// requests, then Ctrl-C: status 0, and in the sanitizer build LeakSanitizer has looked and found
// nothing (a leak would end it with status 23 and its report).
TEST(HostProcess, AFirmwareDrivenOnEveryChannelEndsOnCtrlCWithoutALeak) {
    system_test::BootedFirmware fw("leaks");
    const std::string link = fw.link;
    const std::string backup = fw.folder / "keys.bin";
    const std::vector<std::vector<std::string>> commands = {
        {"status"},
        {"shell", "-c", "uptime"},
        {"wifi", "init"},
        {"wifi", "scan"},
        {"wifi", "connect", "ToviHome", "tovi-passphrase"},
        {"wifi", "info"},
        {"light", "static", "102030"},
        {"ble", "init", "uart"},
        {"ble", "enable"},
        {"keys", "backup", backup},
        {"wifi", "deinit"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args = {"--link", link};
        args.insert(args.end(), command.begin(), command.end());
        expect_ok(mainctl(args, 120), command);
    }
    for (const std::vector<std::string>& request :
         {std::vector<std::string>{"button", "press", "ok", "100"}, {"encoder", "turn", "2"}, {"light"},
          {"ap", "list"}, {"radio", "log", "3"}}) {
        std::vector<std::string> args = {"--control", fw.control};
        args.insert(args.end(), request.begin(), request.end());
        expect_ok(board(args), request);
    }
    kill(fw.firmware.pid, SIGINT);
    EXPECT_EQ(fw.firmware.wait_exit(120), 0) << fw.firmware.err_text;
    EXPECT_THAT(fw.firmware.err_text, Not(HasSubstr("LeakSanitizer")));
    EXPECT_THAT(fw.firmware.out_text, Not(HasSubstr("System halted")));
}

// With umask 000 the flash folder is 0700, its files 0600, and the link and control sockets 0600.
TEST(HostProcess, FlashAndSocketsAreTheOwnersOnlyWhateverTheUmask) {
    const mode_t old = umask(0);
    system_test::TempFolder folder("private");
    const std::string flash = folder / "flash";
    Child firmware(FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {}));
    umask(old);
    ASSERT_TRUE(firmware.wait_for_output("startup hooks", 60)) << firmware.out_text;
    // The key store's flash is made by the first use of the key store.
    expect_ok(mainctl({"--link", folder / "link.sock", "keys", "backup", folder / "keys.bin"}, 120), {"keys"});
    EXPECT_EQ(mode_of(flash), 0700u);
    EXPECT_EQ(mode_of(folder / "link.sock"), 0600u);
    EXPECT_EQ(mode_of(folder / "control.sock"), 0600u);
    for (const char* name : {"firmware.lock", "nwp_common_flash.bin"}) EXPECT_EQ(mode_of(flash + "/" + name), 0600u) << name;
    kill(firmware.pid, SIGINT);
    EXPECT_EQ(firmware.wait_exit(120), 0) << firmware.err_text;
}
