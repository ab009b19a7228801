// The firmware under gdb with the project's commands (tools/gdb/tovi.py, which gdb loads from beside
// the program): a breakpoint in a shell command, the task list, the frames of a blocked task and the
// way back; and tools/debug-firmware attaching to a firmware that runs and leaving it running.
// Skipped with the reason where gdb is missing or may not trace.
#include <libgen.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_tools.h"

using testing::HasSubstr;
using testing::Not;

namespace {

std::string program_folder() {
    std::string path = FIRMWARE_EXECUTABLE;
    return dirname(path.data());
}

// gdb's batch run: `commands` in order, each an -ex, with the build's auto-load file allowed.
std::vector<std::string> batch(const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"-nx",  "-batch",
                                     "-iex", "add-auto-load-safe-path " + program_folder(),
                                     "-ex",  "set pagination off",
                                     "-ex",  "set width 0"};
    for (const std::string& c : commands) args.insert(args.end(), {"-ex", c});
    return args;
}

// The line of `text` that holds `word` as a whole column (a task's line of `tovi tasks`).
std::string line_of(const std::string& text, const std::string& word) {
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if ((" " + line + " ").find(" " + word + " ") != std::string::npos) return line;
    return "";
}

// Why gdb cannot serve here, or "" when it can.
std::string why_no_gdb() {
    if (system_test::find_program("gdb").empty()) return "gdb is not installed";
    if (system_test::programs_are_emulated())
        return "this build's programs run under qemu-user here: gdb cannot trace them";
    return "";
}

// The reason in gdb's output when the machine refused it the tracing, or "".
std::string refusal_in(const std::string& output) {
    for (const char* refusal : {"ptrace: Operation not permitted", "Could not trace the inferior",
                                "Couldn't get registers: No such process"}) {
        if (output.find(refusal) != std::string::npos)
            return std::string("gdb may not trace here: ") + refusal;
    }
    return "";
}

// The text between `from` and the next "(gdb)"-less marker `to` (or the end).
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    if (a == std::string::npos) return "";
    const size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

}  // namespace

