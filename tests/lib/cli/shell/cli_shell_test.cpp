// The shell end to end: a firmware test thread holds Alice's side of a pipe, types into it and reads
// back what the shell on Bob's side prints, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fw_test.h>
#include <pipe_reader.h>
#include <tovi_fixture.h>

extern "C" {
#include <cli/cli_registry.h>
#include <cli/shell/cli_shell.h>
#include <cli/shell/cli_shell_completions.h>
#include <cli/shell/cli_shell_i.h>
#include <tovi/containers/dict.h>
#include <containers/pipe.h>
#include <tovi/core/kernel.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
// A FreeRTOS function, declared here by hand and inside extern "C" so that it links to the C
// symbol. Called with NULL it gives the name of the calling task.
char* pcTaskGetName(void* task);
}

using tovi_test::run_in_thread;
using tovi_test::spawn;

namespace {

// Follows each finished command. "917>: " is 6 characters wide, so the input line begins in column
// 7 and a cursor behind n typed characters stands in column 7 + n; the \x1b[..G numbers in the
// expected texts come from this.
const std::string kPrompt = "\r\n917>: ";

void out(const std::string& s) {
    tovi_thread_stdout_write(s.data(), s.size());
}

// What the probe commands saw.
struct Call {
    std::string name;  // the command's thread
    std::string args;
    void* context;
};
// Shared by the tests and emptied by Rig's constructor. Commands append to it from other threads,
// so a test looks at it only after read() or a join has shown that they are done.
std::vector<Call> calls;

void recorder(PipeSide* pipe, ToviString* args, void* context) {
    // Recorded before the output is written, so once the test has read "<...>" from the pipe the
    // entry is there.
    calls.push_back({pcTaskGetName(nullptr), std::string(tovi_string_get_cstr(args)), context});
    (void)pipe;
    out("<" + std::string(tovi_string_get_cstr(args)) + ">");
}

ToviSemaphore* gate;
// Keeps a command running for as long as the test wants: it waits until the test releases gate,
// which the test must allocate before typing the command.
void blocker(PipeSide*, ToviString*, void*) {
    tovi_semaphore_acquire(gate, ToviWaitForever);
    out("released");
}

void motd(void* context) {
    out(static_cast<const char*>(context));
}

// One shell with its pipe and registry. The test plays the terminal on Alice's side, the shell
// holds Bob's. There is no destructor, so a test has to end in finish() or close(), or free the
// parts itself.
struct Rig {
    PipeSideBundle pipe;
    CliRegistry* registry;
    CliShell* shell;
    bool alice_freed = false;

    // With start false the shell is allocated but not running, which leaves room for what must
    // come first, such as holding the prompt or breaking the pipe.
    explicit Rig(const char* prompt = "917", bool start = true) {
        calls.clear();
        pipe = pipe_alloc(1024, 1);
        registry = cli_registry_alloc();
        cli_registry_add_command(registry, "rec", CliCommandFlagDefault, recorder, (void*)0x1234);
        cli_registry_add_command_ex(registry, "echo", CliCommandFlagDefault, recorder, nullptr, 3000);
        shell = cli_shell_alloc(motd, (void*)"Welcome\r\n", pipe.bobs_side, registry, nullptr);
        // Must come before the start: setting the prompt of a running shell is a check failure.
        cli_shell_set_prompt(shell, prompt);
        if (start) cli_shell_start(shell);
    }

    void type(const std::string& keys) { pipe_send(pipe.alices_side, keys.data(), keys.size()); }

    // Everything printed until the shell has been quiet for 30 ms.
    std::string read() { return test_pipe::read_until_quiet(pipe.alices_side, 30); }

    // Joins the shell after it ended on its own and frees everything.
    void finish(bool free_bob = true) {
        // The shell's thread uses the pipe and the registry, so nothing is freed before this join.
        // free_bob is false when the shell was told to free its side of the pipe itself.
        cli_shell_join(shell);
        cli_shell_free(shell);
        if (!alice_freed) pipe_free(pipe.alices_side);
        if (free_bob) pipe_free(pipe.bobs_side);
        cli_registry_free(registry);
    }

