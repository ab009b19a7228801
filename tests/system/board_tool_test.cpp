// tools/board's program against a running firmware: each request's answer on standard output, an
// error answer or an unreachable board as one line on standard error with its exit status; and the
// firmware program's options for the board's Wi-Fi world (access points from a file, the TAP device).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// The outcome of one finished program: its exit status, or 128 plus the signal number when a
// signal ended it, and all it wrote to each stream.
struct Result {
    int status;
    std::string out, err;
};

// Reads until end of file, which a pipe gives only once every copy of its write end is closed. A
// read error ends the loop in the same way, with the text gathered so far.
std::string read_all(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)n);
    return text;
}

// Runs a program to its end and collects both streams through a pipe each. There is no time limit:
// a program that does not exit blocks the caller, so this suits only runs that end by themselves.
Result run(const char* program, const std::vector<std::string>& words) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // The pointers refer to the strings in `words`, which the forked child has as its own copy
        // and leaves unchanged until execv takes over. The list starts with the program's path and
        // must end with a null pointer.
        std::vector<char*> argv = {(char*)program};
        for (const std::string& w : words) argv.push_back((char*)w.c_str());
        argv.push_back(nullptr);
        execv(program, argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and buffered output
        // inherited from the test process, which would otherwise run or appear twice.
        _exit(127);
    }
    // The parent's copies of the write ends must go before reading, or read_all would never see
    // the end of file.
    close(out[1]);
    close(err[1]);
    Result r;
    // Standard output is drained to its end before standard error is touched, so the error text
    // has to fit in the pipe's buffer until then; the one-line errors tested here do.
    r.out = read_all(out[0]);
    r.err = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 2 gives 2; an end by SIGKILL, signal 9, gives 137, so a crash cannot pass for
    // one of the expected statuses 0, 1 and 2.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

Result run_board(const std::vector<std::string>& words) {
    return run(BOARD_EXECUTABLE, words);
}

// A firmware process that lives as long as this object. The constructor returns once the start
// lines are read, or after a failure or 30 seconds without them; it reports neither, so a test
// notices through start_lines or through its first request.
struct Firmware {
    pid_t pid = -1;
    system_test::TempFolder folder{"board_tool"};
    std::string link, control;
    std::string start_lines;  // its start lines on standard error

    explicit Firmware(std::vector<std::string> options = {}) {
        // Both socket names come from the test's own pid, so one test process can have just one of
        // these objects alive at a time. A rival firmware has to be started by other means, with
        // paths of its own.
        const std::string base = ::testing::TempDir() + "board_tool_" + std::to_string(getpid());
        link = base + ".sock";
        control = base + ".ctl";
        int errs[2];
        if (pipe(errs) != 0) abort();
        pid = fork();
        if (pid == 0) {
            dup2(errs[1], 2);
            close(errs[0]);
            // Only standard error is captured; standard output is discarded, so that the firmware
            // never waits for a reader of it.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            // Set in the child alone, so the test process and the tools it runs keep their
            // environment.
            setenv("TOVI_SIM_TIME", "real", 1);
            std::vector<std::string> args =
                system_test::own_paths(folder, {"--link", link, "--control", control});
            // The program's name goes first as argv[0] and the caller's options go last, behind
            // the default paths.
            args.insert(args.begin(), FIRMWARE_EXECUTABLE);
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char*> argv;
            // These pointers stay good only while `args` is not changed, so they are taken after
            // both insertions.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(FIRMWARE_EXECUTABLE, argv.data());
            _exit(127);
        }
        // With the parent's write end closed, a firmware that dies early shows up as end of file
        // and ends the loop below, rather than using up the whole 30 seconds.
        close(errs[1]);
        // Served once the program has printed where; the lines after it come at once.
        std::string& text = start_lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The text may arrive in pieces, so the label alone is not enough: "flash folder: /tm" is
        // still incomplete, and only a newline after it shows that the whole path is there.
        auto complete = [&] {
            const size_t at = text.find("flash folder: ");
            return at != std::string::npos && text.find('\n', at) != std::string::npos;
        };
        while (!complete() && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {errs[0], POLLIN, 0};
            // The 100 ms limit brings the loop back to check the deadline when the firmware is
            // silent. An interrupted poll is simply tried again.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];  // the start lines are one write: one read takes them all
            const ssize_t n = read(errs[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            text.append(buffer, (size_t)n);
        }
        // Nothing reads the firmware's standard error after this point, so start_lines holds what
        // came at the start and never a later message.
        close(errs[0]);
    }
    // SIGKILL gives the firmware no chance to remove its sockets, so they are removed here.
    // Waiting first makes sure the process is gone before its paths are, and before the folder
    // member is destroyed after this body.
    ~Firmware() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        unlink(link.c_str());
        unlink(control.c_str());
    }
};

}  // namespace

