// The launchers in tools/ as a person runs them: --help without building, tools/run-tests running
// every preset whatever an earlier one gave, relative paths taken from the caller's folder, and
// tools/run-firmware starting the firmware again after a reset of the chip (a stand-in firmware
// there). cmake and ctest are stand-ins on PATH here, so nothing is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const std::string kTop = SOURCE_DIR;

// A folder with stand-ins for cmake and ctest that log their arguments and fail when these match
// the shell pattern in $STUB_FAIL.
struct Stubs {
    system_test::TempFolder folder{"launchers"};
    std::string log = folder / "calls.log";
    Stubs() {
        for (const char* tool : {"cmake", "ctest"}) {
            const std::string path = folder / tool;
            std::ofstream(path) << "#!/bin/sh\n"
                                   "echo \""
                                << tool << " $*\" >> '" << log
                                << "'\n"
                                   "case \""
                                << tool
                                << " $*\" in $STUB_FAIL) exit 1 ;; esac\n"
                                   "exit 0\n";
            chmod(path.c_str(), 0755);
        }
    }
    std::string calls() {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Runs a shell command line with the stand-ins first on PATH.
system_test::Result sh(const Stubs& stubs, const std::string& line, const std::string& fail = "nothing",
                       int seconds = 120) {
    const std::string command = "PATH='" + stubs.folder.path + "':\"$PATH\" STUB_FAIL='" + fail + "' " + line;
    return system_test::run("/bin/sh", {"-c", command}, seconds);
}

bool built(const std::string& program) {
    return access((kTop + "/build/host/" + program).c_str(), X_OK) == 0;
}

}  // namespace

TEST(Launchers, HelpPrintsWithoutBuilding) {
    Stubs stubs;
    const struct {
        const char* launcher;
        const char* program;  // the built program whose help it prints; nullptr: its own
        const char* usage;
    } cases[] = {
        {"tools/run-tests", nullptr, "Usage: tools/run-tests"},
        {"tools/run-firmware", nullptr, "Usage: "},
        {"tools/mainctl", "tools/main_controller/mainctl", "Usage: mainctl"},
        {"tools/board", "tools/board_control/board", "Usage: board"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.launcher);
        if (k.program && !built(k.program)) continue;  // a tree without the host build: it would build
        const system_test::Result r = sh(stubs, "'" + kTop + "/" + k.launcher + "' --help", "*", 30);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith(k.usage));
        EXPECT_THAT(r.out, HasSubstr("Exit status: 0 "));
        EXPECT_EQ(stubs.calls(), "") << "it built";
    }
}

TEST(Launchers, RunTestsRunsEveryPresetAndGivesOneVerdictEach) {
    Stubs stubs;
    const system_test::Result r =
        sh(stubs, "'" + kTop + "/tools/run-tests'", "cmake --build --preset host -j*", 300);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nrun-tests: host: FAILED (build)\n"));
    EXPECT_THAT(r.out, HasSubstr("\nrun-tests: host-asan: passed\n"));
    EXPECT_THAT(r.out, HasSubstr("\nrun-tests: cm4: passed\n"));
    EXPECT_THAT(r.out, ::testing::EndsWith("\nrun-tests: FAILED: host (build)\n"));
    const std::string calls = stubs.calls();
    EXPECT_THAT(calls, HasSubstr("ctest --preset host-asan"));
    EXPECT_THAT(calls, HasSubstr("cmake --build --preset cm4"));
    EXPECT_THAT(calls, ::testing::Not(HasSubstr("ctest --preset host -j")));

    const system_test::Result tests =
        sh(stubs, "'" + kTop + "/tools/run-tests'", "ctest --preset host-asan*", 300);
    EXPECT_EQ(tests.status, 1);
    // The failed tests run once more alone, and the verdict says how that went.
    EXPECT_THAT(tests.out, HasSubstr("\nrun-tests: host-asan: FAILED (tests: see above; alone again: failed)\n"));
    EXPECT_THAT(stubs.calls(), HasSubstr("ctest --preset host-asan --rerun-failed"));
    EXPECT_THAT(tests.out, ::testing::EndsWith(
                               "\nrun-tests: FAILED: host-asan (tests: see above; alone again: failed)\n"));
    EXPECT_THAT(tests.out, HasSubstr("\nrun-tests: cm4: passed\n"));

    const system_test::Result green = sh(stubs, "'" + kTop + "/tools/run-tests'", "nothing", 300);
    const bool setup_passed = green.out.find("run-tests: setup: passed\n") != std::string::npos;
    EXPECT_EQ(green.status, setup_passed ? 0 : 1) << green.out;
    if (setup_passed) EXPECT_THAT(green.out, ::testing::EndsWith("\nrun-tests: all passed\n"));
}

