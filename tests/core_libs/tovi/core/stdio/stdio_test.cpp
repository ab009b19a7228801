// Per-thread standard output and input: the exact sequence of sink calls for each way of writing, the
// C library wrappers that firmware code calls, and standard input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <FreeRTOS.h>
#include <task.h>

#include <fw_test.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>

// The firmware's own C library entries, as host code reaches them in the firmware object.
extern "C" {
int fw_printf(const char* format, ...);
int fw_puts(const char* text);
int fw_putchar(int c);
int fw_putc(int c, FILE* stream);
int fw_fflush(FILE* stream);
int fw_getchar(void);
int fw_fgetc(FILE* stream);
extern FILE* fw_stdout;
extern FILE* fw_stdin;
extern FILE* fw_stderr;
}

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tovi_test::run_in_thread;

namespace {

// One entry for each sink call, with the exact bytes of that call. Comparing the whole vector
// therefore checks where the output was cut as well as its text.
std::vector<std::string> calls;

void record_sink(const char* data, size_t size, void*) {
    calls.emplace_back(data, size);
}

void write(const char* text) {
    tovi_thread_stdout_write(text, strlen(text));
}

struct SinkCase {
    const char* name;
    void (*steps)();
    std::vector<std::string> calls;  // right after the steps, before the thread's end flushes
};

std::ostream& operator<<(std::ostream& os, const SinkCase& c) {
    return os << c.name;
}

// The cases pin down two ways to cut. The printf wrapper sends each finished line by itself, so
// "x\ny\n" gives two calls. A direct write sends everything up to its last line feed in one call,
// so "x\ny" gives "x\n" and keeps "y".
const SinkCase kSinkCases[] = {
    {"TextWithoutLineFeedWaits", [] { fw_printf("abc"); }, {}},
    {"FlushSendsPendingText",
     [] {
         fw_printf("abc");
         fw_fflush(fw_stdout);
     },
     {"abc"}},
    {"LaterLineFeedSendsOneLine",
     [] {
         fw_printf("abc");
         fw_printf("%s\n", "def");
     },
     {"abcdef\n"}},
    {"PrintfLineIsOneCall", [] { fw_printf("abc\n"); }, {"abc\n"}},
    {"PrintfTwoLinesTwoCalls", [] { fw_printf("x\ny\n"); }, {"x\n", "y\n"}},
    {"PutsIsOneCall", [] { fw_puts("abc"); }, {"abc\n"}},
    {"PutcharLine",
     [] {
         fw_putchar('h');
         fw_putchar('i');
         fw_putchar('\n');
     },
     {"hi\n"}},
    {"PutcIgnoresItsStream",
     [] {
         fw_putc('e', fw_stderr);
         fw_putc('\n', fw_stderr);
     },
     {"e\n"}},
    {"WriteEndingInLineFeedIsOneCall", [] { write("x\ny\n"); }, {"x\ny\n"}},
    {"WriteLeavesTextAfterLastLineFeed", [] { write("x\ny"); }, {"x\n"}},
    {"PendingTextAndLineGoTogether",
     [] {
         write("p");
         write("x\ny\n");
     },
     {"px\ny\n"}},
    {"EmptyWriteFlushes",
     [] {
         write("p");
         // Size 0 is the flush request, so the pointer is not needed and may be null.
         tovi_thread_stdout_write(nullptr, 0);
     },
     {"p"}},
    {"FlushOfOtherStreamDoesNothing",
     [] {
         // The "p" must still be pending when the calls are copied. The flush at the thread's end
         // comes after that.
         fw_printf("p");
         fw_fflush(fw_stderr);
     },
     {}},
    {"NewCallbackGetsNothingOld",
     [] {
         fw_printf("old");
         // Setting a callback first flushes what is pending, so "old" is a call of its own and is
         // not joined to the later text. "new" has no line feed and still waits when the calls are
         // copied.
         tovi_thread_set_stdout_callback(record_sink, nullptr);
         fw_printf("new");
     },
     {"old"}},
};

class StdoutSink : public ::testing::TestWithParam<SinkCase> {};

TEST_P(StdoutSink, CallSequence) {
    // Static, since the lambda below captures nothing and can reach only variables of static
    // storage.
    static void (*steps)();
    static std::vector<std::string> after_steps;
    steps = GetParam().steps;
    run_in_thread([] {
        tovi_thread_set_stdout_callback(record_sink, nullptr);
        steps();
        // Copied while the thread still runs: its end flushes pending text, which would add a call
        // that the case does not list.
        after_steps = calls;
    });
    EXPECT_EQ(after_steps, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(All, StdoutSink, ::testing::ValuesIn(kSinkCases),
                         [](const ::testing::TestParamInfo<SinkCase>& info) { return info.param.name; });

}  // namespace

TEST(Stdout, ReturnValuesAreTheCLibrarys) {
    static int printf_result, puts_result, putchar_result;
    static size_t write_result, empty_result;
    run_in_thread([] {
        tovi_thread_set_stdout_callback(record_sink, nullptr);
        printf_result = fw_printf("%d-%s", 42, "x");
        // Three letters and the line feed that puts adds make 4.
        puts_result = fw_puts("abc");
        // 0x1FF does not fit in a byte, which shows that the result is converted to unsigned char:
        // 0x1FF becomes 0xFF.
        putchar_result = fw_putchar(0x1FF);
        write_result = tovi_thread_stdout_write("ab", 2);
        empty_result = tovi_thread_stdout_write("", 0);
    });
    EXPECT_EQ(printf_result, 4);
    EXPECT_EQ(puts_result, 4);
    EXPECT_EQ(putchar_result, 0xFF) << "the low byte";
    EXPECT_EQ(write_result, 2u);
    EXPECT_EQ(empty_result, 0u);
}

TEST(Stdout, WithoutRedirectionLinesGoToTheLogHandlersRaw) {
    run_in_thread([] { fw_printf("plain %d\n", 1); });
    EXPECT_THAT(tovi_test::log_text(), ::testing::HasSubstr("plain 1\n"));
    EXPECT_THAT(tovi_test::log_text(), ::testing::Not(::testing::HasSubstr("[I]")));
}

// Lines of two threads without redirection never mix inside a line.
TEST(Stdout, LinesOfTwoThreadsInterleaveOnlyAtLineBoundaries) {
    run_in_thread([] {
        ToviThread* other = tovi_test::spawn("Other", [] {
            for (int i = 0; i < 20; i++) {
                fw_printf("other");
                // Gives the other thread a chance to run while this line is half written, so the
                // first half has to wait in its own thread's buffer.
                vTaskDelay(0);
                fw_printf(" line\n");
            }
        });
        for (int i = 0; i < 20; i++) {
            fw_printf("test");
            vTaskDelay(0);
            fw_printf(" line\n");
        }
        tovi_thread_join(other);
        tovi_thread_free(other);
    });
    std::string log = tovi_test::log_text();
    size_t lines = 0;
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = log.substr(start, end - start);
        // Other log text is passed over. A mixed line such as "testother line" still contains
        // "line" and so reaches the check below.
        if (line.find("line") == std::string::npos) continue;
        EXPECT_TRUE(line == "test line" || line == "other line") << line;
        lines++;
    }
    EXPECT_EQ(lines, 40u);
}

TEST(Stdout, CallerWithoutRecordCrashes) {
    EXPECT_EXIT(run_in_thread([] {
                    // Static, because the task goes on using its control block and stack after
                    // this lambda has returned.
                    static StaticTask_t tcb;
                    static StackType_t stack[256];
                    xTaskCreateStatic([](void*) { fw_printf("x"); }, "KitTask", 256, nullptr, 20, stack,
                                      &tcb);
                }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
}

namespace {

std::string input;
int reads;

// Hands out at most size bytes and removes them from input, so successive reads continue where the
// last one stopped. Once input is empty it returns 0, the result that the character functions turn
// into EOF.
size_t read_input(char* buffer, size_t size, ToviWait timeout, void*) {
    reads++;
    size_t n = std::min(size, input.size());
    memcpy(buffer, input.data(), n);
    input.erase(0, n);
    return n;
}

}  // namespace

TEST(Stdin, GetcharReadsTheThreadsInputByteByByte) {
    static int a, b, end;
    // Two literals, because in "\xffb" the b would be read as another hex digit.
    input =
        "\xff"
        "b";
    run_in_thread([] {
        tovi_thread_set_stdin_callback(read_input, nullptr);
        // As a signed char this byte would be -1 and could not be told from EOF, so 0xFF proves
        // the unsigned conversion.
        a = fw_getchar();
        b = fw_fgetc(fw_stdin);
        end = fw_getchar();
    });
    EXPECT_EQ(a, 0xFF) << "bytes are 0 to 255";
    EXPECT_EQ(b, 'b');
    EXPECT_EQ(end, EOF) << "a read of 0 bytes";
}

TEST(Stdin, NoCallbackAndOtherStreamsGiveEof) {
    static int without_callback, other_stream;
    static TickType_t elapsed;
    // Input is available, so neither EOF below can come from an empty source.
    input = "x";
    run_in_thread([] {
        TickType_t start = xTaskGetTickCount();
        without_callback = fw_getchar();
        elapsed = xTaskGetTickCount() - start;
        tovi_thread_set_stdin_callback(read_input, nullptr);
        other_stream = fw_fgetc(fw_stderr);
    });
    EXPECT_EQ(without_callback, EOF);
    EXPECT_EQ(elapsed, 0u);
    EXPECT_EQ(other_stream, EOF);
    EXPECT_EQ(reads, 0) << "another stream is not read";
}

TEST(Stdin, ReadPassesSizeAndTimeoutToTheCallback) {
    static size_t got;
    static ToviWait seen_timeout;
    static char buffer[8];
    run_in_thread([] {
        tovi_thread_set_stdin_callback(
            [](char* b, size_t size, ToviWait timeout, void* context) -> size_t {
                seen_timeout = timeout;
                memcpy(b, "hello", 5);
                return size < 5 ? size : 5;
            },
            nullptr);
        // The callback returns 5 for a buffer of 8, so got shows that the callback's count is
        // handed back and not the buffer size. The timeout of 25 must arrive unchanged.
        got = tovi_thread_stdin_read(buffer, sizeof(buffer), 25);
    });
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(seen_timeout, 25u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
}