// The cases run in order against one firmware and share its state. The switch reads off, is set to
// apps, and still reads apps after the refused "switch up"; moving or adding a case can change
// what later ones must expect.
TEST(BoardTool, PrintsEachAnswerAndExitsWithItsOutcome) {
    Firmware firmware;
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out, err;
    };
    const std::string c = firmware.control;
    // The press lengths 10, 20 and 21 mark the debounce limit: 20 ms is still warned about because
    // a press must be longer than that, and 21 is the first length without the line. The warning
    // leaves the status at 0.
    const Case cases[] = {
        {{"--control", c, "switch"}, 0, "switch off\n", ""},
        {{"--control", c, "switch", "apps"}, 0, "", ""},
        {{"--control=" + c, "switch"}, 0, "switch apps\n", ""},
        {{"--control", c, "encoder", "turn", "-3"}, 0, "", ""},
        {{"--control", c, "light"}, 0, "light off\nred off\ngreen off\nblue off\n", ""},
        // Usage errors, the board's or the tool's, exit 2; a failed request exits 1.
        {{"--control", c, "nothing"}, 2, "", "board: usage: unknown request 'nothing' (try help)\n"},
        {{"--control", c, "button", "press", "nope"},
         2,
         "",
         "board: usage: no button 'nope' (ok, back, start)\n"},
        {{"--control", c, "encoder", "turn", "x"},
         2,
         "",
         "board: usage: encoder turn N [MS]  (N from -1000 to 1000)\n"},
        {{"--control", c, "switch", "up"},
         2,
         "",
         "board: usage: no position 'up' (vexa, status, off, apps, settings)\n"},
        {{"--control", c, "ap", "remove", "Nowhere"}, 1, "", "board: no access point Nowhere\n"},
        // A press the firmware's debounce does not let through is still sent, with one line.
        {{"--control", c, "button", "press", "start", "10"},
         0,
         "",
         "board: a press of 10 ms is not longer than the firmware's debounce (20 ms): it may not see it\n"},
        {{"--control", c, "button", "press", "start", "20"},
         0,
         "",
         "board: a press of 20 ms is not longer than the firmware's debounce (20 ms): it may not see it\n"},
        {{"--control", c, "button", "press", "start", "21"}, 0, "", ""},
        {{"--control", c}, 2, "", "board: no request given (see --help; 'board help' lists the requests)\n"},
        {{"--bogus", "light"}, 2, "", "board: unknown option '--bogus' (see --help)\n"},
        {{"--control"}, 2, "", "board: --control needs a path (see --help)\n"},
        // A newline would make two requests of one.
        {{"--control", c, "light\nswitch", "apps"},
         2,
         "",
         "board: word 1 holds a control character; requests are words of printable text\n"},
        {{"--control", c, "ap", "add", "ssid=a\tb"},
         2,
         "",
         "board: word 3 holds a control character; requests are words of printable text\n"},
        {{"--control", c, "--", "switch"}, 0, "switch apps\n", ""},
        // Every word of the access points, the central and the radio: missing, unknown or malformed.
        {{"--control", c, "ap", "add"}, 2, "", "board: usage: ssid missing\n"},
        {{"--control", c, "ap", "add", "ssid=Lab2", "security=bogus"},
         2,
         "",
         "board: usage: unknown security \"bogus\"\n"},
        {{"--control", c, "ap", "add", "ssid=X", "rssi=abc"},
         2,
         "",
         "board: usage: bad rssi \"abc\" (dBm, -127 to 0)\n"},
        {{"--control", c, "ap", "frobnicate"},
         2,
         "",
         "board: usage: ap list|add WORD...|remove SSID|BSSID|clear\n"},
        {{"--control", c, "central", "connect", "mtu", "abc"},
         2,
         "",
         "board: usage: unknown connect option 'mtu'\n"},
        {{"--control", c, "central", "bogus"}, 2, "", "board: usage: unknown central request 'bogus'\n"},
        {{"--control", c, "central", "mtu", "abc"}, 2, "", "board: usage: mtu takes one size from 23 to 65535\n"},
        {{"--control", c, "central", "read"}, 2, "", "board: usage: read needs a handle\n"},
        {{"--control", c, "radio", "log", "x"}, 2, "", "board: usage: bad count 'x'\n"},
        {{"--control", c, "radio", "fail", "sl_net_init", "zero"}, 2, "", "board: usage: bad status 'zero'\n"},
        {{"--control", c, "radio", "dtm", "70000"}, 2, "", "board: usage: bad count '70000' (0 to 65535)\n"},
        // A request that is well formed and fails exits 1.
        {{"--control", c, "central", "discover"}, 1, "", "board: not connected\n"},
        {{"--control", c, "ap", "remove", "Nowhere"}, 1, "", "board: no access point Nowhere\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words.back());
        const Result r = run_board(k.words);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, k.err);
    }
    // This help is a request answered through the control socket. Each name is searched with a
    // newline before it, so it has to begin a line and cannot be met by a mention within another
    // one.
    const Result help = run_board({"--control", c, "help"});
    EXPECT_EQ(help.status, 0);
    for (const char* group : {"\nbutton press", "\nswitch ", "\nencoder turn", "\nlight "}) {
        EXPECT_NE(help.out.find(group), std::string::npos) << group;
    }
}