// tools/run-firmware stays in the caller's folder: its relative paths are the caller's.
TEST(Launchers, RunFirmwareTakesRelativePathsFromTheCallersFolder) {
    if (!built("sim/board/firmware")) GTEST_SKIP() << "needs the host build's firmware";
    Stubs stubs;
    system_test::TempFolder here("caller");
    system_test::Child firmware(
        "/bin/sh",
        {"-c", "cd '" + here.path + "' && PATH='" + stubs.folder.path + "':\"$PATH\" exec '" + kTop +
                   "/tools/run-firmware' --link rel.sock --control rel.ctl "
                   "--flash-dir relflash"});
    struct stat st;
    bool up = false;
    for (int i = 0; i < 600 && !up; i++) {
        usleep(100000);
        firmware.pump();
        up = stat((here / "rel.ctl").c_str(), &st) == 0;
    }
    EXPECT_TRUE(up) << firmware.err_text;
    EXPECT_EQ(stat((here / "rel.sock").c_str(), &st), 0);
    EXPECT_EQ(stat((here / "relflash/firmware.lock").c_str(), &st), 0);
}

namespace {

// A copy of tools/run-firmware in a tree of its own whose "built firmware" is the stand-in
// (tests/system/support/firmware_standin.cpp), with stand-ins for the setup and cmake, so nothing is
// built and the firmware's exit status is the test's to choose.
struct StandInTree {
    Stubs stubs;
    system_test::TempFolder top{"runfw"};
    system_test::TempFolder records{"standin"};
    StandInTree() {
        const std::string script = top / "tools/run-firmware";
        const std::string setup = top / "tools/setup/setup.sh";
        const std::string command = "mkdir -p '" + top / "tools/setup" + "' '" + top / "tools/build" + "' '" +
                                    top / "build/host/sim/board" + "' && cp '" + kTop +
                                    "/tools/run-firmware' '" + script + "' && cp '" + kTop +
                                    "/tools/build/launch.sh' '" + top / "tools/build" + "/' && ln -s '" +
                                    STANDIN_EXECUTABLE + "' '" + top / "build/host/sim/board/firmware" + "'";
        if (std::system(command.c_str()) != 0) abort();
        std::ofstream(setup) << "#!/bin/sh\nexit 0\n";
        chmod(setup.c_str(), 0755);
    }
    // The shell command line that runs the launcher (as its own process: `exec`) with `plan`.
    std::string line(const std::string& plan, const std::string& options) const {
        return "PATH='" + stubs.folder.path + "':\"$PATH\" STANDIN_DIR='" + records.path +
               "' STANDIN_PLAN='" + plan + "' exec '" + top.path + "/tools/run-firmware' " + options;
    }
    std::vector<std::string> starts() const {
        std::ifstream in(records / "starts");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::string signals() const {
        std::ifstream in(records / "signals");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A start's arguments (without the process id and argv[0], which an emulator running 32-bit programs
// may not pass on).
std::string arguments_of(const std::string& start) {
    const size_t argv0 = start.find('\t');
    const size_t first = start.find('\t', argv0 + 1);
    return first == std::string::npos ? "" : start.substr(first + 1);
}

pid_t pid_of(const std::string& start) {
    return (pid_t)std::stol(start.substr(0, start.find('\t')));
}

// Waits for the stand-in's `n`th start; false after `seconds`.
bool wait_for_start(const StandInTree& tree, system_test::Child& launcher, size_t n, int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
        if (tree.starts().size() >= n) return true;
        launcher.pump();
        usleep(50000);
    }
    return false;
}

bool alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

}  // namespace

// A reset (status 71) starts the firmware again with the very same options; any other end, a
// signal's among them, is the launcher's own end with that status.
TEST(Launchers, RunFirmwareStartsTheFirmwareAgainAfterAResetOnly) {
    const std::string options = "--flash-dir flash --link 'a link.sock' --time virtual";
    const std::string expected_arguments = "--flash-dir\tflash\t--link\ta link.sock\t--time\tvirtual";
    const struct {
        const char* plan;
        int status;
        size_t starts;
    } cases[] = {
        {"71 71 0", 0, 3}, {"71 3", 3, 2}, {"0", 0, 1},   {"1", 1, 1},
        {"2", 2, 1},       {"70", 70, 1},  {"72", 72, 1}, {"71 kill", 128 + SIGKILL, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.plan);
        StandInTree tree;
        const system_test::Result r = sh(tree.stubs, tree.line(k.plan, options), "nothing", 60);
        EXPECT_EQ(r.status, k.status) << r.err;
        const std::vector<std::string> starts = tree.starts();
        ASSERT_EQ(starts.size(), k.starts) << r.err;
        for (const std::string& s : starts) EXPECT_EQ(arguments_of(s), expected_arguments);
        const size_t restarts = k.starts - 1;
        size_t said = 0;
        for (size_t at = 0; (at = r.err.find("starting it again", at)) != std::string::npos; at++) said++;
        EXPECT_EQ(said, restarts) << r.err;
    }
}

// SIGTERM to the launcher, or Ctrl-C (SIGINT to the terminal's process group), switches the
// restarted firmware off: the launcher ends with the firmware's 0 and starts nothing more. A launcher
// killed outright leaves no firmware running either.
TEST(Launchers, RunFirmwareStopsCleanlyOnASignalAfterARestart) {
    const struct {
        const char* name;
        bool process_group;  // Ctrl-C: the whole group; otherwise the launcher alone
        int signal;
        int status;  // the launcher's
    } cases[] = {
        {"SIGTERM to the launcher", false, SIGTERM, 0},
        {"SIGINT to the launcher", false, SIGINT, 0},
        {"Ctrl-C", true, SIGINT, 0},
        {"SIGKILL to the launcher", false, SIGKILL, 128 + SIGKILL},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        StandInTree tree;
        // setsid gives the launcher a process group of its own, as a terminal's foreground job has.
        system_test::Child launcher("/usr/bin/setsid",
                                    {"/bin/sh", "-c", tree.line("71 wait 0", "--flash-dir f")});
        ASSERT_TRUE(wait_for_start(tree, launcher, 2, 60)) << launcher.err_text;
        const pid_t firmware = pid_of(tree.starts()[1]);
        ASSERT_EQ(kill(k.process_group ? -launcher.pid : launcher.pid, k.signal), 0);
        EXPECT_EQ(launcher.wait_exit(30), k.status) << launcher.err_text;
        for (int i = 0; i < 200 && alive(firmware); i++) usleep(50000);
        EXPECT_FALSE(alive(firmware));
        if (alive(firmware)) kill(firmware, SIGKILL);  // no stray firmware after a failure
        EXPECT_THAT(tree.signals(), StartsWith("signal ")) << "the firmware was not switched off";
        EXPECT_EQ(tree.starts().size(), 2u) << "started again after the signal";
    }
}

namespace {

// A tree of its own with copies of the launchers and the setup, whose programs and tools are
// stand-ins that log their calls (one line each) to calls.log: cmake (the configure makes the build
// folder's cache), the setup's helpers, dpkg-query (every package installed), node (too old, so
// matter.js is left alone), and the built programs.
struct LauncherTree {
    system_test::TempFolder top{"launch"};
    std::string log = top / "calls.log";
    std::string bin = top / "bin";

