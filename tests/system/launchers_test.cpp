// The launchers in tools/ as a person runs them: --help without building, tools/run-tests running
// every preset whatever an earlier one gave, and relative paths taken from the caller's folder.
// cmake and ctest are stand-ins on PATH here, so nothing is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

using ::testing::HasSubstr;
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
    EXPECT_THAT(r.out, ::testing::EndsWith("\nrun-tests: FAILED: host\n"));
    const std::string calls = stubs.calls();
    EXPECT_THAT(calls, HasSubstr("ctest --preset host-asan"));
    EXPECT_THAT(calls, HasSubstr("cmake --build --preset cm4"));
    EXPECT_THAT(calls, ::testing::Not(HasSubstr("ctest --preset host -j")));

    const system_test::Result tests =
        sh(stubs, "'" + kTop + "/tools/run-tests'", "ctest --preset host-asan*", 300);
    EXPECT_EQ(tests.status, 1);
    EXPECT_THAT(tests.out, HasSubstr("\nrun-tests: host-asan: FAILED (tests)\n"));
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