    // Needs a shown prompt and an empty input line, since the echo is compared exactly and "exit"
    // would otherwise be added to what is already typed. Tests that leave text behind send Ctrl-C
    // and read first. No prompt follows, because the shell ends.
    void close() {
        type("exit\r");
        EXPECT_EQ(read(), "exit\r\n");
        finish();
    }
};

// The built-ins in the order the shell walks them: a registry made the same way walks the same way.
std::vector<std::string> walk(CliRegistry* registry) {
    std::vector<std::string> names;
    ToviDictStrIt it = {};
    while (tovi_dict_str_next(cli_registry_get_commands(registry), &it)) names.push_back(it.key);
    return names;
}

// Has to hold the same names as the shell's own registry, because the expected help list and menus
// are built from it. The callback is only a filler: nothing runs these entries.
std::vector<std::string> builtin_names() {
    CliRegistry* r = cli_registry_alloc();
    cli_registry_add_command(r, "help", CliCommandFlagUseShellThread, recorder, nullptr);
    cli_registry_add_command(r, "?", CliCommandFlagUseShellThread, recorder, nullptr);
    cli_registry_add_command(r, "exit", CliCommandFlagUseShellThread, recorder, nullptr);
    std::vector<std::string> names = walk(r);
    cli_registry_free(r);
    return names;
}

// One cell of the help list and of the completion menu: 30 columns, so the second cell of a row
// begins in column 31. A longer name is returned uncut.
std::string pad30(const std::string& s) {
    return s + std::string(s.size() < 30 ? 30 - s.size() : 0, ' ');
}

TEST(CliShell, BannerThenFirstPromptAndStartedLog) {
    run_in_thread([] {
        Rig rig;
        EXPECT_EQ(rig.read(), "Welcome\r\n" + kPrompt);
        EXPECT_THAT(tovi_test::log_text(), testing::HasSubstr("Started"));
        rig.close();
        EXPECT_THAT(tovi_test::log_text(), testing::HasSubstr("Stopped"));
    });
}

TEST(CliShell, CommandRunsInItsOwnThreadOnThePipe) {
    run_in_thread([] {
        Rig rig;
        rig.read();
        rig.type("echo\r");
        EXPECT_EQ(rig.read(), "echo\r\n<>" + kPrompt);
        // The space at the end goes when the line is trimmed. The name ends at the first space and
        // that one is dropped, so of the two behind "rec" one is left in " a b". The echo still
        // shows the keys as typed.
        rig.type("rec  a b \r");
        EXPECT_EQ(rig.read(), "rec  a b \r\n< a b>" + kPrompt);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].name, "echo");
        EXPECT_EQ(calls[0].args, "");
        EXPECT_EQ(calls[0].context, nullptr);
        EXPECT_EQ(calls[1].name, "rec");
        EXPECT_EQ(calls[1].args, " a b");  // the line is trimmed, the argument string is not
        EXPECT_EQ(calls[1].context, (void*)0x1234);
        rig.close();
    });
}

TEST(CliShell, RunSettingsOfTheCommandAreHonoured) {
    run_in_thread([] {
        Rig rig;
        cli_registry_add_command(rig.registry, "inline", CliCommandFlagUseShellThread, recorder, nullptr);
        cli_registry_add_command(rig.registry, "own", CliCommandFlagDontAttachStdio, recorder, nullptr);
        rig.read();
        rig.type("inline a\r");
        EXPECT_EQ(rig.read(), "inline a\r\n<a>" + kPrompt);
        rig.type("own b\r");
        EXPECT_EQ(rig.read(), "own b\r\n" + kPrompt);  // its output went to its own standard output
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].name, "CliShell");
        EXPECT_EQ(calls[1].name, "own");
        EXPECT_EQ(calls[1].args, "b");
        EXPECT_THAT(tovi_test::log_text(), testing::HasSubstr("<b>"));
        rig.close();
    });
}

TEST(CliShell, UnknownCommandPrintsRedMessageWithTheWord) {
    run_in_thread([] {
        Rig rig;
        rig.read();
        rig.type("foo bar\r");
        EXPECT_EQ(rig.read(), "foo bar\r\n\x1b[31mcould not find command `foo`, try `help`\x1b[0m" + kPrompt);
        rig.close();
    });
}

TEST(CliShell, GlobalCommandShadowsBuiltin) {
    run_in_thread([] {
        Rig rig;
        // Added while the shell is already running: the shared registry is searched when a command
        // is entered, and ahead of the built-ins.
        cli_registry_add_command(rig.registry, "help", CliCommandFlagDefault, recorder, nullptr);
        rig.read();
        rig.type("help me\r");
        EXPECT_EQ(rig.read(), "help me\r\n<me>" + kPrompt);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "help");
        rig.close();
    });
}

TEST(CliShell, HelpListsBothRegistriesThreePerRow) {
    run_in_thread([] {
        Rig rig;
        cli_registry_add_command(rig.registry, "free", CliCommandFlagDefault, recorder, nullptr);
        cli_registry_add_command(rig.registry, "top", CliCommandFlagDefault, recorder, nullptr);
        std::vector<std::string> names = walk(rig.registry);
        ASSERT_EQ(names.size(), 4u);
        for (const std::string& n : builtin_names()) names.push_back(n);
        std::string expected = "?\r\nAvailable commands:\r\n\x1b[32m";
        // Four shared names and three built-ins make rows of 3, 3 and 1. The line breaks follow
        // indexes 2 and 5; the last row gets its line end after the colour reset below.
        for (size_t i = 0; i < names.size(); i++) {
            expected += pad30(names[i]);
            if (i == 2 || i == 5) expected += "\r\n";
        }
        expected += "\x1b[0m\r\nFind out more: https://docs.tovi.dev/cli" + kPrompt;
        rig.read();
        rig.type("?\r");
        EXPECT_EQ(rig.read(), expected);
        EXPECT_TRUE(calls.empty());
        rig.close();
    });
}

struct NotificationCase {
    const char* name;
    const char* prompt;
    const char* typed;  // on the input line before the notification
    const char* text;
    const char* expected;
};

