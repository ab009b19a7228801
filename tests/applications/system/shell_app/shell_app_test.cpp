// The shell application frame with dummy applications: the guards' texts, the banner box, the three
// run orders, a failed start next to another holder of the network processor, and workers that
// notify while they are being stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <sim_nwp.h>
#include <shell_app/shell_app.h>
#include <sl_wifi.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "nested_shell.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Shared by every capture call, because the output callback is a lambda that captures nothing and
// so needs a name at namespace level. It holds one capture at a time, so two captures must not
// overlap.
std::string captured;

// What body prints on the calling firmware thread.
std::string capture(const std::function<void()>& body) {
    captured.clear();
    tovi_thread_set_stdout_callback([](const char* data, size_t size, void*) { captured.append(data, size); },
                                    nullptr);
    body();
    // Flushed while the callback is still set, so that text the thread has buffered lands in this
    // capture. With the two lines swapped, the end of the output could go elsewhere and the exact
    // comparisons would fail.
    tovi_thread_stdout_flush();
    tovi_thread_set_stdout_callback(nullptr, nullptr);
    return captured;
}

// Fits only the rows that pass state 2 where 0 is expected, as both numbers are part of the text.
// In both constants the colour reset follows the line break, and the comparisons are exact.
const std::string kInvalidState = "\x1b[31minvalid state 2; expected to be in state 0\r\n\x1b[0m";
const std::string kNoNumber = "\x1b[31mexpected numeric argument\r\n\x1b[0m";

TEST(ShellAppGuard, NumericGuardCases) {
    struct Case {
        uint8_t state;
        const char* args;
        uint8_t min, max;
        bool ok;
        uint8_t value;
        std::string printed;
    };
    // The first row has a good number, so its refusal comes from the state alone. "300" must be
    // refused before it is narrowed: cut to eight bits it would be 44, which lies within 0 to 255.
    // Parsing stops at the first character that is not a digit, so "12abc" gives 12, while "abc"
    // has no number at all.
    const Case cases[] = {
        {2, "5", 0, 255, false, 0, kInvalidState},
        {0, "", 0, 255, false, 0, kNoNumber},
        {0, "300", 0, 255, false, 0, "\x1b[31margument out of bounds; expected >= 0, <= 255\r\n\x1b[0m"},
        {0, "abc", 0, 255, false, 0, kNoNumber},
        {0, "12abc", 0, 255, true, 12, ""},
        {0, "-3", 0, 39, false, 0, "\x1b[31margument out of bounds; expected >= 0, <= 39\r\n\x1b[0m"},
        {0, "40", 0, 39, false, 0, "\x1b[31margument out of bounds; expected >= 0, <= 39\r\n\x1b[0m"},
        {0, "39 rest", 0, 39, true, 39, ""},
        {0, "1", 2, 9, false, 0, "\x1b[31margument out of bounds; expected >= 2, <= 9\r\n\x1b[0m"},
    };
    tovi_test::run_in_thread([&] {
        for (const Case& c : cases) {
            ToviString* args = tovi_string_alloc_set_str(c.args);
            // A filler that no accepted row yields (those give 12 and 39). A refused call must
            // leave it as it is, so the check below also catches a guard that writes its output
            // before deciding.
            uint8_t out = 0xEE;
            bool ok = false;
            const std::string printed =
                capture([&] { ok = shell_app_numeric_guard(c.state, 0, args, c.min, c.max, &out); });
            EXPECT_EQ(ok, c.ok) << c.args;
            EXPECT_EQ(printed, c.printed) << c.args;
            EXPECT_EQ(out, c.ok ? c.value : 0xEE) << c.args;
            tovi_string_free(args);
        }
    });
}