TEST(BoardTool, UnreachableBoardIsOneLineAndStatusOne) {
    const Result r = run_board({"--control", ::testing::TempDir() + "no_such_board.ctl", "light"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("board: cannot reach the board at "), std::string::npos) << r.err;
    // The first newline must also be the last character, which makes the text exactly one line.
    // Empty text would pass here, since both sides would be npos, but the search above has already
    // ruled it out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

namespace {

// The temporary stream is closed at the end of its statement, so the file is complete before its
// path is returned. The pid keeps parallel runs apart, and the caller removes the file.
std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid());
    std::ofstream(path) << text;
    return path;
}

}  // namespace

// The access points of a run come from the file, and tools/board changes them while it runs.
TEST(BoardTool, AccessPointsFromTheFileAndOnTheBoard) {
    // The comment and the blank line must be skipped. The second network leaves out channel, rssi
    // and security to show the defaults, which the list below gives as 1, -50 and open.
    const std::string file = write_file("aps",
                                        "# the test's two networks\n"
                                        "ssid=Lab bssid=02:00:00:00:0a:01 channel=11 rssi=-42 security=wpa2 "
                                        "passphrase=secret\n"
                                        "\n"
                                        "ssid=\"Guest Net\" bssid=02:00:00:00:0a:02 echo=1\n");
    Firmware firmware({"--ap-file", file});
    const std::string c = firmware.control;
    Result r = run_board({"--control", c, "ap", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ssid=Lab bssid=02:00:00:00:0a:01 channel=11 rssi=-42 security=wpa2 passphrase=secret\n"
              "ssid=\"Guest Net\" bssid=02:00:00:00:0a:02 channel=1 rssi=-50 security=open echo=1\n");

    // The same name and address as the first entry, but without a passphrase. The refusal must
    // also leave the list alone: the removal that follows counts one Lab, not two.
    r = run_board({"--control", c, "ap", "add", "ssid=Lab", "bssid=02:00:00:00:0a:01", "security=wpa3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "board: usage: a secured access point needs a passphrase\n");
    r = run_board({"--control", c, "ap", "remove", "Lab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "removed 1\n");
    r = run_board({"--control", c, "ap", "list"});
    EXPECT_EQ(r.out, "ssid=\"Guest Net\" bssid=02:00:00:00:0a:02 channel=1 rssi=-50 security=open echo=1\n");
    // An SSID with a space, as it stands or quoted as the list shows it.
    r = run_board({"--control", c, "ap", "remove", "Guest Net"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed 1\n");
    // The quotes are part of the word itself, as no shell stands between the test and the tool to
    // strip them.
    ASSERT_EQ(run_board({"--control", c, "ap", "add", "ssid=\"With Space\""}).status, 0);
    r = run_board({"--control", c, "ap", "remove", "\"With Space\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed 1\n");
    // An empty list is no output at all with no message in its place.
    EXPECT_EQ(run_board({"--control", c, "ap", "list"}).out, "");
    r = run_board({"--control", c, "help"});
    EXPECT_NE(r.out.find("\nap add ssid=NAME"), std::string::npos) << r.out;
    std::remove(file.c_str());
}

TEST(BoardTool, WithoutAFileTheDefaultAccessPointsAreInRange) {
    Firmware firmware;
    const Result r = run_board({"--control", firmware.control, "ap", "list"});
    EXPECT_EQ(r.status, 0);
    // The passphrases are test fixtures: the list says them.
    for (const char* ap :
         {"ssid=ToviOpen bssid=02:00:00:00:01:01 channel=1 rssi=-45 security=open\n",
          " security=wpa2 passphrase=tovi-passphrase\n", " security=wpa3 passphrase=tovi-wpa3-secret\n"}) {
        EXPECT_NE(r.out.find(ap), std::string::npos) << r.out;
    }
}

// Options the run cannot start with end it at once with one line and their status.
TEST(FirmwareOptions, BadWifiOptionsEndTheRunWithOneLine) {
    const std::string bad = write_file("bad_aps", "ssid=Fine\nssid=Broken colour=red\n");
    const std::string sockets = ::testing::TempDir() + "options_" + std::to_string(getpid());
    // Status 2 marks an option that is wrong in itself, 1 a run that the host cannot provide for.
    // The last name has 27 characters, while a Linux interface name holds at most 15 and its
    // terminator.
    const struct {
        std::vector<std::string> options;
        int status;
        std::string err;
    } cases[] = {
        {{"--ap-file", bad}, 2, "firmware: --ap-file: " + bad + ": line 2: unknown key \"colour\"\n"},
        {{"--ap-file", "/nonexistent/aps"},
         2,
         "firmware: --ap-file: cannot read /nonexistent/aps: No such file or directory\n"},
        {{"--ap-file"}, 2, "firmware: --ap-file needs a value (see --help)\n"},
        {{"--tap", ""}, 2, "firmware: --tap needs a device name\n"},
        {{"--udp-echo", "0"}, 2, "firmware: --udp-echo takes a port from 1 to 65535, not '0'\n"},
        {{"--udp-echo", "7x"}, 2, "firmware: --udp-echo takes a port from 1 to 65535, not '7x'\n"},
        {{"--udp-echo", "5540"}, 2, "firmware: --udp-echo: port 5540 is the Matter port\n"},
        {{"--tap", "a-name-longer-than-ifnamsiz"},
         1,
         "tap device: name too long: a-name-longer-than-ifnamsiz\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.options.front() + " " + k.options.back());
        system_test::TempFolder folder("options");
        std::vector<std::string> args = {"--link",         sockets + ".sock", "--control",
                                         sockets + ".ctl", "--flash-dir",     folder / "flash"};
        args.insert(args.end(), k.options.begin(), k.options.end());
        // Returns only when the firmware has ended. An option wrongly accepted would therefore
        // show as a test that hangs, not as a wrong status.
        const Result r = run(FIRMWARE_EXECUTABLE, args);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
    }
    const Result help = run(FIRMWARE_EXECUTABLE, {"--help"});
    for (const char* option : {"--ap-file PATH", "--tap NAME", "--udp-echo PORT"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    std::remove(bad.c_str());
    unlink((sockets + ".sock").c_str());
    unlink((sockets + ".ctl").c_str());
}

// A second firmware never takes over a live one's sockets or flash, and a path that cannot serve
// is one line: 2 when the option names the wrong thing, 1 when the run cannot start.
TEST(FirmwareOptions, ASecondFirmwareAndUnusablePathsAreRefusedWithOneLine) {
    Firmware live;
    // The live firmware must have finished starting before any rival does, or the rival could take
    // the sockets and the flash folder first.
    ASSERT_NE(live.start_lines.find("flash folder: "), std::string::npos) << live.start_lines;
    system_test::TempFolder other("second");
    // exec keeps the process id, so the pid from fork is the one that the refusals must name as
    // the owner.
    const std::string pid = std::to_string(live.pid);
    const std::string live_flash = live.folder / "flash";
    const std::string file = other / "plain_file";
    std::ofstream(file) << "not a socket\n";
    const struct {
        std::vector<std::string> options;
        int status;
        std::string err;
    } cases[] = {
        {{"--link", live.link},
         1,
         "firmware: link socket " + live.link + " is in use by process " + pid + "\n"},
        {{"--control", live.control},
         1,
         "firmware: control socket " + live.control + " is in use by process " + pid + "\n"},
        {{"--flash-dir", live_flash},
         1,
         "firmware: flash folder " + live_flash + " is in use by process " + pid + "\n"},
        {{"--link", other / "missing/link.sock"},
         2,
         "firmware: link socket " + other / "missing/link.sock" + ": the folder " + other / "missing" +
             " does not exist\n"},
        {{"--link", file}, 2, "firmware: link socket " + file + " is not a socket\n"},
        {{"--ap-file", other.path + "/"},
         2,
         "firmware: --ap-file: " + other.path + "/ is a folder, not a file\n"},
        {{"--flash-dir", "/proc/nope"},
         1,
         "firmware: cannot make the flash folder /proc/nope: No such file or directory\n"},
        {{"--log-file", other.path},
         2,
         "firmware: cannot open the log file " + other.path + ": Is a directory\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.options));
        // The remaining paths come from the second folder, so each case meets the live firmware,
        // or an unusable path, only through the option it tests.
        const Result r = run(FIRMWARE_EXECUTABLE, system_test::own_paths(other, k.options));
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
    }
    // The live one still serves.
    const Result light = run_board({"--control", live.control, "light"});
    // Checked through the control socket that a rival has just asked for: the refusal must not
    // have removed or replaced it.
    EXPECT_EQ(light.status, 0) << light.err;
}

// Relative paths are the caller's: the firmware never changes its folder.
TEST(FirmwareOptions, RelativePathsAreTakenFromTheCallersFolder) {
    system_test::TempFolder here("relative");
    // The folder is changed in the child only, which leaves the test process where it was. The
    // executable's own path is looked up after that change, so it has to be absolute.
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(here.path.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("TOVI_SIM_TIME", "real", 1);
        // The argument list is variadic, so the null that ends it needs the cast to be passed as a
        // pointer.
        execl(FIRMWARE_EXECUTABLE, FIRMWARE_EXECUTABLE, "--link", "rel.sock", "--control", "rel.ctl",
              "--flash-dir", "relflash", (char*)nullptr);
        _exit(127);
    }
    bool served = false;
    // Asks up to 300 times, 100 ms apart, so at least 30 seconds are allowed for the start. The
    // tool uses the full path, which exists only if the firmware took "rel.ctl" from the child's
    // folder.
    for (int i = 0; i < 300 && !served; i++) {
        usleep(100000);
        served = run_board({"--control", here / "rel.ctl", "light"}).status == 0;
    }
    EXPECT_TRUE(served);
    struct stat st;
    EXPECT_EQ(stat((here / "rel.sock").c_str(), &st), 0);
    // The lock file shows that the flash folder too was made below the child's folder.
    EXPECT_EQ(stat((here / "relflash/firmware.lock").c_str(), &st), 0);
    // The child is stopped and reaped before `here` goes out of scope, so no firmware is left
    // working in a folder that is being given up.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The board makes the device and leaves it down for whoever configures it.
TEST(FirmwareOptions, TapMakesTheDeviceForTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "making a TAP device needs root";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/net/tun is missing";
    // At most five digits follow the prefix, so the name has nine characters at the longest and
    // fits an interface name. Pid 123456 gives tvbt23456.
    const std::string name = "tvbt" + std::to_string(getpid() % 100000);
    const std::string sys = "/sys/class/net/" + name;
    {
        // The inner scope ends the firmware at its closing brace, so that the last check of the
        // test runs when the process is gone.
        Firmware firmware({"--tap", name});
        EXPECT_NE(firmware.start_lines.find("\ntap device: " + name + "\n"), std::string::npos)
            << firmware.start_lines;
        std::ifstream flags(sys + "/flags");
        ASSERT_TRUE(flags.good()) << sys << " missing";
        std::string text;
        flags >> text;
        // Linux shows the flags as hex text, whose 0x prefix stoul accepts in base 16. Bit 0 is
        // IFF_UP: 0x1002 gives 0 and passes, 0x1003 gives 1 and fails.
        EXPECT_EQ(std::stoul(text, nullptr, 16) & 1u, 0u) << "the board brought the device up";
        std::ifstream type(sys + "/tun_flags");
        type >> text;
        // IFF_TAP is 0x0002 and IFF_NO_PI is 0x1000. The comparison is exact, so a TUN device or
        // any extra flag, such as one for a persistent device, fails it.
        EXPECT_EQ(std::stoul(text, nullptr, 16), 0x1002u) << "not IFF_TAP | IFF_NO_PI";
    }
    // The device lives as long as the run.
    EXPECT_NE(access(sys.c_str(), F_OK), 0);
}
