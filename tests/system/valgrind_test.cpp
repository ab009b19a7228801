// memcheck over the default build: a firmware session (a remote shell, a Wi-Fi connect, the NVM3
// application's test) with its thousands of task switches gives no error at all, and a fault
// planted on the host side after a few hundred switches is still reported, in the task that made
// it. Skipped with the reason where valgrind is missing or cannot run this build's programs.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_tools.h"

using testing::HasSubstr;

namespace {

// Why valgrind cannot serve here, or "" when it can: it is missing, the build is the sanitizers'
// (valgrind does not run AddressSanitizer's programs), the programs run under emulation, or it
// cannot start on them (a 32-bit build without the C library's i386 debugging symbols).
std::string why_no_valgrind() {
#if defined(TOVI_SANITIZED_BUILD)
    return "valgrind does not run the sanitizer build's programs";
#else
    const std::string valgrind = system_test::find_program("valgrind");
    if (valgrind.empty()) return "valgrind is not installed";
    if (system_test::programs_are_emulated())
        return "this build's programs run under qemu-user here: valgrind cannot run them";
    const system_test::Result r = system_test::run(valgrind.c_str(), {"-q", PROBE_EXECUTABLE, "none"}, 300);
    const size_t fatal = r.err.find("Fatal error at startup");
    if (fatal != std::string::npos)
        return "valgrind cannot run this build's programs: " + r.err.substr(0, 400);
    return "";
#endif
}

// valgrind's words for `program` under memcheck, its report in `log`.
std::vector<std::string> memcheck(const std::string& log, const std::string& program,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> words = {"--tool=memcheck", "--log-file=" + log, "--num-callers=30",
                                      "--child-silent-after-fork=yes", program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The count in "ERROR SUMMARY: N errors", or -1 when the report has none (valgrind did not end).
int errors_in(const std::string& report) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("ERROR SUMMARY: ([0-9]+) errors"))) return -1;
    return std::stoi(m[1].str());
}

// The report's head: enough to see the first errors.
std::string head(const std::string& report) {
    return report.substr(0, 6000);
}

// memcheck's warning for a stack pointer that jumped to a stack it does not know.
bool switched_stacks(const std::string& report) {
    return report.find("client switching stacks?") != std::string::npos;
}

}  // namespace

TEST(Valgrind, FirmwareSessionGivesNoErrors) {
    const std::string why = why_no_valgrind();
    if (!why.empty()) GTEST_SKIP() << why;
    system_test::TempFolder folder("valgrind");
    const std::string log = folder / "memcheck.log";
    system_test::Child firmware(system_test::find_program("valgrind").c_str(),
                                memcheck(log, FIRMWARE_EXECUTABLE, system_test::own_paths(folder, {})));
    ASSERT_TRUE(firmware.wait_for_output("startup hooks", 300)) << firmware.out_text << head(read_file(log));
    const std::string link = folder / "link.sock";
    // Everything runs many times slower under memcheck: the link's handshake and a shell's opening
    // get a minute.
    const auto mainctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--link", link, "--open-timeout", "60"});
        return system_test::mainctl(std::move(args), 300);
    };

    system_test::Result r = mainctl({"shell", "-c", "uptime"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Uptime: "));

    r = mainctl({"wifi", "init"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = mainctl({"wifi", "connect", "ToviHome", "tovi-passphrase"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "connected to ToviHome\n");

    r = mainctl({"shell", "-c", "nvm3_test", "-c", "test", "-c", "exit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nCounter 10 OK\n"));

    kill(firmware.pid, SIGTERM);
    ASSERT_EQ(firmware.wait_exit(300), 0) << firmware.out_text;
    const std::string report = read_file(log);
    EXPECT_EQ(errors_in(report), 0) << head(report);
    EXPECT_FALSE(switched_stacks(report));
}

// The probe's tasks switch a few hundred times; then the planted fault is the one error, reported
// with its kind and the probe's frame, and without a plant there is none.
TEST(Valgrind, StillReportsAFaultPlantedAfterTheSwitches) {
    const std::string why = why_no_valgrind();
    if (!why.empty()) GTEST_SKIP() << why;
    const struct {
        const char* plant;
        int errors;
        const char* report_has;
    } cases[] = {
        {"none", 0, ""},
        {"heap", 1, "Invalid read of size 1"},
        {"stack", 1, "Conditional jump or move depends on uninitialised value(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plant);
        system_test::TempFolder folder("vgprobe");
        const std::string log = folder / "memcheck.log";
        const system_test::Result r = system_test::run(system_test::find_program("valgrind").c_str(),
                                                       memcheck(log, PROBE_EXECUTABLE, {c.plant}), 300);
        const std::string report = read_file(log);
        EXPECT_EQ(r.status, 0) << r.out << r.err << head(report);
        EXPECT_EQ(errors_in(report), c.errors) << head(report);
        EXPECT_NE(report.find(c.report_has), std::string::npos);
        if (c.errors) EXPECT_NE(report.find("plant_fault"), std::string::npos) << "not in the probe's frame";
        EXPECT_FALSE(switched_stacks(report));
    }
}