TEST(ShellAppGuard, VariantGuardCases) {
    // The row with a null name ends the table. The names before it are listed in table order after
    // a refused or absent word, which is the text the next line spells out.
    static const ShellAppOption options[] = {{"11b", 1}, {"11g", 2}, {"11n", 3}, {nullptr, 0}};
    const std::string list = "available variants:\r\n  11b  11g  11n\r\n";
    struct Case {
        bool with_state;
        uint8_t state;
        const char* args;
        bool ok;
        uint16_t value;
        std::string printed;
    };
    // The match takes the whole first word and respects case: "11n rest" gives 3, while "11G" and
    // "11", a prefix of all three names, are refused. A refusal for the word adds the list of
    // variants; a refusal for the state does not.
    const Case cases[] = {
        {true, 0, "11g", true, 2, ""},
        {false, 0, "11n rest", true, 3, ""},
        {true, 0, "11G", false, 0, "\x1b[31munrecognized variant\r\n\x1b[0m" + list},
        {true, 0, "11", false, 0, "\x1b[31munrecognized variant\r\n\x1b[0m" + list},
        {true, 0, "", false, 0, "\x1b[31mexpected string argument\r\n\x1b[0m" + list},
        {false, 0, "", false, 0, "\x1b[31mexpected string argument\r\n\x1b[0m" + list},
        {true, 2, "11b", false, 0, kInvalidState},
        {false, 2, "11b", true, 1, ""},  // without the state step the state does not matter
    };
    tovi_test::run_in_thread([&] {
        for (const Case& c : cases) {
            ToviString* args = tovi_string_alloc_set_str(c.args);
            uint16_t out = 0xEEEE;
            bool ok = false;
            const std::string printed = capture([&] {
                // A null state pointer leaves out the state step, so the expected state 0 passed
                // beside it has no effect then.
                ok = shell_app_variant_guard(c.with_state ? &c.state : nullptr, 0, args, options, &out);
            });
            EXPECT_EQ(ok, c.ok) << c.args;
            EXPECT_EQ(printed, c.printed) << c.args;
            EXPECT_EQ(out, c.ok ? c.value : 0xEEEE) << c.args;
            tovi_string_free(args);
        }
    });
}

// A setting row: what a refusal prints (the guard's reason or the row's own line, then its usage),
// and that only an accepted value is stored and reported.
TEST(ShellAppSetting, RowsRefuseAndReportInOrder) {
    // Static so that the rows' setters, lambdas without captures, can write to it. The variant
    // test below has a variable of its own with the same name.
    static int stored;
    // The range and the row's own check are separate steps: 13 lies within 1 to 20, passes the
    // guard and is turned down only by the lambda. With no refusal line given, the usage is all
    // that 13 prints.
    const ShellAppSetting with_usage = {"Usage: n <1..20>",
                                        1,
                                        20,
                                        [](uint8_t v) { return v != 13; },
                                        nullptr,
                                        [](void*, uint8_t v) { stored = v; },
                                        "n set to %d"};
    const ShellAppSetting with_refusal = {
        nullptr, 1, 20, [](uint8_t v) { return v != 13; }, "not 13\r\n", [](void*, uint8_t v) { stored = v; },
        nullptr};
    struct Case {
        const ShellAppSetting* row;
        uint8_t state;
        const char* args;
        int stored;  // -1: nothing stored
        std::string printed;
    };
    // With the first row, "21" prints the guard's reason and then the usage, and state 2 prints
    // the state message and then the usage. The second row has no usage and no report line, so
    // "13" prints just its refusal, an empty argument just the guard's reason, and an accepted 20
    // nothing.
    const Case cases[] = {
        {&with_usage, 0, "7", 7, "n set to 7"},
        {&with_usage, 0, "21", -1,
         "\x1b[31margument out of bounds; expected >= 1, <= 20\r\n\x1b[0mUsage: n <1..20>"},
        {&with_usage, 0, "13", -1, "Usage: n <1..20>"},
        {&with_usage, 2, "7", -1, kInvalidState + "Usage: n <1..20>"},
        {&with_refusal, 0, "13", -1, "not 13\r\n"},
        {&with_refusal, 0, "", -1, kNoNumber},
        {&with_refusal, 0, "20", 20, ""},
    };
    tovi_test::run_in_thread([&] {
        for (const Case& c : cases) {
            ToviString* args = tovi_string_alloc_set_str(c.args);
            // Reset for each row. The setters receive a uint8_t, so -1 can only mean that no
            // setter ran.
            stored = -1;
            const std::string printed =
                capture([&] { shell_app_apply_setting(c.row, c.state, 0, args, nullptr); });
            EXPECT_EQ(printed, c.printed) << c.args;
            EXPECT_EQ(stored, c.stored) << c.args;
            tovi_string_free(args);
        }
    });
}