    void script(const std::string& path, const std::string& body) {
        const std::string full = top / path;
        if (std::system(("mkdir -p \"$(dirname '" + full + "')\"").c_str()) != 0) abort();
        std::ofstream(full) << "#!/bin/sh\n" << body;
        chmod(full.c_str(), 0755);
    }
    void logging(const std::string& path, const std::string& name, const std::string& more = "") {
        script(path, "echo \"" + name + " $*\" >> '" + log + "'\n" + more);
    }
    LauncherTree() {
        const std::string copy = "mkdir -p '" + top / "tools/setup" + "' '" + top / "tools/build" + "' '" +
                                 top / "tools/matterjs" + "' && cd '" + kTop +
                                 "' && cp tools/run-firmware tools/mainctl tools/board '" + top / "tools" +
                                 "/' && cp tools/setup/setup.sh '" + top / "tools/setup" +
                                 "/' && cp tools/build/launch.sh '" + top / "tools/build" +
                                 "/' && cp tools/matterjs/package.json tools/matterjs/package-lock.json '" +
                                 top / "tools/matterjs" + "/' && touch '" + top / "CMakeLists.txt" + "' '" +
                                 top / "CMakePresets.json" + "' && mkdir '" + top / "cmake" + "'";
        if (std::system(copy.c_str()) != 0) abort();
        logging("tools/setup/exec32.sh", "exec32", "echo native\n");
        logging("tools/setup/fetch-deps.sh", "fetch-deps");
        logging("bin/dpkg-query", "dpkg-query", "echo 'install ok installed'\n");
        logging("bin/node", "node", "exit 1\n");
        logging("bin/cmake", "cmake",
                "case \"$*\" in '--preset host') mkdir -p build/host && touch build/host/CMakeCache.txt "
                "build/host/build.ninja ;; esac\n");
        logging("build/host/sim/board/firmware", "firmware");
        logging("build/host/tools/main_controller/mainctl", "mainctl");
        logging("build/host/tools/board_control/board", "board");
    }
    // Runs a launcher (a path below the tree's top with its words); the calls it made.
    std::string run(const std::string& command, const std::string& environment = "") {
        std::remove(log.c_str());
        const system_test::Result r = system_test::run(
            "/bin/sh",
            {"-c", "PATH='" + bin + "':\"$PATH\" " + environment + " '" + top.path + "/" + command}, 60);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
        std::ifstream in(log);
        std::string calls(std::istreambuf_iterator<char>(in), {});
        return calls;
    }
    // Makes `path` (made when missing) newer than anything the launchers left.
    void touch_later(const std::string& path) {
        const std::string full = top / path;
        if (std::system(("mkdir -p \"$(dirname '" + full + "')\" && touch '" + full + "'").c_str()) != 0)
            abort();
    }
};

}  // namespace

// The setup leaves a stamp of its inputs: it does its work again only when one changed.
TEST(Launchers, SetupRunsOnlyWhenAnInputChanged) {
    LauncherTree tree;
    const std::string setup = "tools/setup/setup.sh'";
    const auto ran = [](const std::string& calls) { return calls.find("dpkg-query") != std::string::npos; };
    EXPECT_TRUE(ran(tree.run(setup))) << "the first run";
    EXPECT_EQ(tree.run(setup), "") << "nothing changed";
    { std::ofstream(tree.top / "tools/setup/fetch-deps.sh", std::ios::app) << "# a new pin\n"; }
    const std::string changed = tree.run(setup);
    EXPECT_TRUE(ran(changed));
    EXPECT_THAT(changed, HasSubstr("fetch-deps"));
    EXPECT_EQ(tree.run(setup), "");
    EXPECT_TRUE(ran(tree.run(setup, "TOVI_FUZZ=1"))) << "another package list";
    EXPECT_TRUE(ran(tree.run("tools/setup/setup.sh' --force")));
    std::remove((tree.top / "build/setup.stamp").c_str());
    EXPECT_TRUE(ran(tree.run(setup))) << "without its stamp";
}

// tools/run-firmware configures only a build folder without its cache or with newer presets, and
// builds the firmware with mainctl and board only when a source or build file changed since its
// last build; the setup is its own to skip (above).
TEST(Launchers, RunFirmwareConfiguresOnlyWhenTheBuildFolderNeedsIt) {
    LauncherTree tree;
    const std::string build = "cmake --build --preset host --target firmware mainctl board\n";
    const std::string configure = "cmake --preset host\n";
    std::string calls = tree.run("tools/run-firmware' --flash-dir f");
    EXPECT_THAT(calls, HasSubstr(configure));
    EXPECT_THAT(calls, HasSubstr(build));
    EXPECT_THAT(calls, HasSubstr("firmware --flash-dir f\n"));
    EXPECT_EQ(tree.run("tools/run-firmware' --flash-dir f"), "firmware --flash-dir f\n") << "nothing changed";
    tree.touch_later("applications/services/input/input.cpp");
    calls = tree.run("tools/run-firmware' --flash-dir f");
    EXPECT_THAT(calls, Not(HasSubstr(configure)));
    EXPECT_THAT(calls, Not(HasSubstr("dpkg-query"))) << "the setup ran again";
    EXPECT_THAT(calls, HasSubstr(build));
    tree.touch_later("CMakePresets.json");
    EXPECT_THAT(tree.run("tools/run-firmware' --flash-dir f"), HasSubstr(configure));
    std::remove((tree.top / "build/host/CMakeCache.txt").c_str());
    EXPECT_THAT(tree.run("tools/run-firmware' --flash-dir f"), HasSubstr(configure));
}

// A usage error of a launcher comes before the setup and the build, in the program's own words.
TEST(Launchers, UsageErrorsComeBeforeAnyBuild) {
    LauncherTree tree;
    const struct {
        const char* line;
        const char* err;
    } cases[] = {
        {"tools/run-firmware' --bogus", "tools/run-firmware: unknown option '--bogus' (see --help)\n"},
        {"tools/run-firmware' --time=real --link", "tools/run-firmware: --link needs a value (see --help)\n"},
        {"tools/run-firmware' --tap t0 extra", "tools/run-firmware: unexpected argument 'extra' (see --help)\n"},
        {"tools/mainctl' --wait 3 --bogus status", "mainctl: unknown option '--bogus' (see --help)\n"},
        {"tools/mainctl' --link l.sock", "mainctl: no COMMAND given (see --help)\n"},
        {"tools/board' --control", "tools/board: --control needs a value (see --help)\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        std::remove(tree.log.c_str());
        const system_test::Result r = system_test::run(
            "/bin/sh", {"-c", "PATH='" + tree.bin + "':\"$PATH\" '" + tree.top.path + "/" + k.line}, 60);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, k.err);
        EXPECT_FALSE(std::ifstream(tree.log).good()) << "it set up or built";
    }
}

// tools/run-firmware checks the options before the build: it knows every option the firmware's help
// lists, each with its value.
TEST(Launchers, RunFirmwareKnowsTheFirmwaresOptions) {
    if (!built("sim/board/firmware")) GTEST_SKIP() << "the firmware is not built";
    const std::string firmware = kTop + "/build/host/sim/board/firmware";
    const system_test::Result help = system_test::run(firmware.c_str(), {"--help"}, 30);
    ASSERT_EQ(help.status, 0);
    std::ifstream in(kTop + "/tools/run-firmware");
    const std::string launcher(std::istreambuf_iterator<char>(in), {});
    std::istringstream lines(help.out);
    int options = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("  --", 0) != 0 || l.find(' ', 4) == std::string::npos) continue;
        const std::string option = l.substr(2, l.find(' ', 4) - 2);
        SCOPED_TRACE(option);
        // "--link PATH": a value in capitals follows an option that takes one.
        const size_t value = l.find_first_not_of(' ', 2 + option.size());
        const bool takes_value = value != std::string::npos && std::isupper(static_cast<unsigned char>(l[value])) &&
                                 std::isupper(static_cast<unsigned char>(l[value + 1]));
        EXPECT_THAT(launcher, HasSubstr(option + (takes_value ? "=" : " ")))
            << "tools/run-firmware's launch_options lacks it";
        ++options;
    }
    EXPECT_GT(options, 0) << help.out;
}