// Each piece between line ends gets the coloured tag and a line of its own, and \x1b[0K clears
// what the old input line leaves to its right. Then prompt, typed text and cursor are put back:
// with "abc" and one Left the cursor is behind two characters, in column 7 + 2 = 9. Without a
// prompt word ">: " is 3 wide, so the input starts in column 4.
const NotificationCase kNotificationCases[] = {
    {"TwoPieces", "917", "", "a\r\nb",
     "\x1b[1G\x1b[96m[917]\x1b[0m a\x1b[0m\x1b[0K\r\n\x1b[96m[917]\x1b[0m b\x1b[0m\x1b[0K\r\n"
     "\x1b[1G917>: \x1b[0K\x1b[7G"},
    {"TrailingLineEndGivesEmptyPiece", "917", "", "a\r\n",
     "\x1b[1G\x1b[96m[917]\x1b[0m a\x1b[0m\x1b[0K\r\n\x1b[96m[917]\x1b[0m \x1b[0m\x1b[0K\r\n"
     "\x1b[1G917>: \x1b[0K\x1b[7G"},
    {"RedrawsTypedLineAndCursor", "917", "abc\x1b[D", "x",
     "\x1b[1G\x1b[96m[917]\x1b[0m x\x1b[0m\x1b[0K\r\n\x1b[1G917>: abc\x1b[0K\x1b[9G"},
    {"NoPromptIsTaggedNotification", nullptr, "", "x",
     "\x1b[1G\x1b[96m[notification]\x1b[0m x\x1b[0m\x1b[0K\r\n\x1b[1G>: \x1b[0K\x1b[4G"},
};

class CliShellNotification : public testing::TestWithParam<NotificationCase> {};