TEST(ShellAppSetting, AVariantRowStoresTheNamedRowsValueAndPutsItsLine) {
    static const ShellAppOption options[] = {{"burst", 0}, {"cw", 2}, {nullptr, 0}};
    static int stored;
    const ShellAppVariantSetting row = {options, [](void*, uint16_t v) { stored = v; }, "Mode set\r"};
    tovi_test::run_in_thread([&] {
        ToviString* args = tovi_string_alloc_set_str("cw");
        stored = -1;
        // The row's line ends in a bare carriage return and the line feed is added when it is
        // printed, hence "Mode set\r" here and "\r\n" in the expected text.
        EXPECT_EQ(capture([&] { shell_app_apply_variant_setting(&row, 0, 0, args, nullptr); }),
                  "Mode set\r\n");
        EXPECT_EQ(stored, 2);
        // Filled again so that the second call starts from the same word, whatever the first one
        // left in the string. The state is then the only difference between the two calls.
        tovi_string_set_str(args, "cw");
        stored = -1;
        EXPECT_EQ(capture([&] { shell_app_apply_variant_setting(&row, 1, 0, args, nullptr); }),
                  "\x1b[31minvalid state 1; expected to be in state 0\r\n\x1b[0m");
        EXPECT_EQ(stored, -1);
        tovi_string_free(args);
    });
}

TEST(ShellAppBanner, EightBoxesWhoseRunIsTheWelcomeLineMinusTwo) {
    const char* welcomes[] = {
        "| Welcome to BLE Test shell! |\r",      "| Welcome to BLE PER shell! |\r",
        "| Welcome to BLE iBeacon shell! |\r",   "| Welcome to BLE USART shell! |\r",
        "| Welcome to crypto test shell! |\r",   "| Welcome to nvm3 test shell! |\r",
        "| Welcome to Wi-Fi RF test shell! |\r", "| Welcome to Wi-Fi calibration shell! |\r",
    };
    tovi_test::run_in_thread([&] {
        for (const char* welcome : welcomes) {
            const std::string w(welcome);
            // Worked through for the BLE Test line: 30 visible characters and the carriage return
            // make 31, less 3 gives 28 dashes, and the two plus signs bring the border back to 30.
            const std::string run(w.size() - 3, '-');  // without "\r", minus two
            EXPECT_EQ(capture([&] { shell_app_print_banner(welcome); }),
                      "\r\n+" + run + "+\r\n" + w + "\n+" + run + "+\r\n\r\n");
        }
        // The box closes: its corners line up with the welcome line's bars.
        EXPECT_EQ(capture([] { shell_app_print_banner("| Welcome to BLE Test shell! |\r"); }),
                  "\r\n+----------------------------+\r\n| Welcome to BLE Test shell! |\r\n"
                  "+----------------------------+\r\n\r\n");
    });
}

// ---- the run orders, with a dummy application ----

struct Dummy {
    // Allocated by the start and freed by the stop. Notifications sent by the start are formatted
    // into it; a worker thread uses a string of its own instead, so the two never share a buffer.
    ToviString* msg;
    CliShell* shell;
    uint8_t state;
    // Handed by address to each notification sent for this record, so that a sender still waiting
    // can give up once it is set. Atomic because the thread that sets it is not the worker that
    // reads it.
    std::atomic<bool> exit;
    ToviThread* worker;
    // Borrowed from the test, not owned. It stays null in records made by dummy_start, which has
    // no worker to fill it.
    std::set<int>* dropped;
};

// Counts calls of dummy_stop. Atomic because the application runs on a different thread from the
// test that reads it.
std::atomic<int> stops{0};
// What the last sub-command body received as its context. Tests set it to a known value before a
// command to tell a body that got null from one that never ran.
void* last_context = nullptr;
ToviSemaphore* start_gate = nullptr;  // when set, the start waits for it
bool start_fails = false;

// Test code's printf is the host's: the dummies write to the firmware thread's standard output.
void out(const std::string& text) {
    tovi_thread_stdout_write(text.data(), text.size());
}

void dummy_motd(void*) {
    out("DUMMY BANNER\r\n");
}

