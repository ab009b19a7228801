// The log: line format byte for byte, levels, handlers, raw output, and the rules for interrupts,
// masked code and lines of several threads.
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/semaphore.h>

#include <tovi/core/memmgr.h>

#include "core_test_support.h"
#include "fw_test.h"

using namespace core_test;
using testing::ExitedWithCode;

namespace {

// Builds the expected bytes of one line. Tick 41, green, I, Tag and x=5 give "41 ", the colour
// code, "[I][Tag] ", the reset code, then "x=5" and CR LF. The tick stays outside the colour, and
// the space after the tag stays inside it.
std::string line(uint32_t tick, const char* colour, const char* letter, const char* tag,
                 const char* message) {
    return std::to_string(tick) + " " + colour + "[" + letter + "][" + tag + "] \x1b[0m" + message + "\r\n";
}

TEST(Log, LineIsTickColouredPrefixMessageAndLineEnd) {
    sim_set_initial_tick(41);
    sim_run_in_task([] {
        tovi_log_init();
        LogCapture capture;
        vTaskDelay(1);
        // Nothing blocks between this read and the print, so the line carries the same tick. The
        // initial 41 keeps a line that printed a constant 0 from passing.
        const uint32_t tick = xTaskGetTickCount();
        tovi_log_print_format(ToviLogLevelInfo, "SvcStartup", "Starting %d services", 7);
        EXPECT_EQ(capture.text(), line(tick, "\x1b[0;32m", "I", "SvcStartup", "Starting 7 services"));
        // The separate calls matter to handlers that look at single pieces: HoldingHandler below
        // compares a whole piece with its trigger and relies on the message arriving alone.
        EXPECT_EQ(capture.calls().size(), 3u) << "prefix, message and line end";
    });
}

struct DecorationCase {
    ToviLogLevel level;
    const char* letter;
    const char* colour;
};

class LogDecoration : public testing::TestWithParam<DecorationCase> {};

TEST_P(LogDecoration, ColoursTheBracketedPrefixOnly) {
    const DecorationCase c = GetParam();
    sim_run_in_task([c] {
        tovi_log_init();
        // Under the default setting, which acts as Info, the Debug and Trace cases would be
        // dropped and leave nothing to compare.
        tovi_log_set_level(ToviLogLevelTrace);
        LogCapture capture;
        const uint32_t tick = xTaskGetTickCount();
        tovi_log_print_format(c.level, "Tag", "%s=%lu", "x", 5ul);
        EXPECT_EQ(capture.text(), line(tick, c.colour, c.letter, "Tag", "x=5"));
    });
}

// Default and None have no letter of their own: they print a blank between the brackets and use
// the reset code as their colour.
INSTANTIATE_TEST_SUITE_P(Log, LogDecoration,
                         testing::Values(DecorationCase{ToviLogLevelDefault, " ", "\x1b[0m"},
                                         DecorationCase{ToviLogLevelNone, " ", "\x1b[0m"},
                                         DecorationCase{ToviLogLevelError, "E", "\x1b[0;31m"},
                                         DecorationCase{ToviLogLevelWarn, "W", "\x1b[0;33m"},
                                         DecorationCase{ToviLogLevelInfo, "I", "\x1b[0;32m"},
                                         DecorationCase{ToviLogLevelDebug, "D", "\x1b[0;34m"},
                                         DecorationCase{ToviLogLevelTrace, "T", "\x1b[0;35m"}));

// Every line level under one setting: written exactly when at or below the effective level.
class LogLevelFilter : public testing::TestWithParam<ToviLogLevel> {};

TEST_P(LogLevelFilter, WritesLinesAtOrBelowTheLevel) {
    const ToviLogLevel setting = GetParam();
    sim_run_in_task([setting] {
        tovi_log_init();
        tovi_log_set_level(setting);
        // Default is stored as Info, so the getter returns Info and not the value that was set.
        const ToviLogLevel effective = setting == ToviLogLevelDefault ? ToviLogLevelInfo : setting;
        EXPECT_EQ(tovi_log_get_level(), effective);
        LogCapture capture;
        // Counts through the enum values, which run without a gap from Default at 0 to Trace at 6.
        // With the setting None, 1, the lines of levels 0 and 1 are written and Error, 2, is the
        // first one dropped.
        for (int level = ToviLogLevelDefault; level <= ToviLogLevelTrace; level++) {
            capture.clear();
            tovi_log_print_format((ToviLogLevel)level, "Filter", "line");
            EXPECT_EQ(!capture.text().empty(), level <= effective) << "line level " << level;
            // Empty text alone would not prove this, since a handler called with zero bytes leaves
            // the text empty too.
            if (level > effective)
                EXPECT_TRUE(capture.calls().empty()) << "a suppressed line reaches no handler";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Log, LogLevelFilter,
                         testing::Values(ToviLogLevelDefault, ToviLogLevelNone, ToviLogLevelError,
                                         ToviLogLevelWarn, ToviLogLevelInfo, ToviLogLevelDebug,
                                         ToviLogLevelTrace));

TEST(Log, ASuppressedLineAllocatesNothing) {
    sim_run_in_task([] {
        tovi_log_init();
        LogCapture capture;
        // Leave no block that a line could take: a line that allocated would crash "out of memory".
        for (size_t largest; (largest = memmgr_heap_get_max_free_block()) >= 16;) fw_malloc(largest - 8);
        // The loop above takes the largest block again and again, less 8 bytes for its header,
        // until under 16 bytes remain in one piece. Debug lies above the default Info, so the line
        // has to be dropped before its text is formatted.
        tovi_log_print_format(ToviLogLevelDebug, "Filter", "suppressed %d", 1);
        EXPECT_EQ(capture.text(), "");
    });
}

TEST(Log, HandlersAreCalledNewestFirstAndAddedOnce) {
    sim_run_in_task([] {
        tovi_log_init();
        // The callback is a plain function pointer, so its lambda cannot capture and writes to a
        // static instead.
        static std::string order;
        order.clear();
        auto record = [](const uint8_t* data, size_t size, void* context) {
            // The context is a label put before the data, and the semicolon closes the call.
            // Handler A given "x" adds "A:x;", so the string shows both who was called and in
            // which order.
            order += static_cast<const char*>(context) +
                     std::string(reinterpret_cast<const char*>(data), size) + ";";
        };
        static char a[] = "A:", b[] = "B:";
        const ToviLogHandler handler_a{record, a}, handler_b{record, b};
        EXPECT_TRUE(tovi_log_add_handler(handler_a));
        EXPECT_TRUE(tovi_log_add_handler(handler_b));
        // A handler is identified by its callback and context together. The same pair is refused,
        // and a duplicate that slipped in would print each piece twice.
        EXPECT_FALSE(tovi_log_add_handler(handler_a));
        EXPECT_TRUE(tovi_log_add_handler(ToviLogHandler{record, b + 1}))
            << "another context is another handler";
        // Removal compares values: this is a fresh object with an equal callback and context, not
        // the one that was added.
        EXPECT_TRUE(tovi_log_remove_handler(ToviLogHandler{record, b + 1}));
        tovi_log_puts("x");
        EXPECT_EQ(order, "B:x;A:x;");
        EXPECT_TRUE(tovi_log_remove_handler(handler_b));
        // Removing a handler that is no longer there reports false and does not crash, unlike a
        // null callback, which LogMisuse covers.
        EXPECT_FALSE(tovi_log_remove_handler(handler_b));
        order.clear();
        tovi_log_puts("y");
        EXPECT_EQ(order, "A:y;");
        EXPECT_TRUE(tovi_log_remove_handler(handler_a));
    });
}

TEST(Log, RawNumbersAndLevelNames) {
    sim_run_in_task([] {
        tovi_log_init();
        LogCapture capture;
        // Lower case, no prefix and no leading zeros. Zero must still give one digit, which a loop
        // that stops at an empty remainder would lose.
        const std::pair<uint32_t, const char*> hex[] = {
            {255, "ff"}, {0, "0"}, {0x10, "10"}, {0xFFFFFFFFu, "ffffffff"}};
        for (auto [value, text] : hex) {
            capture.clear();
            tovi_log_puthex32(value);
            EXPECT_EQ(capture.text(), text);
        }
        const std::pair<uint32_t, const char*> dec[] = {{0, "0"}, {7, "7"}, {4294967295u, "4294967295"}};
        for (auto [value, text] : dec) {
            capture.clear();
            tovi_log_putu32(value);
            EXPECT_EQ(capture.text(), text);
        }
    });

    // The index is the enum value, so the order of this list is part of the check. Both directions
    // are tested against it.
    const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    for (int level = 0; level <= 6; level++) {
        const char* str = nullptr;
        EXPECT_TRUE(tovi_log_level_to_string((ToviLogLevel)level, &str));
        EXPECT_STREQ(str, names[level]);
        // Starts at a value that differs from the expected one for all names but the last, so a
        // parser that returned true without writing would be caught.
        ToviLogLevel parsed = ToviLogLevelTrace;
        EXPECT_TRUE(tovi_log_level_from_string(names[level], &parsed));
        EXPECT_EQ(parsed, level);
    }
    const char* str = nullptr;
    EXPECT_FALSE(tovi_log_level_to_string((ToviLogLevel)7, &str));
    ToviLogLevel parsed = ToviLogLevelNone;
    // The match is exact: other case, a trailing space, an empty string and a longer word that
    // starts with "warn" all fail. After the failures the output still holds None, so callers keep
    // their old value.
    for (const char* text : {"Info", "INFO", "info ", "", "warning"}) {
        EXPECT_FALSE(tovi_log_level_from_string(text, &parsed)) << '"' << text << '"';
    }
    EXPECT_EQ(parsed, ToviLogLevelNone);
}

TEST(Log, WritesBeforeTheSchedulerStarts) {
    tovi_log_init();
    LogCapture capture;
    tovi_log_print_format(ToviLogLevelError, "Boot", "early");
    // The tick reads 0 before the start, and the line is written at once rather than kept until a
    // scheduler exists.
    EXPECT_EQ(capture.text(), line(0, "\x1b[0;31m", "E", "Boot", "early"));
}

// A handler that holds its caller (and so the log mutex) while `hold` is taken.
struct HoldingHandler {
    // Starts with no token, so the handler blocks until the test releases it.
    ToviSemaphore* release = tovi_semaphore_alloc(1, 0);
    std::string trigger;
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<HoldingHandler*>(context);
        // Compares the whole piece, so the prefix and line end of the same line pass through
        // without stopping. The trigger text must be written by a thread, since a blocking acquire
        // is refused in an interrupt.
        if (std::string(reinterpret_cast<const char*>(data), size) == self->trigger) {
            EXPECT_EQ(tovi_semaphore_acquire(self->release, ToviWaitForever), ToviStatusOk);
        }
    }
};

TEST(Log, InterruptAndMaskedOutputIsDroppedWhileAThreadHoldsTheMutex) {
    sim_run_in_task([] {
        tovi_log_init();
        LogCapture capture;
        HoldingHandler holder;
        holder.trigger = "busy";
        tovi_log_add_handler(ToviLogHandler{&HoldingHandler::callback, &holder});

        run_in_isr([] { tovi_log_puts("isr-free;"); });
        run_masked([] { tovi_log_puts("masked-free;"); });
        // This line is lost although the mutex is free and Error passes the level: formatted lines
        // are not written from an interrupt, while the raw puts above is.
        run_in_isr([] { tovi_log_print_format(ToviLogLevelError, "Isr", "isr-line"); });

        spawn("Writer", 20, [] { tovi_log_puts("busy"); });  // stops inside the handler
        // The interrupt and the masked code cannot wait for the mutex, so their text is dropped
        // and not queued. It is still missing after the writer has finished.
        run_in_isr([] { tovi_log_puts("isr-held;"); });
        run_masked([] { tovi_log_puts("masked-held;"); });
        tovi_semaphore_release(holder.release);
        vTaskDelay(1);
        run_in_isr([] { tovi_log_puts("isr-after;"); });

        // The two held pieces and the formatted line are absent, and "isr-after;" shows that
        // output works again once the mutex is free.
        EXPECT_EQ(capture.text(), "isr-free;masked-free;busyisr-after;");
    });
}

TEST(Log, LinesOfTwoThreadsDoNotInterleave) {
    sim_run_in_task([] {
        tovi_log_init();
        LogCapture capture;
        HoldingHandler holder;
        holder.trigger = "first";
        tovi_log_add_handler(ToviLogHandler{&HoldingHandler::callback, &holder});
        // Priority 10 is below the body, so this task starts only when the body blocks in the
        // delay that follows.
        spawn("Low", 10, [] { tovi_log_print_format(ToviLogLevelInfo, "A", "first"); });
        vTaskDelay(1);  // Low stops inside its line, holding the mutex
        // High preempts at the spawn and finds the mutex taken. If the mutex covered single pieces
        // and not the whole line, its prefix could land in the middle of Low's line.
        spawn("High", 20, [] { tovi_log_print_format(ToviLogLevelInfo, "B", "second"); });
        tovi_semaphore_release(holder.release);
        vTaskDelay(1);
        const std::string& text = capture.text();
        const size_t end = text.find("\r\n");
        ASSERT_NE(end, std::string::npos) << text;
        // Low's line ends at the first CR LF, and the 2 skips those two bytes. The checks match
        // parts of each line, so the tick and the colour codes are left out.
        const std::string first = text.substr(0, end), rest = text.substr(end + 2);
        EXPECT_THAT(first, testing::AllOf(testing::HasSubstr("[I][A] "), testing::EndsWith("first"),
                                          testing::Not(testing::HasSubstr("[B]"))));
        EXPECT_THAT(rest, testing::AllOf(testing::HasSubstr("[I][B] "), testing::EndsWith("second\r\n")));
    });
}

struct MisuseCase {
    const char* name;
    void (*call)();
};

class LogMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(LogMisuse, CrashesWithTovCheckFailed) {
    // Static, because the death statement is a lambda without a capture. The copy is made before
    // EXPECT_EXIT, so the child process sees the right case.
    static MisuseCase c;
    c = GetParam();
    EXPECT_EXIT(sim_run_in_task([] {
                    log_init_to_stderr();
                    c.call();
                }),
                ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
}

// Level 7 is one past Trace, the last valid level. The setter crashes on it, whereas
// tovi_log_level_to_string merely returns false for the same value.
INSTANTIATE_TEST_SUITE_P(
    Log, LogMisuse,
    testing::Values(MisuseCase{"PutsNull", [] { tovi_log_puts(nullptr); }},
                    MisuseCase{"AddNullCallback",
                               [] {
                                   tovi_log_add_handler(ToviLogHandler{nullptr, nullptr});
                               }},
                    MisuseCase{"RemoveNullCallback",
                               [] {
                                   tovi_log_remove_handler(ToviLogHandler{nullptr, nullptr});
                               }},
                    MisuseCase{"LevelAboveTrace", [] { tovi_log_set_level((ToviLogLevel)7); }}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
