// The BLE peripheral end to end as processes: the firmware, the main controller's side through
// `mainctl ble ...` and a phone's through `board central ...`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using system_test::Child;
using system_test::Result;

using system_test::run;

// The pid in both names keeps test processes that run side by side apart. The test declares this
// object before the firmware's Child, so it is destroyed after it and the paths are removed last.
struct Sockets {
    std::string link = ::testing::TempDir() + "ble_link_" + std::to_string(getpid()) + ".sock";
    std::string control = ::testing::TempDir() + "ble_control_" + std::to_string(getpid()) + ".sock";
    ~Sockets() {
        unlink(link.c_str());
        unlink(control.c_str());
    }
};

// The value handle of the characteristic `uuid` in `board central discover`'s answer.
std::string value_handle(const std::string& discover, const std::string& uuid) {
    // Capture group 1 is the handle in decimal: a line "char 12 props 0x10 2A25" gives "12" for
    // 2A25. An absent uuid gives "", which the caller must rule out before passing it on as a
    // word.
    std::smatch m;
    std::regex line("char ([0-9]+) props 0x[0-9a-f]+ " + uuid);
    return std::regex_search(discover, m, line) ? m[1].str() : "";
}

}  // namespace

TEST(BleProcess, MainControllerAndCentralMeetThroughTheFirmware) {
    Sockets s;
    system_test::TempFolder folder("ble");
    Child firmware(FIRMWARE_EXECUTABLE,
                   system_test::own_paths(folder, {"--link", s.link, "--control", s.control}));
    // This text is the mark that the firmware is far enough along, not a failure of the test: no
    // mainctl has used the link yet.
    ASSERT_TRUE(firmware.wait_for_output("Initial sync failed", 60)) << firmware.out_text;
    // Each call is a new mainctl process with its own connection, so what is registered or enabled
    // must be kept by the firmware. That is why the second init of uart below is refused although
    // another process made the first.
    auto mainctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--link", s.link, "ble"});
        return run(MAINCTL_EXECUTABLE, args);
    };
    auto board = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--control", s.control, "central"});
        return run(BOARD_EXECUTABLE, args);
    };

    Result r = mainctl({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "state: 0 (the firmware reports no state)\n");
    // Value 0 given here is what the central later reads from characteristic 2A25: 534e2d31 goes
    // in and must come out unchanged.
    r = mainctl({"init", "deviceinfo", "0=534e2d31", "1=42", "2=312e30"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "deviceinfo: registered\n");
    ASSERT_EQ(mainctl({"init", "uart"}).status, 0);
    r = mainctl({"init", "uart"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mainctl: uart: already registered\n");
    r = mainctl({"enable"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "advertising: on\n");

    r = board({"scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("name Harnelo\n"));
    EXPECT_THAT(r.out, HasSubstr("appearance 0x0880\n"));
    ASSERT_EQ(board({"connect", "dle", "2m"}).status, 0);
    r = board({"discover"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(" 180A\n"));
    const std::string serial = value_handle(r.out, "2A25");
    const std::string rx = value_handle(r.out, "6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
    const std::string tx = value_handle(r.out, "6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
    ASSERT_FALSE(serial.empty() || rx.empty() || tx.empty()) << r.out;
    r = board({"read", serial});
    EXPECT_EQ(r.out, "value 534e2d31\n");

    ASSERT_EQ(board({"subscribe", tx}).status, 0);
    ASSERT_EQ(mainctl({"notify", "uart", "1", "70696e67"}).status, 0);
    // The answer is read once, without a retry, so the notification gets half a second to pass
    // from mainctl through the firmware to the central.
    usleep(500000);
    r = board({"notifications"});
    EXPECT_EQ(r.out, "notify " + tx + " 70696e67\n");

    // The watcher has to be running before the central writes, so it is a background child, unlike
    // the mainctl calls above that run to their end.
    Child watch(MAINCTL_EXECUTABLE, {"--link", s.link, "ble", "watch"});
    usleep(3000000);  // connected and handshaken
    ASSERT_EQ(board({"write", rx, "706f6e67"}).status, 0);
    EXPECT_TRUE(watch.wait_for_output("write uart 0 706f6e67\n", 20)) << watch.err_text;
    // An interrupt is the ordinary way to end the watch, so it must still exit with status 0.
    kill(watch.pid, SIGINT);
    EXPECT_EQ(watch.wait_exit(20), 0) << watch.err_text;

    ASSERT_EQ(board({"disconnect"}).status, 0);
    usleep(500000);
    // No second enable was sent: advertising must come back by itself once the central has gone.
    r = board({});
    EXPECT_THAT(r.out, HasSubstr("advertising yes\n"));
    firmware.pump();
    EXPECT_THAT(firmware.out_text, ::testing::Not(HasSubstr("System halted")));
}

// This test starts no firmware. Bad arguments give status 2, while a good command to a socket
// nobody serves gives 1. The 120 digits are only 60 bytes of data, so the 70-byte limit is passed
// by counting the rest of the frame too.
TEST(BleProcess, MainctlBleRefusesBadArgumentsWithOneLine) {
    const std::string missing = ::testing::TempDir() + "no_such_firmware.sock";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* line;
    } cases[] = {
        {{"ble"}, 2, "mainctl: ble needs a subcommand"},
        {{"ble", "frob"}, 2, "mainctl: unknown ble subcommand 'frob'"},
        {{"ble", "init", "heart"}, 2, "mainctl: 'heart' is not a service"},
        {{"ble", "init", "uart", "0=zz"}, 2, "mainctl: '0=zz' is not INDEX=HEX"},
        {{"ble", "notify", "uart", "1"}, 2, "mainctl: ble notify needs a service, an index and hex data"},
        {{"ble", "init", "deviceinfo", "0=" + std::string(120, 'a')},
         2,
         "mainctl: the frame would exceed 70 bytes"},
        {{"--link", missing, "ble", "status"}, 1, "mainctl: cannot connect to the link socket "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Result r = run(MAINCTL_EXECUTABLE, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.err, StartsWith(c.line));
    }
    Result help = run(MAINCTL_EXECUTABLE, {"ble", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("Usage: mainctl ble"));
}
