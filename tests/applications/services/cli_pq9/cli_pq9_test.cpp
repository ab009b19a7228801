// The start hook's global registry and the remote shell's banner, and a shell on that registry as the
// remote shell makes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <command_rig.h>
#include <fw_test.h>
#include <pipe_reader.h>
#include <tovi_fixture.h>

extern "C" {
#include <ble_ibeacon/ble_ibeacon.h>
#include <ble_usart_echo/ble_usart_echo.h>
#include <cli/cli_registry.h>
#include <cli/shell/cli_shell.h>
#include <cli_commands_common/cli_commands_common.h>
#include <cli_pq9/cli_pq9.h>
#include <crypto_command/crypto_command.h>
#include <crypto_test/crypto_test.h>
#include <firmware_applications_pq9/zavrine_applications.h>
#include <nvm3_test/nvm3_test.h>
#include <wifi_calibration/wifi_calibration.h>
#include <wifi_cli_test/wifi_cli_test.h>
#include <wifi_rf_test/wifi_rf_test.h>
#include <ble_test/ble_test.h>
#include <ble_per_test/ble_per_test.h>
#include <tovi/core/record.h>
#include <tovi/core/string.h>
#include <version/version.h>
}

using testing::HasSubstr;
using tovi_test::run_in_thread;