// The firmware stops in the shell's "echo" command; the task list shows that command's task running
// and the services blocked, with what they wait on; a blocked service's frames (the Matter service,
// waiting for the network) come from its saved context, down to its thread function, and `tovi
// task` goes back to the breakpoint.
TEST(Gdb, BreakpointInAShellCommandTheTasksAndABlockedTasksFrames) {
    if (!why_no_gdb().empty()) GTEST_SKIP() << why_no_gdb();
    const std::string gdb = system_test::find_program("gdb");
    system_test::TempFolder folder("gdb");
    std::vector<std::string> args = batch({"break cli_command_echo", "run", "tovi tasks",
                                           "tovi task MatterSrv", "bt", "tovi task", "bt 2", "kill"});
    args.push_back("--args");
    args.push_back(FIRMWARE_EXECUTABLE);
    for (const std::string& a : system_test::own_paths(folder, {})) args.push_back(a);
    system_test::Child session(gdb.c_str(), args);
    if (!session.wait_for_output("startup hooks", 120)) {
        session.wait_exit(5);
        const std::string why = refusal_in(session.out_text + session.err_text);
        if (!why.empty()) GTEST_SKIP() << why;
        FAIL() << "the firmware did not start under gdb\n" << session.out_text << session.err_text;
    }
    system_test::Child shell(MAINCTL_EXECUTABLE,
                             {"--link", folder / "link.sock", "shell", "-c", "echo under-the-debugger"});
    ASSERT_EQ(session.wait_exit(120), 0) << session.out_text << session.err_text;
    const std::string& out = session.out_text;

    EXPECT_THAT(out, HasSubstr("Breakpoint 1, cli_command_echo ("));

    const std::string tasks = between(out, "Num Name", "[task ");
    ASSERT_THAT(tasks, HasSubstr("State")) << out << session.err_text;
    const struct {
        const char* name;
        const char* state;
        const char* waits_on;  // a part of the line's last column
    } rows[] = {
        {"echo", "running", ""},  // the shell runs each command in a task named after it
        {"MatterSrv", "blocked", "(take), no timeout"},  // until the network is up
        {"BleSrv", "blocked", "notification 2, no timeout"},
        {"TimersSrv", "blocked", "(receive)"},
        {"(-_-)", "ready", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = line_of(tasks, row.name);
        ASSERT_FALSE(line.empty()) << tasks;
        EXPECT_THAT(line, HasSubstr(std::string(" ") + row.state + " "));
        EXPECT_THAT(line, HasSubstr(row.waits_on));
        // The running task is marked, and only it.
        EXPECT_EQ(line.rfind("* ", 0) == 0, std::string(row.state) == "running") << line;
    }

    const std::string frames = between(out, "[task MatterSrv, blocked]", "[back where the program stopped]");
    EXPECT_THAT(frames, HasSubstr(" kern::block_current ("));
    EXPECT_THAT(frames, HasSubstr(" tovi_semaphore_acquire ("));
    EXPECT_THAT(frames, HasSubstr("matter_wait_for_network ("));
    EXPECT_THAT(frames, HasSubstr(" matter_srv ("));
    EXPECT_THAT(frames, Not(HasSubstr("cli_command_echo"))) << "the breakpoint's frames, not the task's";

    const std::string back = between(out, "[back where the program stopped]", "[Inferior 1");
    EXPECT_THAT(back, HasSubstr("#0  cli_command_echo ("));
    EXPECT_THAT(back, HasSubstr("command_thread"));
}

// Attached by the launcher to a firmware that runs (gdb's commands from standard input), the task
// list is there; once gdb has left, the firmware still answers: a task shown on the way left no
// borrowed registers behind.
TEST(Gdb, DebugFirmwareAttachesAndLeavesTheFirmwareRunning) {
    if (!why_no_gdb().empty()) GTEST_SKIP() << why_no_gdb();
    const std::string gdb = system_test::find_program("gdb");
    system_test::BootedFirmware fw("gdbattach");
    const std::string launcher = std::string(SOURCE_DIR) + "/tools/debug-firmware";
    const std::string script = "printf '%s\\n' 'tovi tasks' 'tovi task TimersSrv' 'bt' 'detach' | '" +
                               launcher + "' --attach " + std::to_string(fw.firmware.pid);
    const system_test::Result r = system_test::run("/bin/sh", {"-c", script}, 120);
    const std::string why = refusal_in(r.out + r.err);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(line_of(r.out, "TimersSrv"), HasSubstr(" blocked ")) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(" kern::timer_task_main ("));
    EXPECT_THAT(r.out, HasSubstr("detached"));

    const system_test::Result shell =
        system_test::mainctl({"--link", fw.link, "shell", "-c", "echo still-here"});
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_THAT(shell.out, HasSubstr("still-here"));
}

// What the launcher refuses, before gdb starts.
TEST(Gdb, DebugFirmwareRefusesWhatItCannotAttachTo) {
    const std::string launcher = std::string(SOURCE_DIR) + "/tools/debug-firmware";
    const system_test::Result help = system_test::run(launcher.c_str(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, testing::StartsWith("Usage: tools/debug-firmware"));
    if (system_test::find_program("gdb").empty())
        GTEST_SKIP() << "gdb is not installed";  // the launcher wants it
    const struct {
        std::vector<std::string> args;
        int status;
        const char* line;
    } cases[] = {
        {{"--attach", "1"}, 1, "tools/debug-firmware: process 1 is not a firmware\n"},
        {{"--attach", "me"}, 2, "tools/debug-firmware: --attach takes a process id, not 'me' (see --help)\n"},
        {{"--attach", "1", "2"}, 2, "tools/debug-firmware: --attach takes one PID at most (see --help)\n"},
    };
    for (const auto& c : cases) {
        const system_test::Result r = system_test::run(launcher.c_str(), c.args);
        EXPECT_EQ(r.status, c.status) << c.line;
        EXPECT_EQ(r.err, c.line);
    }
}