// The gate comes first, so a test can hold the start before it has any effect. The failure exit
// precedes the allocations, so a null return leaves nothing to free, which matters because no stop
// follows it.
void* dummy_start(CliShell* shell) {
    if (start_gate) tovi_semaphore_acquire(start_gate, ToviWaitForever);
    if (start_fails) return nullptr;
    // The empty braces zero the record, so the exit flag starts out false and the worker pointer
    // null.
    Dummy* d = new Dummy{};
    d->msg = tovi_string_alloc();
    d->shell = shell;
    shell_app_notify(shell, d->msg, &d->exit, "started\r\nsecond line");
    return d;
}

void dummy_stop(void* record) {
    Dummy* d = (Dummy*)record;
    stops++;
    tovi_string_free(d->msg);
    delete d;
}

void probe(PipeSide*, ToviString*, void* context) {
    last_context = context;
    out("probe ran");
}

// The null row ends the table. This row sets no word count, usage or readiness check, so the body
// runs whatever follows its name.
const ShellAppCommand kProbe[] = {{"probe", probe}, {nullptr, nullptr}};

ShellAppDescriptor dummy(ShellAppOrder order) {
    return {order, "dummy", dummy_motd, dummy_start, dummy_stop, kProbe, "START FAILED\r"};
}

// These globals outlive a test, so each test using the dummy calls this before it creates a shell.
// Setting start_fails or start_gate has to come after it, or the reset would undo them.
void reset_dummy() {
    stops = 0;
    last_context = nullptr;
    start_gate = nullptr;
    start_fails = false;
}