namespace {

// The text opens with a color escape and ends with the reset followed by nothing, so a version
// line appended to it prints in the terminal's default color.
const std::string kBanner =
    "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to HARNELO \x1b[93m917\x1b[97m Command Line Interface!\r\n"
    "Read the manual: [insert docs link here]\r\nRun `help` or `?` to list available commands\r\n\r\n\x1b[0m";

// Carries the version into the callback in `banner_for`, whose lambda captures nothing and so
// cannot hold it itself.
const Version* g_version;

// Runs `cli_motd_print` with empty arguments and returns what it printed. The version is stored
// before the call because the callback reads it from the global, so two calls must not overlap.
std::string banner_for(const Version* version) {
    g_version = version;
    ToviString* args = tovi_string_alloc();
    const std::string text = command_rig::output_here(
        [](PipeSide*, ToviString*, void*) { cli_motd_print(g_version); }, args, [] {});
    tovi_string_free(args);
    return text;
}

TEST(CliBanner, WithTheVersionLineOrAlone) {
    // Hash, branch, build date and version are all different strings, so a swap of two of them in
    // the printed line would fail the comparison. The line puts the branch first: "0.1.0-rc", then
    // the version "unknown".
    const Version clean = {VERSION_MAGIC, 1, 1,     "75fab3b3", "0.1.0-rc", "2025-09-01",
                           "unknown",     9, false, "Official", "here"};
    Version dirty = clean;
    dirty.build_is_dirty = true;
    run_in_thread([&] {
        EXPECT_EQ(banner_for(&clean),
                  kBanner + "Firmware version: 0.1.0-rc unknown (75fab3b3 built on 2025-09-01)\r\n");
        EXPECT_EQ(banner_for(&dirty),
                  kBanner + "Firmware version: 0.1.0-rc unknown (75fab3b3-dirty built on 2025-09-01)\r\n");
        // With no version record the banner stands alone, without an empty or partial version
        // line.
        EXPECT_EQ(banner_for(nullptr), kBanner);
    });
}

TEST(CliStartHook, PublishesTheRegistryWithEveryCommandRow) {
    struct Row {
        const char* name;
        CliCommandExecuteCallback callback;
        size_t stack;
        CliCommandFlag flags;
    };
    // The number of rows is compared with the registry's count, so a command added to the table
    // needs a row here too.
    const Row rows[] = {
        {"device_info", cli_command_device_info, 4096, CliCommandFlagParallelSafe},
        {"uptime", cli_command_uptime, 2048, CliCommandFlagDefault},
        {"top", cli_command_top, 2048, CliCommandFlagDefault},
        {"ble_test", ble_test_command, 2048, CliCommandFlagDefault},
        {"wifi_cli_test", wifi_cli_test_command, 2048, CliCommandFlagDefault},
        {"crypto", crypto_command, 4096, CliCommandFlagDefault},
        {"crypto_test", crypto_test_command, 4096, CliCommandFlagDefault},
        {"echo", cli_command_echo, 2048, CliCommandFlagDefault},
        {"nvm3_test", nvm3_test_command, 2048, CliCommandFlagDefault},
        {"ble_usart_echo", ble_usart_echo_command, 2048, CliCommandFlagDefault},
        {"ble_per_test", ble_per_test_command, 2048, CliCommandFlagDefault},
        {"free", cli_command_free, 2048, CliCommandFlagDefault},
        {"wifi_rf_test", wifi_rf_test_command, 2048, CliCommandFlagDefault},
        {"free_blocks", cli_command_free_blocks, 2048, CliCommandFlagDefault},
        {"wifi_calibration", wifi_calibration_command, 2048, CliCommandFlagDefault},
        {"log", cli_command_log, 2048, CliCommandFlagDefault},
        {"ble_ibeacon", ble_ibeacon_command, 2048, CliCommandFlagDefault},
    };
    run_in_thread([&] {
        // The record is opened before it exists: the opener waits for the hook.
        CliRegistry* opened = nullptr;
        // The open blocks, so it gets a thread of its own; on this thread it would keep the hook
        // below from ever running.
        ToviThread* opener = tovi_test::spawn([&] { opened = (CliRegistry*)tovi_record_open("cli"); },
                                              tovi_test::ThreadOptions{"Opener"});
        // Gives the opener time to run and block. A pointer still null here, then set after the
        // join, shows that the hook is what released it.
        tovi_delay_tick(10);
        EXPECT_EQ(opened, nullptr);
        cli_on_system_start((void*)&ZAVRINE_CLI_TABLE);
        // Once the join returns, the opener has finished writing `opened`, which it holds by
        // reference.
        tovi_thread_join(opener);
        tovi_thread_free(opener);
        ASSERT_NE(opened, nullptr);

        size_t names = 0;
        // The lock covers the walk over the shared dictionary only and is released before the
        // lookups by name below.
        cli_registry_lock(opened);
        ToviDictStrIt it = {};
        while (tovi_dict_str_next(cli_registry_get_commands(opened), &it)) names++;
        cli_registry_unlock(opened);
        // Equal counts, together with every distinct name being found below, mean that the
        // registry holds these commands and no others.
        EXPECT_EQ(names, std::size(rows));
        for (const Row& row : rows) {
            ToviString* name = tovi_string_alloc_set_str(row.name);
            CliRegistryCommand command = {};
            ASSERT_TRUE(cli_registry_get_command(opened, name, &command)) << row.name;
            EXPECT_EQ(command.execute_callback, row.callback) << row.name;
            EXPECT_EQ(command.flags, row.flags) << row.name;
            EXPECT_EQ(command.stack_depth, row.stack) << row.name;
            EXPECT_EQ(command.context, nullptr) << row.name;
            tovi_string_free(name);
        }
    });
}

TEST(CliDeviceInfo, OneAlignedLinePerPairOfTheReport) {
    run_in_thread([] {
        const std::string text = command_rig::output_of(cli_command_device_info, "");
        std::vector<std::string> lines;
        // Splits at each "\r\n": "a\r\nb\r\n" gives "a" and "b". Text after the last line end
        // would not be collected.
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        ASSERT_EQ(lines.size(), 26u) << text;
        // Keys padded to 30 columns; the first rows come from the build's version record.
        EXPECT_EQ(lines[0], std::string("sl_firmware_commit            : ") + version_get_githash(nullptr));
        EXPECT_EQ(lines[2], std::string("sl_firmware_branch            : ") + version_get_gitbranch(nullptr));
        for (const std::string& line : lines) {
            // Columns 30 and 31 hold the separator: "sl_firmware_commit" has 18 characters and
            // gets 12 spaces.
            EXPECT_EQ(line.substr(30, 2), ": ") << line;
            EXPECT_EQ(line.find(' '), line.find_first_of(" ", 0)) << line;
        }
        EXPECT_EQ(lines[25].substr(0, 14), "sl_mbr_variant");
    });
}

// The shell as the remote shell makes it, on the registry of the hook.
TEST(CliStartHook, AShellOnTheGlobalRegistryGreetsAndRunsTheCommands) {
    run_in_thread([] {
        // The hook must come before the open, which waits for the record and would block this same
        // thread for good.
        cli_on_system_start((void*)&ZAVRINE_CLI_TABLE);
        CliRegistry* registry = (CliRegistry*)tovi_record_open("cli");
        // The shell talks on Bob's side; the test plays the terminal on Alice's.
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        CliShell* shell = cli_shell_alloc(cli_main_motd, nullptr, pipe.bobs_side, registry, nullptr);
        // Hands Bob's side over to the shell, which is why the test frees only Alice's at the end.
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_set_prompt(shell, "917");
        cli_shell_start(shell);
        auto read = [&] { return test_pipe::read_until_quiet(pipe.alices_side, 30); };
        const Version* v = version_get();
        // Built from the running build's own version record, so the expectation holds for any
        // commit, dirty or not.
        EXPECT_EQ(read(), kBanner + "Firmware version: " + version_get_gitbranch(v) + " " +
                              version_get_version(v) + " (" + version_get_githash(v) +
                              (version_get_dirty_flag(v) ? "-dirty" : "") + " built on " +
                              version_get_builddate(v) + ")\r\n\r\n917>: ");
        // The shell echoes the typed text first. Only the first space separates the command from
        // its arguments, so `echo` receives " a" and prints it with the second space kept.
        pipe_send(pipe.alices_side, "echo  a\r", 8);
        EXPECT_EQ(read(), "echo  a\r\n a\r\n\r\n917>: ");
        pipe_send(pipe.alices_side, "uptime\r", 7);
        // Zero seconds holds because the fixture runs in virtual time, which has hardly moved.
        // There is one line end before the prompt, against two after `echo`, since `uptime` ends
        // its text without one and the shell adds its own.
        EXPECT_EQ(read(), "uptime\r\nUptime: 00d 00h 00m 00s\r\n917>: ");
        pipe_send(pipe.alices_side, "exit\r", 5);
        read();
        // `exit` ends the shell's thread; the join waits for that before the shell, and then the
        // remaining pipe side, are freed.
        cli_shell_join(shell);
        cli_shell_free(shell);
        pipe_free(pipe.alices_side);
    });
}

}  // namespace
