// The general commands byte for byte through a pipe side: uptime across the tick's wraps, echo, free,
// free_blocks, the passes of top and their waits, and log with its levels, usage and a stalled reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <command_rig.h>
#include <fw_test.h>
#include <sim_control.h>
#include <tovi_fixture.h>

extern "C" {
#include <cli_commands_common/cli_commands_common.h>
#include <tovi/core/crash.h>
#include <tovi/core/log.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/string.h>
#include <tovi/core/tovi.h>
}

using command_rig::Command;
using command_rig::output_here;
using command_rig::output_of;
using testing::HasSubstr;
using testing::Not;
using tovi_test::run_in_thread;

namespace {

// Byte 3 is what a terminal sends for Ctrl-C; the tests type it to end a command that would
// otherwise go on printing.
const char kEtx[] = "\x03";

// The attribute has the compiler check the arguments against the format string, as it does for
// printf itself.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // A result longer than 511 characters is cut short, since vsnprintf keeps the last byte for
    // the terminator.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// Sleeps on the 64-bit clock although a single delay takes only 32 bits: the distance left is cut
// into steps of at most 0x80000000 ticks and measured anew after each. A distance of 4294967294
// ticks, for example, becomes one sleep of 0x80000000 and one of 0x7FFFFFFE. A target already
// reached returns at once.
void wait_until_tick64(uint64_t target) {
    for (uint64_t now = tovi_get_tick64(); now < target; now = tovi_get_tick64()) {
        const uint64_t left = target - now;
        tovi_delay_tick(left > 0x80000000u ? 0x80000000u : (uint32_t)left);
    }
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

// Only the pair CR LF ends a line. What follows the last pair is kept as a final element, so
// "a\r\n" gives "a" and "", and an empty text gives one empty string. Callers use that empty tail
// to prove that the output ended with a line break.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// ---- uptime ----

// The fixture's runner looks at its test thread every other tick, which would step through the days
// one tick at a time; this one sleeps until the body is done, so that idle days pass in one step.
void run_through_idle_days(std::function<void()> body) {
    // Both are static because the lambdas below capture nothing and can reach only objects of
    // static storage.
    static std::function<void()> g_body;
    static ToviSemaphore* g_done;
    g_body = std::move(body);
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    tovi_init();
    sim_run_in_task([] {
        // The semaphore starts empty and exists before the thread starts, so the acquire below
        // cannot pass until the body has returned.
        g_done = tovi_semaphore_alloc(1, 0);
        ToviThread* thread = tovi_thread_alloc_ex(
            "Test", 4096,
            [](void*) -> int32_t {
                g_body();
                tovi_semaphore_release(g_done);
                return 0;
            },
            nullptr);
        tovi_thread_start(thread);
        tovi_semaphore_acquire(g_done, ToviWaitForever);
    });
}

TEST(CliUptime, DaysHoursMinutesSecondsAcrossTheTickWraps) {
    struct Case {
        uint64_t tick;
        const char* text;
    };
    // In tick order; the later rows lie past one and two wraps of the 32-bit tick, and the last is
    // reached in steps that together move the tick by whole wraps without any look at it in between.
    static const Case cases[] = {
        {500, "Uptime: 00d 00h 00m 00s"},
        {93784500, "Uptime: 01d 02h 03m 04s"},
        {176400500, "Uptime: 02d 01h 00m 00s"},
        {4294967295ull, "Uptime: 49d 17h 02m 47s"},
        {4294968796ull, "Uptime: 49d 17h 02m 48s"},
        {8589936092ull, "Uptime: 99d 10h 05m 36s"},
        {12884903386ull, "Uptime: 149d 03h 08m 23s"},
    };
    run_through_idle_days([] {
        ToviString* args = tovi_string_alloc();
        for (const Case& c : cases) {
            wait_until_tick64(c.tick);
            // The tick must be exact for the text to be predictable: 93784500 ms is 93784 s, which
            // is 86400 + 2 * 3600 + 3 * 60 + 4, or 1 day, 2 hours, 3 minutes and 4 seconds. A
            // mismatch ends the body at this row.
            ASSERT_EQ(tovi_get_tick64(), c.tick);
            EXPECT_EQ(output_here(cli_command_uptime, args, [] {}), c.text) << c.tick;
        }
        tovi_string_free(args);
    });
}

// ---- echo ----

TEST(CliEcho, PrintsTheArgumentTextAsItCame) {
    // Leading, inner and trailing spaces must survive, and exactly one line break is added, even
    // to an empty argument.
    const std::pair<const char*, const char*> cases[] = {
        {"", "\r\n"},
        {" a", " a\r\n"},
        {"a  b ", "a  b \r\n"},
        {"100%d %s %n", "100%d %s %n\r\n"},  // text, never a format
    };
    run_in_thread([&] {
        for (const auto& [args, text] : cases) EXPECT_EQ(output_of(cli_command_echo, args), text) << args;
    });
}

// ---- free, free_blocks ----

TEST(CliFree, SixLinesOfHeapAndPoolFigures) {
    run_in_thread([] {
        ToviString* args = tovi_string_alloc_set_str(std::string(100, 'w').c_str());
        // Grows the thread's output buffer past any line of the command, so that printing allocates nothing.
        output_here(cli_command_echo, args, [] {});
        // The text was needed only for the echo; the command under test gets an empty argument.
        tovi_string_reset(args);
        void* held = fw_malloc(3000);  // moves the figures off any default
        std::string expected;
        // The expected figures are taken inside the callback, next to the command's own reading of
        // the heap. Read after output_here has returned, they could differ through allocations
        // made in between.
        const std::string text = output_here(cli_command_free, args, [&] {
            expected = format(
                "Free heap size: %zu\r\nTotal heap size: %zu\r\nMinimum heap size: %zu\r\n"
                "Maximum heap block: %zu\r\nPool free: %zu\r\nMaximum pool block: %zu\r\n",
                memmgr_get_free_heap(), memmgr_get_total_heap(), memmgr_get_minimum_free_heap(),
                memmgr_heap_get_max_free_block(), memmgr_pool_get_free(), memmgr_pool_get_max_block());
        });
        EXPECT_EQ(text, expected);
        fw_free(held);
        tovi_string_free(args);
    });
}

TEST(CliFreeBlocks, OneLinePerFreeBlockWithItsHeaderAndSize) {
    run_in_thread([] {
        ToviString* args = tovi_string_alloc();
        char *a = nullptr, *hole = nullptr, *c = nullptr;
        // The three blocks are laid out in the callback, so the hole exists when the command walks
        // the heap. The held neighbours on both sides keep the freed block from merging with other
        // free memory, which would change its address and size.
        const std::string text = output_here(cli_command_free_blocks, args, [&] {
            a = (char*)fw_malloc(200);
            hole = (char*)fw_malloc(200);
            c = (char*)fw_malloc(200);
            fw_free(hole);
        });
        // The neighbours are released only now, after the listing has been captured.
        fw_free(a);
        fw_free(c);
        tovi_string_free(args);
        const std::regex line("A [0-9A-F]{8} S [0-9]+");
        std::vector<std::string> lines = split_lines(text);
        // One block line and the empty tail are the least that a valid listing can split into.
        ASSERT_GE(lines.size(), 2u) << text;
        EXPECT_EQ(lines.back(), "");
        // The tail is no block line and would fail the pattern below.
        lines.pop_back();
        for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
        // The hole left between two held blocks is listed at its header, just below the user's pointer.
        EXPECT_THAT(text, HasSubstr(format("A %08X S 208\r\n", (unsigned)(uintptr_t)(hole - 8))));
    });
}

// ---- top ----

const char kHeader[] =
    "AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap "
    " %CPU\x1b[0K";

// A blocked thread whose figures the test sets.
struct Worker {
    ToviThread* thread;
    ToviSemaphore* gate;
    // The gate has to exist before the thread that waits on it. The thread's lambda holds this
    // object's address, so a Worker must stay where it was built until its thread is joined.
    Worker() {
        gate = tovi_semaphore_alloc(1, 0);
        thread = tovi_test::spawn([this] { tovi_semaphore_acquire(gate, ToviWaitForever); },
                                  tovi_test::ThreadOptions{"Worker", "fixture", 20, 2048});
        // One tick lets the thread run into its acquire, so that it is listed as Blocked; the
        // figures are set after that.
        tovi_delay_tick(1);
        sim_task_set_stack_high_water_mark((TaskHandle_t)tovi_thread_get_id(thread), 100);
        // This is the base from which the CPU share is later measured.
        sim_task_set_run_time_counter((TaskHandle_t)tovi_thread_get_id(thread), 1000);
    }
    void set_counter(uint32_t value) {
        sim_task_set_run_time_counter((TaskHandle_t)tovi_thread_get_id(thread), value);
    }
    ~Worker() {
        // Releasing the gate lets the thread return, which the join needs. The gate is freed last
        // because the thread uses it until then.
        tovi_semaphore_release(gate);
        tovi_thread_join(thread);
        tovi_thread_free(thread);
        tovi_semaphore_free(gate);
    }
};

// One pass: its lines from the Threads line to the clear-to-end.
struct Pass {
    std::vector<std::string> lines;
};

// Cuts the output into passes, each from its Threads line up to the clear-to-end sequence, which
// is left out. With `home` set, a pass counts only if the cursor-home sequence stands directly
// before it.
std::vector<Pass> passes_of(const std::string& text, bool home) {
    std::vector<Pass> passes;
    const std::string start = home ? "\x1b[1;1HThreads: " : "Threads: ";
    size_t at = text.find(start);
    while (at != std::string::npos) {
        size_t end = text.find("\x1b[0J", at);
        // A pass without its closing sequence is incomplete and is not counted.
        if (end == std::string::npos) break;
        Pass pass;
        // The cursor-home sequence is 6 characters long; skipping it makes the first line begin
        // with "Threads: " in both forms.
        pass.lines = split_lines(text.substr(at + (home ? 6 : 0), end - at - (home ? 6 : 0)));
        passes.push_back(pass);
        at = text.find(start, end);
    }
    return passes;
}

void expect_pass_shape(const Pass& pass, const std::string& uptime) {
    // Without this check the subtraction below would wrap around for a short pass. A failure
    // leaves only this helper, and the calling test goes on.
    ASSERT_GE(pass.lines.size(), 5u);
    const size_t rows = pass.lines.size() - 5;  // three heading lines, the blank line, the empty tail
    // The thread count in the heading is checked against the rows really printed: 8 split lines
    // mean 8 - 5 = 3 threads.
    EXPECT_EQ(pass.lines[0],
              format("Threads: %zu, ISR Time: 0.00%%, Uptime: %s\x1b[0K", rows, uptime.c_str()));
    EXPECT_TRUE(std::regex_match(
        pass.lines[1],
        std::regex("Heap: total [0-9]+, free [0-9]+, minimum [0-9]+, max block [0-9]+\x1b\\[0K")))
        << pass.lines[1];
    EXPECT_EQ(pass.lines[2], "\x1b[0K");
    EXPECT_EQ(pass.lines[3], kHeader);
    EXPECT_EQ(pass.lines.back(), "");
}

// Returns a regular expression, not plain text, because the stack address differs from run to run.
// `cpu` must carry its padding, as in " 10.0". The 400 is the 100 free words at 4 bytes each.
std::string worker_row(const std::string& cpu) {
    // Stack of 2048 bytes; lowest free 100 words; no traced heap.
    return "fixture           Worker               Blocked       20   0x[0-9a-f]{8}   2044        400       "
           "0 " +
           cpu + "\x1b\\[0K";
}

bool has_row(const Pass& pass, const std::string& pattern) {
    // The pattern has to match the whole line, including the clear-to-end-of-line sequence at its
    // end, unless it closes with a wildcard.
    for (const std::string& l : pass.lines)
        if (std::regex_match(l, std::regex(pattern))) return true;
    return false;
}

TEST(CliTop, PassesRedrawInPlaceWithTheThreadTableAndCpuShares) {
    // The second pass lies past the 32-bit tick's wrap: the uptime goes on counting.
    sim_set_initial_tick(0xFFFFFFFFu - 600);
    run_in_thread([] {
        Worker worker;
        const uint32_t start = tovi_get_tick();
        Command top(cli_command_top, "", 16384);
        // Halfway through the interval the first pass has already sampled the counter at 1000, so
        // the change below falls wholly into the second sample.
        tovi_delay_tick(500);
        // 1000 ms at the core clock is the interval's whole run time; a tenth of it goes to Worker.
        worker.set_counter(1000 + SystemCoreClock / 10);
        // Sleeps until 50 ms after the second pass is due: with 500 ticks gone this is 1000 - 500
        // + 50 = 550. Ctrl-C then comes well before a third pass.
        tovi_delay_tick(1000 - (tovi_get_tick() - start) + 50);
        top.type(kEtx);
        const std::string text = top.finish();
        std::vector<Pass> passes = passes_of(text, true);
        ASSERT_EQ(passes.size(), 2u) << text;
        expect_pass_shape(passes[0], "1193h2m46s");
        expect_pass_shape(passes[1], "1193h2m47s");
        EXPECT_TRUE(has_row(passes[0], worker_row("  0.0"))) << text;
        EXPECT_TRUE(has_row(passes[1], worker_row(" 10.0"))) << text;
        // The test's own thread is listed as Blocked because it sits in the delay above while the
        // pass is made.
        EXPECT_TRUE(has_row(passes[1], "test +Test +Blocked +16 .*")) << text;
    });
}

TEST(CliTop, SinglePassFormsAndAnIntervalThatIsNoNumber) {
    run_in_thread([] {
        // 0: one pass, no cursor home.
        std::string text = output_of(cli_command_top, "0");
        EXPECT_EQ(text.find("\x1b[1;1H"), std::string::npos);
        ASSERT_EQ(passes_of(text, false).size(), 1u) << text;
        expect_pass_shape(passes_of(text, false)[0], "0h0m0s");
        // Negative: one pass with it.
        text = output_of(cli_command_top, "-1");
        EXPECT_EQ(count(text, "\x1b[1;1H"), 1u);
        EXPECT_EQ(passes_of(text, true).size(), 1u) << text;
        // Not a number: the default of 1000 ms, until Ctrl-C.
        Command top(cli_command_top, "abc", 16384);
        // Passes come at about 0, 1000 and 2000 ms, so three are complete when Ctrl-C is typed at
        // 2500.
        tovi_delay_tick(2500);
        top.type(kEtx);
        EXPECT_EQ(passes_of(top.finish(), true).size(), 3u);
    });
}

TEST(CliTop, AnIntervalAboveTheCounterWrapRunsAtTwentySeconds) {
    run_in_thread([] {
        Command top(cli_command_top, "100000000", 16384);
        // Stops 50 ms short of the limit, where only the opening pass may have been printed.
        tovi_delay_tick(CLI_COMMAND_TOP_INTERVAL_MAX_MS - 50);
        EXPECT_EQ(count(top.take(), "\x1b[1;1H"), 1u);
        tovi_delay_tick(100);
        // take() removes what it returns, so this counts only the pass made in the last 100 ms,
        // the one due at the limit.
        EXPECT_EQ(count(top.take(), "\x1b[1;1H"), 1u);
        top.type(kEtx);
        top.finish();
    });
}

TEST(CliTop, CtrlCOrAClosedPipeEndsTheWaitWithinAPollStep) {
    run_in_thread([] {
        {
            Command top(cli_command_top, "20000");
            // By now the first pass is out and the command is in its 20-second wait, which is what
            // has to be cut short.
            tovi_delay_tick(1000);
            const uint32_t typed = tovi_get_tick();
            top.type(kEtx);
            while (top.running()) tovi_delay_tick(1);
            // The bound is the poll step and not the interval: the command may notice the key only
            // at its next poll.
            EXPECT_LE(tovi_get_tick() - typed, (uint32_t)CLI_COMMAND_BREAK_POLL_MS);
        }
        {
            Command top(cli_command_top, "20000");
            tovi_delay_tick(1000);
            const uint32_t closed = tovi_get_tick();
            // Closing the pipe must end the same wait without any key being typed.
            top.hang_up();
            while (top.running()) tovi_delay_tick(1);
            EXPECT_LE(tovi_get_tick() - closed, (uint32_t)CLI_COMMAND_BREAK_POLL_MS);
        }
    });
}

// ---- log ----

const std::string kLogHeading = "Use <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n";

// Reads the command's three heading lines, however small its pipe; the handler is in place once the
// command polls.
std::string heading_of(Command& log) {
    std::string heading;
    // The text is gathered over many reads because a 64-byte pipe passes it on in pieces, each
    // read making room for the next. The search covers all that was gathered, since the heading
    // may be split between reads. There is no timeout: a command that does not print the heading
    // keeps this loop running.
    while (heading.find(kLogHeading) == std::string::npos) {
        tovi_delay_tick(1);
        heading += log.take();
    }
    tovi_delay_tick(1);
    return heading;
}

TEST(CliLog, AnythingButALevelNamePrintsTheSevenUsageLines) {
    const std::string usage =
        "<log> — start logging using the current level from the system settings\r\n"
        "<log error> — only critical errors and other important messages\r\n"
        "<log warn> — non-critical errors and warnings including <log error>\r\n"
        "<log info> — non-critical information including <log warn>\r\n"
        "<log default> — the default system log level (equivalent to <log info>)\r\n"
        "<log debug> — debug information including <log info> (may impact system performance)\r\n"
        "<log trace> — system traces including <log debug> (may impact system performance)\r\n";
    run_in_thread([&] {
        // The rows cover an explicit question mark, a valid level with a word after it, a wrong
        // letter case and an unknown word.
        for (const char* args : {"?", "debug x", "Debug", "verbose"}) {
            EXPECT_EQ(output_of(cli_command_log, args), usage) << args;
            // The usage path must leave the level as it was before the command.
            EXPECT_EQ(tovi_log_get_level(), ToviLogLevelDebug);
        }
    });
}

TEST(CliLog, ALevelHoldsWhileStreamingAndIsRestoredAtCtrlC) {
    run_in_thread([] {
        // Starts from a level other than the command's, so that both the change to debug and the
        // return to info can be seen.
        tovi_log_set_level(ToviLogLevelInfo);
        Command log(cli_command_log, "debug");
        tovi_delay_tick(10);
        EXPECT_EQ(log.take(), "Current log level: debug\r\n" + kLogHeading);
        EXPECT_EQ(tovi_log_get_level(), ToviLogLevelDebug);
        // A debug line gets through only because the command has raised the level from info.
        TOVI_LOG_D("Probe", "seen %d", 1);
        tovi_delay_tick(10);
        EXPECT_THAT(log.take(),
                    testing::MatchesRegex("[0-9]+ \x1b\\[0;34m\\[D\\]\\[Probe\\] \x1b\\[0mseen 1\r\n"));
        log.type(kEtx);
        EXPECT_EQ(log.finish(), "");
        EXPECT_EQ(tovi_log_get_level(), ToviLogLevelInfo);
        TOVI_LOG_I("Probe", "after");  // the handler is gone: nothing reaches the old pipe
        EXPECT_EQ(log.take(), "");
    });
}

TEST(CliLog, PlainLogStreamsAtTheCurrentLevelAndChangesNothing) {
    run_in_thread([] {
        // With warn set, an info line must be held back and a warning must pass, which shows that
        // the plain form filters by the existing level.
        tovi_log_set_level(ToviLogLevelWarn);
        Command log(cli_command_log, "");
        tovi_delay_tick(10);
        EXPECT_EQ(log.take(), "Current log level: warn\r\n" + kLogHeading);
        TOVI_LOG_I("Probe", "hidden");
        TOVI_LOG_W("Probe", "shown");
        tovi_delay_tick(10);
        const std::string streamed = log.take();
        EXPECT_THAT(streamed, HasSubstr("shown"));
        EXPECT_THAT(streamed, Not(HasSubstr("hidden")));
        // A closed pipe ends it too.
        log.hang_up();
        log.finish();
        EXPECT_EQ(tovi_log_get_level(), ToviLogLevelWarn);
    });
}

TEST(CliLog, AStalledReaderBlocksNoLoggerAndLearnsHowMuchWasDropped) {
    run_in_thread([] {
        Command log(cli_command_log, "", 1024);
        tovi_delay_tick(10);
        // Emptying the pipe of the heading leaves all 1024 bytes for the flood, on which the exact
        // cut below depends.
        log.take();
        // Nobody reads the 1024-byte pipe now.
        const size_t captured = tovi_test::log_text().size();
        uint32_t took = 0;
        ToviThread* logger = tovi_test::spawn(
            [&took] {
                const uint32_t start = tovi_get_tick();
                for (int i = 0; i < 200; i++) TOVI_LOG_I("Flood", "line %03d of the flood", i);
                // Time is virtual, so writing without blocking costs no ticks at all and a single
                // wait for the reader would show up as a difference.
                took = tovi_get_tick() - start;
            },
            tovi_test::ThreadOptions{"Logger", "test", ToviThreadPriorityHigh});
        tovi_thread_join(logger);
        tovi_thread_free(logger);
        EXPECT_EQ(took, 0u) << "a logging thread waited for the reader";
        const std::string flood = tovi_test::log_text().substr(captured);
        // The test proves something only if the flood is larger than the pipe: 200 lines of at
        // least 21 characters are over 4200 bytes.
        ASSERT_GT(flood.size(), 1024u);

        std::string text = log.take();
        // The oldest bytes are kept and the later ones are dropped, so the pipe holds the exact
        // beginning of the flood.
        ASSERT_EQ(text, flood.substr(0, 1024));
        // With room in the pipe again, the next log line brings the note about the loss ahead of
        // itself. A flood of 10000 bytes would be reported as 8976 dropped.
        TOVI_LOG_I("Flood", "after the stall");
        const std::string next = tovi_test::log_text().substr(captured + flood.size());
        // The cut fell inside a line, so the note starts on a line of its own.
        EXPECT_EQ(log.take(), format("\r\n[%zu bytes dropped]\r\n", flood.size() - 1024) + next);
        log.type(kEtx);
        EXPECT_EQ(log.finish(), "");
    });
}

TEST(CliLog, DropsLeftAtCtrlCAreReportedAtTheEnd) {
    run_in_thread([] {
        Command log(cli_command_log, "", 64);
        ASSERT_EQ(heading_of(log), "Current log level: debug\r\n" + kLogHeading);
        const size_t captured = tovi_test::log_text().size();
        // The 100 characters alone exceed the 64-byte pipe, so one line is enough to cause a drop.
        TOVI_LOG_I("Flood", "%s", std::string(100, 'x').c_str());
        const std::string line = tovi_test::log_text().substr(captured);
        // Reading the pipe empty makes room for the closing note. No further line is logged, so
        // only the end of the command can deliver it.
        EXPECT_EQ(log.take(), line.substr(0, 64));
        log.type(kEtx);
        EXPECT_EQ(log.finish(), format("\r\n[%zu bytes dropped]\r\n", line.size() - 64));
    });
}

TEST(CliLog, InterruptsAndMaskedCodeLeaveThePipeAlone) {
    run_in_thread([] {
        Command log(cli_command_log, "");
        tovi_delay_tick(10);
        log.take();
        // The handler must not write to the pipe from an interrupt or with interrupts masked,
        // since neither context can wait for a lock or a reader.
        tovi_test::in_interrupt([] { tovi_log_puts("from an interrupt"); });
        __disable_irq();
        tovi_log_puts("masked");
        // Interrupts are on again before the delay, which needs the tick. The delay gives any late
        // output time to show up.
        __enable_irq();
        tovi_delay_tick(10);
        EXPECT_EQ(log.take(), "");
        log.type(kEtx);
        log.finish();
    });
}

TEST(CliLogDeathTest, TheCrashReportGetsPastAFullLogPipe) {
    // This style runs the test program anew for the death test instead of only forking it, which
    // suits a body that starts threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_FW_CRASH(run_in_thread([] {
                        Command* log = new Command(cli_command_log, "", 64);
                        // Waits until the log handler is in place; lines logged earlier would not
                        // reach the pipe.
                        heading_of(*log);
                        // Ten lines of at least 16 characters overfill the 64-byte pipe, and
                        // nobody reads it, so the crash report meets a full pipe.
                        for (int i = 0; i < 10; i++) TOVI_LOG_I("Flood", "filling the pipe");
                        tovi_crash("reported past the log command");
                        (void)log;
                    }),
                    "reported past the log command");
}

}  // namespace