// The prompt is the sign that the application is ready: the banner and the start's notifications come
// first, the prompt once the sub-commands are registered, and a line typed before it waits for it.
TEST(ShellAppOrders, FirstOrderShowsItsPromptOnlyOnceTheStartGaveItsRecord) {
    tovi_test::run_in_thread([] {
        reset_dummy();
        // Created with a count of 0, so the start blocks on it until the test releases it.
        start_gate = tovi_semaphore_alloc(1, 0);
        // Static because the lambda on the next line captures nothing and could not name an
        // ordinary local.
        static ShellAppDescriptor app = dummy(ShellAppOrderShellFirst);
        NestedShell sh([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        EXPECT_THAT(sh.read_until("DUMMY BANNER\r\n"), HasSubstr("DUMMY BANNER\r\n"));
        sh.type("probe\r");
        EXPECT_THAT(sh.read(200), Not(HasSubstr("dummy>: "))) << "no prompt while the start runs";
        tovi_semaphore_release(start_gate);
        // The start's notification, one tagged line per CR LF-separated line, above the first prompt.
        const std::string shown = sh.read_until("probe ran");
        EXPECT_THAT(shown, HasSubstr("\x1b[96m[dummy]\x1b[0m started\x1b[0m\x1b[0K\r\n"));
        EXPECT_THAT(shown, HasSubstr("\x1b[96m[dummy]\x1b[0m second line\x1b[0m\x1b[0K\r\n"));
        EXPECT_LT(shown.find("second line"), shown.find("dummy>: "));
        // Exactly one prompt is right here: the command has printed its text, but the prompt that
        // would follow it has not been read yet.
        EXPECT_EQ(count(shown, "dummy>: "), 1u) << "the notifications drew no prompt before the first";
        EXPECT_THAT(shown, Not(HasSubstr("could not find")));
        EXPECT_NE(last_context, nullptr);
        sh.finish();
        EXPECT_EQ(stops, 1);
        tovi_semaphore_free(start_gate);
        start_gate = nullptr;
    });
}

// ---- the sub-command rows' checks ----

bool processor_up = true;
bool ready() {
    if (!processor_up) out("DOWN\r\n");
    return processor_up;
}

// The fields after the body are the number of words required, the two halves of the usage text,
// and the readiness check. Left out, they are zero or null and that check is skipped. Tests
// compare contexts with the addresses of these rows, so their order matters.
const ShellAppCommand kChecked[] = {
    {"probe", probe},
    {"need", probe, 1, "dummy need", "<n>\r\n"},
    {"guarded", probe, 0, nullptr, nullptr, ready},
    {nullptr, nullptr},
};

TEST(ShellAppRows, OneShotTableChecksReadinessThenWordsThenRunsWithItsRow) {
    struct Case {
        const char* args;  // NULL: called without arguments
        bool up;
        ShellAppRun result;
        std::string printed;
        const ShellAppCommand* ran;  // the context the body got, NULL when it did not run
    };
    // Spaces alone do not count as a word, so "need   " gets the same usage text as "need". An
    // unknown name prints nothing and is reported by the result alone, which leaves the message to
    // the caller.
    const Case cases[] = {
        {nullptr, true, ShellAppRunNoSuchCommand, "", nullptr},
        {"", true, ShellAppRunNoSuchCommand, "", nullptr},
        {"nope 1", true, ShellAppRunNoSuchCommand, "", nullptr},
        {"probe", true, ShellAppRunDone, "probe ran", &kChecked[0]},
        {"need", true, ShellAppRunUsage, "dummy need: illegal option -- \r\nusage: dummy need <n>\r\n",
         nullptr},
        {"need   ", true, ShellAppRunUsage, "dummy need: illegal option -- \r\nusage: dummy need <n>\r\n",
         nullptr},
        {"need 7", true, ShellAppRunDone, "probe ran", &kChecked[1]},
        {"guarded", false, ShellAppRunNotReady, "DOWN\r\n", nullptr},
        {"guarded", true, ShellAppRunDone, "probe ran", &kChecked[2]},
    };
    tovi_test::run_in_thread([&] {
        for (const Case& c : cases) {
            ToviString* args = c.args ? tovi_string_alloc_set_str(c.args) : nullptr;
            processor_up = c.up;
            last_context = nullptr;
            ShellAppRun result = ShellAppRunDone;
            EXPECT_EQ(capture([&] { result = shell_app_run_subcommand(kChecked, nullptr, args); }), c.printed)
                << (c.args ? c.args : "(none)");
            EXPECT_EQ(result, c.result) << (c.args ? c.args : "(none)");
            // Run as a one-shot, a body gets the address of its own table row as context. In a
            // nested shell that starts before its commands are registered, it gets the start's
            // record instead, as the next test checks.
            EXPECT_EQ(last_context, (const void*)c.ran) << (c.args ? c.args : "(none)");
            if (args) tovi_string_free(args);
        }
        processor_up = true;
    });
}

// In a nested shell the same checks come before the body, which still gets the record.
TEST(ShellAppRows, NestedShellChecksARowsWordsAndGivesTheBodyTheRecord) {
    tovi_test::run_in_thread([] {
        reset_dummy();
        static ShellAppDescriptor app = {
            ShellAppOrderShellFirst, "dummy", dummy_motd, dummy_start, dummy_stop, kChecked, nullptr};
        NestedShell sh([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        sh.read_until("second line");
        sh.read();
        const std::string refused = sh.run("need", "dummy");
        EXPECT_THAT(refused, HasSubstr("dummy need: illegal option -- \r\nusage: dummy need <n>\r\n"));
        EXPECT_THAT(refused, Not(HasSubstr("probe ran")));
        EXPECT_EQ(last_context, nullptr);
        EXPECT_THAT(sh.run("need 7", "dummy"), HasSubstr("probe ran"));
        EXPECT_NE(last_context, nullptr);
        // Not the row's address, which the one-shot path would have passed. The second command
        // below must then see the very same record.
        EXPECT_NE(last_context, (const void*)&kChecked[1]);
        void* record = last_context;
        last_context = nullptr;
        EXPECT_THAT(sh.run("probe", "dummy"), HasSubstr("probe ran"));
        EXPECT_EQ(last_context, record);
        sh.finish();
        EXPECT_EQ(stops, 1);
    });
}

TEST(ShellAppOrders, FirstOrderFailedStartLeavesOnlyTheBuiltIns) {
    tovi_test::run_in_thread([] {
        reset_dummy();
        start_fails = true;
        static ShellAppDescriptor app = dummy(ShellAppOrderShellFirst);
        NestedShell sh([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        sh.read_until("dummy>: ");
        sh.read();
        const std::string help = sh.run("help", "dummy");
        EXPECT_THAT(help, HasSubstr("help"));
        EXPECT_THAT(help, HasSubstr("exit"));
        EXPECT_THAT(help, HasSubstr("?"));
        EXPECT_THAT(help, Not(HasSubstr("probe")));
        EXPECT_THAT(sh.run("probe", "dummy"), HasSubstr("could not find command `probe`"));
        sh.finish();
        EXPECT_EQ(stops, 0);  // no record, no stop
    });
}

TEST(ShellAppOrders, SecondOrderRegistersWithoutContextBeforeTheStart) {
    tovi_test::run_in_thread([] {
        reset_dummy();
        static ShellAppDescriptor app = dummy(ShellAppOrderCommandsFirst);
        NestedShell sh([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        EXPECT_THAT(sh.read_until("second line"), HasSubstr("DUMMY BANNER"));
        sh.read();
        // A non-null marker: finding null afterwards proves that the body ran and was given no
        // context. Leaving the null from the reset would prove nothing.
        last_context = (void*)1;
        EXPECT_THAT(sh.run("probe", "dummy"), HasSubstr("probe ran"));
        EXPECT_EQ(last_context, nullptr);
        sh.finish();
        EXPECT_EQ(stops, 1);
    });
}

TEST(ShellAppOrders, ThirdOrderStartsTheShellOnlyAfterASuccessfulStart) {
    tovi_test::run_in_thread([] {
        reset_dummy();
        start_fails = true;
        static ShellAppDescriptor app = dummy(ShellAppOrderStartFirst);
        NestedShell failed([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        failed.finish(false);  // returns on its own
        // The whole output is compared, so it also shows that in this order neither banner nor
        // prompt appears before a failed start. The line feed is again added on printing.
        EXPECT_EQ(failed.seen, "START FAILED\r\n");
        EXPECT_EQ(stops, 0);

        start_fails = false;
        NestedShell sh([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        EXPECT_THAT(sh.read_until("dummy>: "), HasSubstr("DUMMY BANNER"));
        sh.read();
        EXPECT_THAT(sh.run("probe", "dummy"), HasSubstr("probe ran"));
        EXPECT_EQ(last_context, nullptr);
        sh.finish();
        EXPECT_EQ(stops, 1);
    });
}

// ---- a failed start next to another holder of the network processor ----

// As a radio application whose Part counts the kit's 0x12 (already up) as a failed start: it gives
// back the hold at once and reports the failure.
void* radio_start(CliShell* shell) {
    const uint32_t status = tovi_hal_nwp_hold_with_configuration(ToviHalNwpUserShellApp,
                                                                 &sl_wifi_default_concurrent_configuration);
    if (status != 0) {
        // With 0x12 the hold has been taken although the call reports a failure, so it is given
        // back here. A null return means radio_stop will not run, and the hold would otherwise
        // stay behind.
        if (status == 0x12) tovi_hal_nwp_release(ToviHalNwpUserShellApp);
        // Stays false, so this notification is never told to give up and waits for the shell to
        // take it.
        std::atomic<bool> never{false};
        ToviString* msg = tovi_string_alloc();
        shell_app_notify(shell, msg, &never, "Failed to start: 0x%lx", (unsigned long)status);
        tovi_string_free(msg);
        return nullptr;
    }
    // Only a non-null record is needed here. Its string and worker stay null, which is why
    // radio_stop deletes it without freeing either.
    return new Dummy{};
}

void radio_stop(void* record) {
    tovi_hal_nwp_release(ToviHalNwpUserShellApp);
    delete (Dummy*)record;
}

TEST(ShellAppNwp, FailedStartUnderAnotherHolderLeavesTheProcessorUp) {
    tovi_test::run_in_thread([] {
        sim_nwp_reset();
        // Taken first, so the processor is already up when the application asks for it, and
        // radio_start gets 0x12.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserWifi), 0u);
        static const ShellAppDescriptor app = {
            ShellAppOrderShellFirst, "ble_per", dummy_motd, radio_start, radio_stop, kProbe, nullptr};
        NestedShell sh([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        EXPECT_THAT(sh.read_until("Failed to start: 0x12"), HasSubstr("[ble_per]"));
        sh.read();
        EXPECT_THAT(sh.run("probe", "ble_per"), HasSubstr("could not find command"));
        sh.finish();
        EXPECT_TRUE(tovi_hal_nwp_is_initialized());
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp));
        // Giving back the application's hold must not shut anything down while the other holder
        // remains. Only the release at the end of the test, the last one, takes the processor
        // down.
        EXPECT_EQ(sim_nwp_call_count("sl_net_deinit"), 0u);
        EXPECT_EQ(sim_nwp_call_count("sl_wifi_deinit"), 0u);
        tovi_hal_nwp_release(ToviHalNwpUserWifi);
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

// ---- workers that notify while they are stopped ----

std::set<int>* worker_dropped = nullptr;
// Runs on across worker restarts, so each number names one notification within the test. If it
// began again with each worker, a dropped number could match a text that was rightly printed.
std::atomic<int> worker_sequence{0};

int32_t notifier(void* context) {
    Dummy* d = (Dummy*)context;
    ToviString* msg = tovi_string_alloc();  // a string of its own, beside the start's
    while (!d->exit.load()) {
        const int n = worker_sequence++;
        // A false result means the notification gave up, and its number is kept for the test to
        // look up. The full stop after the number matters: without it, a search for a dropped
        // "tick 3" would also find "tick 30".
        if (!shell_app_notify(d->shell, msg, &d->exit, "tick %d.", n)) d->dropped->insert(n);
        tovi_delay_tick(1);
    }
    tovi_string_free(msg);
    return 0;
}

void start_worker(Dummy* d) {
    // Cleared before the thread exists. Still set from the previous stop, it would end the new
    // worker's loop at once.
    d->exit = false;
    d->worker = tovi_thread_alloc_ex("DummyWorker", SHELL_APP_WORKER_STACK_SIZE, notifier, d);
    tovi_thread_start(d->worker);
}

void stop_worker(Dummy* d) {
    // Set before the join, and the order is essential. The worker may be waiting inside a
    // notification that the shell, busy with the sub-command, cannot serve; the flag lets it give
    // up, and without it the join would never return.
    d->exit = true;
    tovi_thread_join(d->worker);
    tovi_thread_free(d->worker);
    d->worker = nullptr;
}

void* worker_start(CliShell* shell) {
    Dummy* d = new Dummy{};
    d->msg = tovi_string_alloc();
    d->shell = shell;
    // Set before the worker starts, because the worker may use the set on its very first
    // notification.
    d->dropped = worker_dropped;
    start_worker(d);
    return d;
}

void worker_app_stop(void* record) {
    Dummy* d = (Dummy*)record;
    stop_worker(d);  // after the shell has ended
    tovi_string_free(d->msg);
    delete d;
}

// Joins the worker from a sub-command, while the shell serves no notification, again and again.
void cycle(PipeSide*, ToviString*, void* context) {
    Dummy* d = (Dummy*)context;
    for (int i = 0; i < 20; i++) {
        stop_worker(d);
        start_worker(d);
        // Gives the new worker time to run and get into a notification, so that the next join
        // meets one in progress. The loop ends with a worker running, which is the one
        // worker_app_stop joins.
        tovi_delay_ms(3);
    }
    out("cycled");
}

const ShellAppCommand kCycle[] = {{"cycle", cycle}, {nullptr, nullptr}};

TEST(ShellAppNotify, WorkersJoinedBySubCommandAndStopNeverHangAndDroppedTextsNeverPrint) {
    tovi_test::run_in_thread([] {
        // Filled by the workers without a lock. The test reads it only after finish, when the last
        // worker has been joined, and each earlier worker was joined before the next one started.
        std::set<int> dropped;
        worker_dropped = &dropped;
        worker_sequence = 0;
        static const ShellAppDescriptor app = {ShellAppOrderShellFirst, "dummy", dummy_motd, worker_start,
                                               worker_app_stop,         kCycle,  nullptr};
        NestedShell sh([](PipeSide* pipe) { shell_app_run(&app, pipe); });
        // Waits until several notifications have come through normally, so the joins that follow
        // interrupt a worker known to be running.
        sh.read_until("tick 3.");
        for (int round = 0; round < 3; round++) EXPECT_THAT(sh.run("cycle", "dummy"), HasSubstr("cycled"));
        sh.read_until("tick");
        sh.finish();  // the stop joins the worker after the shell has ended
        // Guards the loop below: with nothing dropped it would check nothing and the test would
        // pass without meaning. Three rounds of twenty joins give 60 chances for a drop.
        EXPECT_FALSE(dropped.empty());
        for (int n : dropped) {
            EXPECT_THAT(sh.seen, Not(HasSubstr("tick " + std::to_string(n) + ".")))
                << "a notification that gave up was printed later";
        }
        worker_dropped = nullptr;
    });
}

}  // namespace