// tools/mainctl and tools/board ask the build only when a source of theirs changed since the last
// build (or since tools/run-firmware built them); their help never builds, not even on a fresh clone.
TEST(Launchers, MainctlAndBoardBuildOnlyWhenTheirSourcesChanged) {
    const struct {
        const char* launcher;
        const char* target;
        const char* source;  // a file of theirs
        const char* usage;
    } cases[] = {
        {"tools/mainctl", "mainctl", "tools/main_controller/cli/cmd_link.cpp", "Usage: mainctl"},
        {"tools/board", "board", "tools/board_control/board.cpp", "Usage: board"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.launcher);
        LauncherTree tree;
        const std::string launcher = std::string(k.launcher) + "' ";
        const std::string build = std::string("cmake --build --preset host --target ") + k.target + "\n";
        tree.touch_later(k.source);
        // A fresh clone: no build folder. Help is the launcher's own.
        std::remove((tree.top / ("build/host/" + std::string(k.target == std::string("mainctl")
                                                                 ? "tools/main_controller/mainctl"
                                                                 : "tools/board_control/board")))
                        .c_str());
        const system_test::Result help = system_test::run(
            "/bin/sh",
            {"-c", "PATH='" + tree.bin + "':\"$PATH\" '" + tree.top.path + "/" + k.launcher + "' --help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.out, StartsWith(k.usage));
        EXPECT_THAT(help.out, HasSubstr("Exit status: 0 "));
        std::ifstream none(tree.log);
        EXPECT_FALSE(none.good()) << "the help built";
        tree.logging(
            std::string("build/host/") + (k.target == std::string("mainctl") ? "tools/main_controller/mainctl"
                                                                             : "tools/board_control/board"),
            k.target);

        std::string calls = tree.run(launcher + "light");
        EXPECT_THAT(calls, HasSubstr("cmake --preset host\n"));
        EXPECT_THAT(calls, HasSubstr(build));
        EXPECT_THAT(calls, HasSubstr(std::string(k.target) + " light\n"));
        EXPECT_EQ(tree.run(launcher + "light"), std::string(k.target) + " light\n") << "nothing changed";
        tree.touch_later(k.source);
        calls = tree.run(launcher + "light");
        EXPECT_THAT(calls, HasSubstr(build));
        EXPECT_THAT(calls, Not(HasSubstr("cmake --preset host\n")));
        EXPECT_EQ(tree.run(launcher + "light"), std::string(k.target) + " light\n");
        // A file that is not a source (a README) asks for no build.
        tree.touch_later(std::string(k.source).substr(0, std::string(k.source).rfind('/')) + "/README.md");
        EXPECT_EQ(tree.run(launcher + "light"), std::string(k.target) + " light\n");
        // tools/run-firmware's build counts for them too.
        tree.touch_later(k.source);
        tree.run("tools/run-firmware'");
        EXPECT_EQ(tree.run(launcher + "light"), std::string(k.target) + " light\n");
    }
}