TEST_P(CliShellNotification, PrintsTaggedLinesAboveTheInputLine) {
    static NotificationCase c;
    c = GetParam();
    run_in_thread([] {
        Rig rig(c.prompt);
        rig.read();
        rig.type(c.typed);
        rig.read();
        ToviString* text = tovi_string_alloc_set_str(c.text);
        EXPECT_TRUE(cli_shell_notification_print(rig.shell, text));
        tovi_string_free(text);
        EXPECT_EQ(rig.read(), c.expected);
        rig.type("\x03");
        rig.read();
        rig.close();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellNotification, testing::ValuesIn(kNotificationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliShell, KeysAndNotificationsWaitWhileACommandRuns) {
    run_in_thread([] {
        static Rig rig;
        gate = tovi_semaphore_alloc(1, 0);
        cli_registry_add_command(rig.registry, "block", CliCommandFlagDefault, blocker, nullptr);
        rig.read();
        rig.type("block\r");
        static bool notified = false;
        ToviThread* notifier = spawn("notifier", [] {
            ToviString* text = tovi_string_alloc_set_str("n");
            notified = cli_shell_notification_print(rig.shell, text);
            tovi_string_free(text);
        });
        rig.type("rec x\r");
        // While the command runs the shell shows neither the keys of the second line nor the
        // notification; both stay waiting.
        EXPECT_EQ(rig.read(), "block\r\n");
        EXPECT_FALSE(notified);
        tovi_semaphore_release(gate);
        std::string after = rig.read();
        tovi_thread_join(notifier);
        tovi_thread_free(notifier);
        EXPECT_TRUE(notified);
        EXPECT_THAT(after, testing::StartsWith("released" + kPrompt));
        // The notification and the waiting keys may be handled in either order, so each is looked
        // for as a part and only the beginning is fixed.
        EXPECT_THAT(after, testing::HasSubstr("\x1b[96m[917]\x1b[0m n\x1b[0m\x1b[0K\r\n"));
        EXPECT_THAT(after, testing::HasSubstr("rec x\r\n<x>" + kPrompt));
        tovi_semaphore_free(gate);
        rig.close();
    });
}

// A held prompt: the banner and notifications come at once, the prompt and the keys typed meanwhile
// only after the release, so a command registered before the release is found.
TEST(CliShell, AHeldPromptShowsAfterTheReleaseAndTheKeysWaitForIt) {
    run_in_thread([] {
        static Rig rig("917", false);
        // The hold has to be in place before the start, or the first prompt could already be
        // drawn.
        cli_shell_hold_prompt(rig.shell);
        cli_shell_start(rig.shell);
        EXPECT_EQ(rig.read(), "Welcome\r\n");
        rig.type("late x\r");
        ToviString* text = tovi_string_alloc_set_str("starting");
        EXPECT_TRUE(cli_shell_notification_print(rig.shell, text));
        tovi_string_free(text);
        // The notification alone: no input line is drawn again, since none is shown yet.
        EXPECT_EQ(rig.read(), "\x1b[1G\x1b[96m[917]\x1b[0m starting\x1b[0m\x1b[0K\r\n");
        cli_registry_add_command(rig.registry, "late", CliCommandFlagDefault, recorder, nullptr);
        cli_shell_release_prompt(rig.shell);
        EXPECT_EQ(rig.read(), kPrompt + "late x\r\n<x>" + kPrompt);
        // A second release changes nothing.
        cli_shell_release_prompt(rig.shell);
        EXPECT_EQ(rig.read(), "");
        rig.close();
    });
}

TEST(CliShell, AHeldShellWhosePipeBreaksEndsWithoutAPrompt) {
    run_in_thread([] {
        Rig rig("917", false);
        cli_shell_hold_prompt(rig.shell);
        cli_shell_start(rig.shell);
        EXPECT_EQ(rig.read(), "Welcome\r\n");
        rig.type("rec 1\r");
        pipe_free(rig.pipe.alices_side);
        rig.alice_freed = true;
        // The broken pipe alone must end the held shell; this join would wait for good if the end
        // depended on the release.
        cli_shell_join(rig.shell);
        // Released after the end, as a creator whose start outlived the shell does: nothing happens.
        cli_shell_release_prompt(rig.shell);
        cli_shell_free(rig.shell);
        pipe_free(rig.pipe.bobs_side);
        cli_registry_free(rig.registry);
        // "rec 1" was sent before the pipe broke, but no prompt had been shown, so it is not run;
        // without a hold such lines still are.
        EXPECT_TRUE(calls.empty());
    });
}

TEST(CliShell, CtrlDEndsTheShellAndDropsTheLine) {
    run_in_thread([] {
        Rig rig;
        rig.read();
        rig.type("rec ab\x04");
        EXPECT_EQ(rig.read(), "rec ab^D");
        rig.finish();
        EXPECT_TRUE(calls.empty());
    });
}

TEST(CliShell, ExitIsBuiltinEvenWhenGlobalRegistryHasExitForCtrlD) {
    run_in_thread([] {
        Rig rig;
        // Ctrl-D must end the shell and not run this command of the same name, or calls would have
        // an entry.
        cli_registry_add_command(rig.registry, "exit", CliCommandFlagDefault, recorder, nullptr);
        rig.read();
        rig.type("\x04");
        EXPECT_EQ(rig.read(), "^D");
        rig.finish();
        EXPECT_TRUE(calls.empty());
    });
}

TEST(CliShell, BytesSentBeforeThePeerClosedAreHandledFirst) {
    run_in_thread([] {
        Rig rig("917", false);
        // From here on the shell frees Bob's side when it ends, so finish() is told to leave it
        // alone.
        cli_shell_free_pipe_on_exit(rig.shell);
        cli_shell_start(rig.shell);
        rig.read();
        rig.type("rec 1\rrec 2\r");
        pipe_free(rig.pipe.alices_side);
        rig.alice_freed = true;
        rig.finish(false);  // the shell freed Bob's side itself
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].args, "1");
        EXPECT_EQ(calls[1].args, "2");
    });
}

TEST(CliShell, PipeBrokenBeforeStartEndsAtOnceAndNotificationsReturnUnprinted) {
    run_in_thread([] {
        Rig rig("917", false);
        pipe_free(rig.pipe.alices_side);
        rig.alice_freed = true;
        cli_shell_start(rig.shell);
        cli_shell_join(rig.shell);
        ToviString* text = tovi_string_alloc_set_str("late");
        // With the shell ended nobody serves the request, so the call must return false and not
        // wait.
        EXPECT_FALSE(cli_shell_notification_print(rig.shell, text));
        tovi_string_free(text);
        EXPECT_EQ(pipe_bytes_available(rig.pipe.bobs_side), 0u);
        rig.finish();
        EXPECT_THAT(tovi_test::log_text(), testing::Not(testing::HasSubstr("Started")));
    });
}

TEST(CliShell, PipeBrokenBeforeStartIsStillFreedWhenAsked) {
    run_in_thread([] {
        // The block below ends before the second reading, so the rig itself is gone by then. An
        // exact match shows that Bob's side was freed even though the pipe was broken from the
        // start.
        const size_t free_before = memmgr_get_free_heap();
        {
            Rig rig("917", false);
            cli_shell_free_pipe_on_exit(rig.shell);
            pipe_free(rig.pipe.alices_side);
            rig.alice_freed = true;
            cli_shell_start(rig.shell);
            rig.finish(false);
        }
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(CliShell, FiveNotifiersAtOnceAllGetPrinted) {
    run_in_thread([] {
        static Rig rig;
        gate = tovi_semaphore_alloc(1, 0);
        cli_registry_add_command(rig.registry, "block", CliCommandFlagDefault, blocker, nullptr);
        rig.read();
        rig.type("block\r");
        rig.read();
        static int printed = 0;
        std::vector<ToviThread*> notifiers;
        for (int i = 0; i < 5; i++) {
            notifiers.push_back(spawn("notifier", [] {
                ToviString* text = tovi_string_alloc_set_str("n");
                if (cli_shell_notification_print(rig.shell, text)) printed++;
                tovi_string_free(text);
            }));
        }
        // Lets the five notifiers reach their call while "block" still holds the shell, so that
        // they are waiting together when it is released.
        tovi_delay_ms(20);
        tovi_semaphore_release(gate);
        for (ToviThread* t : notifiers) {
            tovi_thread_join(t);
            tovi_thread_free(t);
        }
        EXPECT_EQ(printed, 5);
        rig.read();
        tovi_semaphore_free(gate);
        rig.close();
    });
}

// An inline command that stops the shell while a notifier waits in the queue.
void stop_with_waiting_notifier(PipeSide*, ToviString*, void* context) {
    // Runs in the shell's own thread, so the shell serves no notifications until this returns, and
    // by then the exit has been asked for.
    tovi_semaphore_acquire(gate, ToviWaitForever);
    cli_shell_exit(static_cast<CliShell*>(context));
}

TEST(CliShell, NotifierQueuedWhenTheShellStopsIsReleased) {
    run_in_thread([] {
        static Rig rig;
        gate = tovi_semaphore_alloc(1, 0);
        cli_registry_add_command(rig.registry, "stop", CliCommandFlagUseShellThread,
                                 stop_with_waiting_notifier, rig.shell);
        rig.read();
        rig.type("stop\r");
        rig.read();
        static ToviSemaphore* answered;
        static bool printed;
        answered = tovi_semaphore_alloc(1, 0);
        // Starts as true, so that false can come only from the call itself.
        printed = true;
        ToviThread* notifier = spawn("notifier", [] {
            ToviString* text = tovi_string_alloc_set_str("n");
            printed = cli_shell_notification_print(rig.shell, text);
            tovi_string_free(text);
            tovi_semaphore_release(answered);
        });
        // The notifier has to be in the queue before the command goes on and stops the shell.
        tovi_delay_ms(20);
        tovi_semaphore_release(gate);
        // A request left in the queue would keep the notifier waiting for good.
        ASSERT_EQ(tovi_semaphore_acquire(answered, 1000), ToviStatusOk)
            << "the queued notifier was never released";
        EXPECT_FALSE(printed);  // answered unprinted: the shell had stopped serving
        tovi_thread_join(notifier);
        tovi_thread_free(notifier);
        rig.finish();
        tovi_semaphore_free(answered);
        tovi_semaphore_free(gate);
    });
}

TEST(CliShellDeath, MisuseIsACheckFailure) {
    // The casts of 1 only make the pipe and the registry non-null, so that the missing banner
    // callback is what is refused.
    EXPECT_FW_CRASH(
        run_in_thread([] { cli_shell_alloc(nullptr, nullptr, (PipeSide*)1, (CliRegistry*)1, nullptr); }),
        "tovi_check failed");
    EXPECT_FW_CRASH(run_in_thread([] {
                        Rig rig;
                        cli_shell_set_prompt(rig.shell, "late");
                    }),
                    "tovi_check failed");
    // 27 characters are too many for the prompt word. The shell is not even started here.
    EXPECT_FW_CRASH(run_in_thread([] { Rig rig("a_prompt_word_of_27_letters", false); }),
                    "tovi_check failed");
}

// The call waits for the shell's thread to print the text; made from that thread it would wait for
// itself, so it is refused.
void notify_self(PipeSide*, ToviString*, void* context) {
    ToviString* text = tovi_string_alloc_set_str("self");
    cli_shell_notification_print(static_cast<CliShell*>(context), text);
}

TEST(CliShellDeath, NotificationFromTheShellThreadIsACheckFailure) {
    EXPECT_FW_CRASH(run_in_thread([] {
                        Rig rig;
                        cli_registry_add_command(rig.registry, "self", CliCommandFlagUseShellThread,
                                                 notify_self, rig.shell);
                        rig.type("self\r");
                        rig.read();
                    }),
                    "tovi_check failed");
}

// ---- Line editor: key scripts and what the terminal receives after the first prompt ----

#define P "\r\n917>: "
// Macros and not constants, so that they join with the neighbouring literals in the tables below.
// The seam between two literals also ends a hex escape such as \x7f, which would otherwise take in
// a hex digit behind it.
#define LEFT "\x1b[D"
#define RIGHT "\x1b[C"
#define UP "\x1b[A"
#define DOWN "\x1b[B"
#define HOME "\x1b[H"
#define END "\x1b[F"
#define CTRL_LEFT "\x1b[1;5D"
#define CTRL_RIGHT "\x1b[1;5C"

struct KeyCase {
    const char* name;
    const char* keys;
    const char* expected;
};

// An insertion in mid-line is drawn in the terminal's insert mode (\x1b[4h to \x1b[4l); a deletion
// there moves back, prints the rest, clears and returns. Ctrl-Left over "foo  bar" goes from
// column 15 to 12, the start of bar, to 10, the end of foo, and to 7, where it stays. Ctrl-W on
// "rec foo bar" clears from column 15 and leaves "rec foo ", which runs with "foo" because the
// line is trimmed. Left on an empty line prints nothing, while Ctrl-Left at the start still sends
// the column.
const KeyCase kKeyCases[] = {
    {"InsertInTheMiddle", "rec ab" LEFT "c\r", "rec ab\x1b[1D\x1b[4hc\x1b[4l\r\n<acb>" P},
    {"BackspaceOnEmptyLineRingsTheBell",
     "\x7f"
     "rec x\r",
     "\x07rec x\r\n<x>" P},
    {"BackspaceInTheMiddle", "rec abc" LEFT "\x7f\r", "rec abc\x1b[1D\x1b[1Dc\x1b[0K\x1b[1D\r\n<ac>" P},
    {"BackspaceKeyEightToo", "rec ab\b\r", "rec ab\x1b[1D\x1b[0K\r\n<a>" P},
    {"SpacesOnlyStoreNothing", "   \rrec y\r" UP UP, "   " P "rec y\r\n<y>" P "\x1b[1G917>: rec y\x1b[0K"},
    {"EnteringALineAgainMovesItUp", "rec a\rrec b\rrec a\r" UP UP,
     "rec a\r\n<a>" P "rec b\r\n<b>" P "rec a\r\n<a>" P "\x1b[1G917>: rec a\x1b[0K\x1b[1G917>: rec b\x1b[0K"},
    {"TypingOnABrowsedLineLeavesTheHistoryEntry", "rec a\r" UP "b\r" UP UP,
     "rec a\r\n<a>" P "\x1b[1G917>: rec a\x1b[0Kb\r\n<ab>" P
     "\x1b[1G917>: rec ab\x1b[0K\x1b[1G917>: rec a\x1b[0K"},
    {"DownBackToTheEditingLine", "rec a\rx" UP DOWN DOWN,
     "rec a\r\n<a>" P "x\x1b[1G917>: rec a\x1b[0K\x1b[1G917>: x\x1b[0K"},
    {"CtrlLeftSkipsOneRunPerPress", "foo  bar" CTRL_LEFT CTRL_LEFT CTRL_LEFT CTRL_LEFT CTRL_RIGHT,
     "foo  bar\x1b[12G\x1b[10G\x1b[7G\x1b[7G\x1b[10G"},
    {"CtrlLeftOverOneWordGoesToTheStart", "abc" CTRL_LEFT CTRL_RIGHT, "abc\x1b[7G\x1b[10G"},
    {"CtrlWDeletesTheWordBeforeTheCursor", "rec foo bar\x17\r",
     "rec foo bar\x1b[15G\x1b[0K\x1b[15G\r\n<foo>" P},
    {"CtrlWAtTheStartChangesNothing", "rec ab" HOME "\x17" END "\r",
     "rec ab\x1b[7G\x1b[7Grec ab\x1b[0K\x1b[7G\x1b[13G\r\n<ab>" P},
    {"KeysOutsidePrintableInsertNothing", "rec a\n\x1bx\r", "rec a\r\n<a>" P},
    {"LeftAndRightStopAtTheEnds", LEFT "a" RIGHT LEFT LEFT, "a\x1b[1D"},
    {"HomeAndEnd", "abc" HOME END, "abc\x1b[7G\x1b[10G"},
    {"CtrlLRedrawsAtTheTop", "ab" LEFT "\x0c", "ab\x1b[1D\x1b[2J\x1b[3J\x1b[1;1H917>: ab\x1b[8G"},
    {"CtrlCDropsTheLine", "rec ab\x03rec c\r", "rec ab^C" P "rec c\r\n<c>" P},
};

class CliShellLineKeys : public testing::TestWithParam<KeyCase> {};

// Types a key script into a fresh shell and expects exactly what it draws; setup prepares the rig.
void expect_key_script(const char* keys, const char* expected, void (*setup)(Rig&) = nullptr) {
    // The thread's lambda captures nothing, so the arguments travel in statics that are set anew
    // on each call.
    static const char* s_keys;
    static const char* s_expected;
    static void (*s_setup)(Rig&);
    s_keys = keys;
    s_expected = expected;
    s_setup = setup;
    run_in_thread([] {
        Rig rig;
        if (s_setup) s_setup(rig);
        rig.read();
        rig.type(s_keys);
        EXPECT_EQ(rig.read(), s_expected);
        // A script may leave text or an open menu behind; Ctrl-C clears both away before close().
        rig.type("\x03");
        rig.read();
        rig.close();
    });
}

TEST_P(CliShellLineKeys, DrawsExactly) {
    expect_key_script(GetParam().keys, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellLineKeys, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliShellLine, HistoryKeepsTheLastNineLines) {
    run_in_thread([] {
        Rig rig;
        rig.read();
        for (int i = 0; i < 10; i++) rig.type("rec " + std::to_string(i) + "\r");
        rig.read();
        std::string expected;
        // Ten lines were entered and nine are kept, so Up goes from "rec 9" back to "rec 1", and
        // "rec 0" is gone.
        for (int i = 9; i >= 1; i--) expected += "\x1b[1G917>: rec " + std::to_string(i) + "\x1b[0K";
        for (int i = 0; i < 10; i++) rig.type(UP);
        EXPECT_EQ(rig.read(), expected);  // the tenth Up, past the oldest, prints nothing
        rig.type("\x03");
        rig.read();
        rig.close();
    });
}

TEST(CliShellLine, OverlongLineRingsTheBellInsteadOfGrowing) {
    run_in_thread([] {
        Rig rig;
        rig.read();
        // 4 + 251 = 255 characters, the longest line allowed. The y and the z typed after it each
        // ring the bell once and are not stored.
        const std::string line = "rec " + std::string(251, 'x');
        rig.type(line + "yz");
        EXPECT_EQ(rig.read(), line + "\x07\x07");
        rig.type("\r");
        EXPECT_EQ(rig.read(), "\r\n<" + std::string(251, 'x') + ">" P);
        rig.close();
    });
}

// ---- Completion menu ----

#define TAB "\t"

// The names of the rig's registries that start with prefix, in the order the menu lists them.
std::vector<std::string> matches(CliRegistry* global, const std::string& prefix) {
    std::vector<std::string> all = walk(global);
    for (const std::string& n : builtin_names()) all.push_back(n);
    std::vector<std::string> result;
    for (const std::string& n : all) {
        if (n.rfind(prefix, 0) == 0) result.push_back(n);
    }
    return result;
}

void add_probe(CliRegistry* registry, const char* name) {
    cli_registry_add_command(registry, name, CliCommandFlagDefault, recorder, nullptr);
}

TEST(CliShellCompletions, TwoMatchesShowAMenuTabMovesEnterInsertsWithoutRunning) {
    run_in_thread([] {
        Rig rig;
        add_probe(rig.registry, "free");
        add_probe(rig.registry, "free_blocks");
        // Which of the two names comes first depends on the dictionary, so the expected bytes are
        // built from this list.
        const std::vector<std::string> v = matches(rig.registry, "fr");
        ASSERT_EQ(v.size(), 2u);
        rig.read();
        rig.type("fr" TAB);
        EXPECT_EQ(rig.read(),
                  "fr\n\r\x1b[7m" + pad30(v[0]) + "\x1b[0m" + pad30(v[1]) + "\x1b[0J\x1b[1A\x1b[9G");
        rig.type(TAB);
        // A move redraws two cells only: the old one plain in column 1, the new one inverted in
        // column 31. The cursor then returns to column 9, behind "fr".
        EXPECT_EQ(rig.read(), "\n\r\x1b[1G" + pad30(v[0]) + "\x1b[1G\x1b[31G\x1b[7m" + pad30(v[1]) +
                                  "\x1b[0m\x1b[1A\x1b[9G");
        rig.type("\r");
        // 6 columns of prompt, the name, and one more for the cursor behind it: 11 for "free", 18
        // for "free_blocks".
        const std::string end = std::to_string(6 + v[1].size() + 1);
        EXPECT_EQ(rig.read(),
                  "\x1b[7G" + v[1] + "\x1b[0K\x1b[" + end + "G\x1b[" + end + "G\x1b[0J\x1b[" + end + "G");
        EXPECT_TRUE(calls.empty());
        rig.type("\r");
        EXPECT_EQ(rig.read(), "\r\n<>" + kPrompt);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, v[1]);
        rig.close();
    });
}

struct CompletionCase {
    const char* name;
    const char* keys;
    const char* expected;
};

// A completed "free_blocks" puts the cursor in column 7 + 11 = 18. In the mid-line row the
// backspace leaves "f xyz" with the cursor behind the f, and Tab replaces just that word, so "
// xyz" stays behind the name. Only the command word is completed: with the cursor in a second
// word, even after the one-letter "?", the menu has nothing to offer.
const CompletionCase kCompletionCases[] = {
    {"OneMatchCompletesAtOnce", "free_" TAB, "free_\x1b[7Gfree_blocks\x1b[0K\x1b[18G"},
    {"LeadingSpacesStay", "  he" TAB, "  he\x1b[7G  help\x1b[0K\x1b[13G"},
    {"OneMatchInMidLineKeepsTheCursorAfterTheName", "fr xyz" HOME RIGHT RIGHT "\x7f" TAB,
     "fr xyz\x1b[7G\x1b[1C\x1b[1C\x1b[1D xyz\x1b[0K\x1b[4D\x1b[7Gfree_blocks xyz\x1b[0K\x1b[18G"},
    {"NoMatchShowsTheRedLineEscCloses", "zz" TAB "\x1b",
     "zz\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[9G\x1b[9G\x1b[0J\x1b[9G"},
    {"ArgumentsNeverComplete", "echo he" TAB,
     "echo he\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[14G"},
    {"OneLetterCommandWordIsAWordToo", "? x" TAB,
     "? x\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[10G"},
    {"AnyOtherKeyClosesAndGoesToTheLine", "zz" TAB "a",
     "zz\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[9G\x1b[9G\x1b[0J\x1b[9Ga"},
    {"EnterOnAnEmptyMenuCloses", "zz" TAB "\r",
     "zz\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[9G\x1b[9G\x1b[0J\x1b[9G"},
};

class CliShellCompletionKeys : public testing::TestWithParam<CompletionCase> {};

TEST_P(CliShellCompletionKeys, DrawsExactly) {
    expect_key_script(GetParam().keys, GetParam().expected,
                      [](Rig& rig) { add_probe(rig.registry, "free_blocks"); });
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellCompletionKeys, testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Positions count in reading order: 0 1 2, then 3 4 5, then 6. Down from 4, the end of the middle
// column, goes to 2, the top of the next one; Down from 5 goes round to 0, and Up from 0 to 5.
// Left and Right step by one and wrap between 0 and 6.
struct MoveCase {
    const char* name;
    size_t from;
    const char* key;
    size_t to;
};

// Seven variants: rows of 3, 3 and 1; columns of 3, 2 and 2 rows.
const MoveCase kMoveCases[] = {
    {"DownPastColumnOneEnd", 4, DOWN, 2},   {"DownPastLastColumnEnd", 5, DOWN, 0},
    {"DownFromTheLoneLastRow", 6, DOWN, 1}, {"UpFromTheFirst", 0, UP, 5},
    {"LeftFromTheFirst", 0, LEFT, 6},       {"RightFromTheLast", 6, RIGHT, 0},
    {"DownInAColumn", 0, DOWN, 3},          {"UpInAColumn", 6, UP, 3},
};

class CliShellCompletionMoves : public testing::TestWithParam<MoveCase> {};

TEST_P(CliShellCompletionMoves, HighlightLandsOn) {
    static MoveCase c;
    c = GetParam();
    run_in_thread([] {
        Rig rig;
        for (const char* n : {"n1", "n2", "n3", "n4", "n5", "n6", "n7"}) add_probe(rig.registry, n);
        const std::vector<std::string> v = matches(rig.registry, "n");
        ASSERT_EQ(v.size(), 7u);
        rig.read();
        rig.type("n" TAB);
        // Tab opens the menu with position 0 marked, so this many Rights lead to the starting
        // position.
        for (size_t i = 0; i < c.from; i++) rig.type(RIGHT);
        rig.read();
        rig.type(c.key);
        const std::string shown = rig.read();
        // The last inverted cell in the output is the one the key moved to. Its text starts 4
        // bytes on, behind the escape sequence, and is one cell of 30 long.
        const size_t at = shown.rfind("\x1b[7m");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(shown.substr(at + 4, 30), pad30(v[c.to]));
        rig.type("\x1b");
        rig.read();
        rig.type("\x03");
        rig.read();
        rig.close();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellCompletionMoves, testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliShellCompletions, NotificationRedrawsAShownMenuBelowTheLine) {
    run_in_thread([] {
        Rig rig;
        rig.read();
        rig.type("zz" TAB);
        rig.read();
        ToviString* text = tovi_string_alloc_set_str("n");
        EXPECT_TRUE(cli_shell_notification_print(rig.shell, text));
        tovi_string_free(text);
        // The notification takes the place of the input line, so the line is drawn again below it,
        // then the menu under that, and the cursor goes back up to column 9.
        EXPECT_EQ(rig.read(),
                  "\x1b[1G\x1b[96m[917]\x1b[0m n\x1b[0m\x1b[0K\r\n\x1b[1G917>: zz\x1b[0K\x1b[9G"
                  "\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[9G");
        rig.type("\x1b");
        rig.read();
        rig.type("\x03");
        rig.read();
        rig.close();
    });
}

TEST(CliShellCompletions, CompletingABrowsedLineLeavesTheHistoryEntry) {
    run_in_thread([] {
        Rig rig;
        add_probe(rig.registry, "free_blocks");
        rig.read();
        // The line is no known command, but it enters the history all the same, and Up brings it
        // back for the completion to edit.
        rig.type("free_\r" UP);
        rig.read();
        rig.type(TAB);
        EXPECT_EQ(rig.read(), "\x1b[7Gfree_blocks\x1b[0K\x1b[18G");
        rig.type("\x03" UP);
        // Up still shows "free_" here: the completion changed a copy, not the stored line. Only
        // the end is compared, as the output of Ctrl-C comes first.
        EXPECT_THAT(rig.read(), testing::EndsWith("\x1b[1G917>: free_\x1b[0K"));
        rig.type("\x03");
        rig.read();
        rig.close();
    });
}

// Completion is an edit like typing: a name that would take the line past CLI_SHELL_LINE_MAX (255) rings
// the bell and leaves the line as it was. "re" completes to "rec" alone and "ec" to "echo"; a Tab at the
// start of the line opens the menu of every name, and Enter puts the first in front of the line.
struct CompletionCapCase {
    const char* name;
    const char* head;  // the line is head and then xs times 'x'
    size_t xs;
    const char* keys;
    bool bell;
    bool runs_rec;  // Enter then runs "rec" with the x's as its argument (else the unknown command)
};

// "re " and 251 make 254, and the completed "rec" brings exactly 255. With 252 the line is already
// at 255, so one more letter is too many, and so are the two that "echo" adds to "ec". In the last
// row "rec " and 251 are 255 as well, so no name fits in front; it is tried three times and the
// line still runs as typed.
const CompletionCapCase kCompletionCapCases[] = {
    {"NameThatReachesTheCapIsInserted", "re ", 251, HOME RIGHT RIGHT TAB, false, true},
    {"NameOnePastTheCapRingsTheBell", "re ", 252, HOME RIGHT RIGHT TAB, true, false},
    {"NameTwoPastAFullLineRingsTheBell", "ec ", 252, HOME RIGHT RIGHT TAB, true, false},
    {"MenuSelectionOnAFullLineRingsTheBell", "rec ", 251, HOME TAB "\r" HOME TAB "\r" HOME TAB "\r", true,
     true},
};

class CliShellCompletionCap : public testing::TestWithParam<CompletionCapCase> {};

TEST_P(CliShellCompletionCap, LineNeverPassesTheCap) {
    static CompletionCapCase c;
    c = GetParam();
    run_in_thread([] {
        Rig rig;
        rig.read();
        const std::string xs(c.xs, 'x');
        rig.type(c.head + xs);
        rig.read();
        rig.type(c.keys);
        const std::string shown = rig.read();
        EXPECT_EQ(shown.find('\x07') != std::string::npos, c.bell) << testing::PrintToString(shown);
        rig.type(END "\r");
        rig.read();
        if (c.runs_rec) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].args, xs);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        rig.close();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CliShellCompletionCap, testing::ValuesIn(kCompletionCapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliShellCompletionsDeath, MisuseOfTheMenu) {
    static CliRegistry* registries[2] = {};
    EXPECT_FW_CRASH(run_in_thread([] {
                        CliShellCompletions* c =
                            cli_shell_completions_alloc(registries, (CliShell*)1, (CliShellLine*)1);
                        cli_shell_completions_render(c, (CliShellCompletionsAction)9);
                    }),
                    "Fatal Error");
    EXPECT_FW_CRASH(run_in_thread([] {
                        CliShellCompletions* c =
                            cli_shell_completions_alloc(registries, (CliShell*)1, (CliShellLine*)1);
                        // Close is valid only while the menu is open, and a newly allocated one is
                        // not.
                        cli_shell_completions_render(c, CliShellCompletionsActionClose);
                    }),
                    "tovi_check failed");
}

}  // namespace
