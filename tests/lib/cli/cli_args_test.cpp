// The argument readers (case tables), the usage line byte for byte, and the break poll on a real pipe
// held as a command thread's standard input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include <cli/cli_numbers.h>
#include <fw_test.h>
#include <tovi_fixture.h>

extern "C" {
#include <cli/cli.h>
#include <cli/cli_args.h>
#include <containers/pipe.h>
#include <tovi/core/kernel.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
}

using tovi_test::run_in_thread;

namespace {

std::string text(const ToviString* s) {
    return std::string(tovi_string_get_cstr(s), tovi_string_size(s));
}

// gtest appends the returned text to the test's name, so each entry of a table needs a name of
// plain letters and digits that is unique in that table. It works for any case struct with a name
// member.
template <typename T>
std::string case_name(const testing::TestParamInfo<T>& info) {
    return info.param.name;
}

// ---- Integers ----

struct IntCase {
    const char* name;
    const char* args;
    bool ok;
    int value;         // when ok
    const char* rest;  // args afterwards
};

// Every refused row repeats its args as rest, since a failed read must leave the string as it was.
// The limits are tested from both sides: 2147483647 is read, 2147483648 is refused. Only the first
// word, up to a space, may hold the number, and letters behind the digits in that word are
// dropped: "12abc rest" gives 12 and leaves "rest".
const IntCase kIntCases[] = {
    {"DigitsThenLetters", "12abc rest", true, 12, "rest"},
    {"Negative", "-7", true, -7, ""},
    {"ExplicitPlus", "+5 x", true, 5, "x"},
    {"Minimum", "-2147483648", true, INT_MIN, ""},
    {"Maximum", "2147483647", true, INT_MAX, ""},
    {"Overflow", "2147483648", false, 0, "2147483648"},
    {"Underflow", "-2147483649", false, 0, "-2147483649"},
    {"Letters", "abc", false, 0, "abc"},
    {"Empty", "", false, 0, ""},
    {"LeadingSpace", " 5", false, 0, " 5"},
    {"DoubleSign", "--5", false, 0, "--5"},
    {"LoneSign", "- 5", false, 0, "- 5"},
    {"RestTrimmedAtBothEnds", "5   rest \t\r\n", true, 5, "rest"},
    {"InnerSpacesKept", "5 a  b", true, 5, "a  b"},
    {"LeadingZerosAreDecimal", "010", true, 10, ""},
    {"Zero", "0 x", true, 0, "x"},
    {"NumberThenX", "10x", true, 10, ""},
    // A typed base prefix is refused, never read as the zero before it.
    {"HexPrefix", "0x1F", false, 0, "0x1F"},
    {"UpperHexPrefix", "0X10 rest", false, 0, "0X10 rest"},
    {"BinaryPrefix", "0b101", false, 0, "0b101"},
    {"NegativeHexPrefix", "-0x5", false, 0, "-0x5"},
    // The parser skips white space; digits behind it are another word's.
    {"DigitsBeyondTheFirstWord", "\t 5", false, 0, "\t 5"},
    {"TabBeforeDigitsInsideTheWord", "\t5 rest", true, 5, "rest"},
};

class ArgsReadInt : public testing::TestWithParam<IntCase> {};

TEST_P(ArgsReadInt, ValueAndWhatIsLeft) {
    const IntCase& c = GetParam();
    ToviString* args = tovi_string_alloc_set_str(c.args);
    // 4242 is a marker that no row expects, so a refused read that stored 0 would show.
    int value = 4242;
    EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 4242);
    EXPECT_EQ(text(args), c.rest);
    tovi_string_free(args);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgsReadInt, testing::ValuesIn(kIntCases), case_name<IntCase>);

// ---- Numbers one after another ----

struct NumbersCase {
    const char* name;
    const char* args;  // NULL: a command called without arguments
    std::vector<uint8_t> bases;
    std::vector<uint32_t> values;  // one per read; 0 once the reader has failed
    bool failed;
    const char* rest;  // what is left unread
};

// In the first row the reads take 12 in base 10, 1F in base 16 as 31, and 7 in base 10. The reader
// stops right behind the last digit, so the space before "tail" is still there. A failed read does
// not move it either: after the 12 it stays at " zz 7".
const NumbersCase kNumbersCases[] = {
    {"EachWhereThePreviousStopped", "12 1F 7 tail", {10, 16, 10}, {12, 0x1F, 7}, false, " tail"},
    {"HexPrefixInBaseSixteen", "0x20 5", {16, 10}, {0x20, 5}, false, ""},
    {"AFailedReadReadsNothing", "12 zz 7", {10, 10, 10}, {12, 0, 0}, true, " zz 7"},
    {"NothingToRead", "", {10}, {0}, true, ""},
    {"NoArguments", nullptr, {10}, {0}, true, ""},
};

class ArgsNumbers : public testing::TestWithParam<NumbersCase> {};

TEST_P(ArgsNumbers, ValuesAndWhatIsLeft) {
    const NumbersCase& c = GetParam();
    // The reader must accept NULL too, and its at still has to be a readable empty string then, as
    // the NoArguments row compares it with "".
    ToviString* args = c.args ? tovi_string_alloc_set_str(c.args) : nullptr;
    CliNumbers numbers(args);
    std::vector<uint32_t> values;
    for (uint8_t base : c.bases) values.push_back(numbers.u32(base));
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(numbers.failed, c.failed);
    EXPECT_STREQ(numbers.at, c.rest);
    if (args) tovi_string_free(args);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgsNumbers, testing::ValuesIn(kNumbersCases), case_name<NumbersCase>);

// A number too wide for one read would parse for a wider one: once failed, the reader stays failed.
TEST(ArgsNumbersFailure, AWiderReadAfterAFailedOneGivesZero) {
    ToviString* args = tovi_string_alloc_set_str("300 5");
    CliNumbers numbers(args);
    EXPECT_EQ(numbers.u8(), 0);
    // 300 does not fit in a u8 but does in a u32, so the 0 here can come only from the remembered
    // failure.
    EXPECT_EQ(numbers.u32(), 0u);
    EXPECT_TRUE(numbers.failed);
    EXPECT_STREQ(numbers.at, "300 5");
    tovi_string_free(args);
}

TEST(ArgsNumbersRest, WhiteSpaceAloneIsNothingLeft) {
    for (const char* text : {"", " \t\r\n"}) {
        ToviString* blank = tovi_string_alloc_set_str(text);
        EXPECT_FALSE(CliNumbers(blank).text_remains()) << text;
        tovi_string_free(blank);
    }
    ToviString* args = tovi_string_alloc_set_str("7 x");
    CliNumbers numbers(args);
    EXPECT_EQ(numbers.u8(), 7);
    EXPECT_TRUE(numbers.text_remains());
    tovi_string_free(args);
}

// ---- Words ----

struct WordCase {
    const char* name;
    const char* args;
    bool ok;
    const char* word;  // the word afterwards (it starts as "old")
    const char* rest;
};

// Only a space ends a word: the tab in "a\tb c" stays in the word, while the tab after "write " is
// trimmed off the rest. A refused row changes neither string, so word still reads "old".
const WordCase kWordCases[] = {
    {"TwoWords", "init 3", true, "init", "3"},
    {"OneWord", "list", true, "list", ""},
    {"RestTrimmed", "write \t 0 1 2\r\n", true, "write", "0 1 2"},
    {"ControlBytesBelongToTheWord", "a\tb c", true, "a\tb", "c"},
    {"LeadingSpace", " list", false, "old", " list"},
    {"Empty", "", false, "old", ""},
};

class ArgsReadString : public testing::TestWithParam<WordCase> {};

TEST_P(ArgsReadString, WordAndWhatIsLeft) {
    const WordCase& c = GetParam();
    ToviString* args = tovi_string_alloc_set_str(c.args);
    ToviString* word = tovi_string_alloc_set_str("old");
    EXPECT_EQ(args_read_string_and_trim(args, word), c.ok);
    EXPECT_EQ(text(word), c.word);
    EXPECT_EQ(text(args), c.rest);
    tovi_string_free(word);
    tovi_string_free(args);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgsReadString, testing::ValuesIn(kWordCases), case_name<WordCase>);

TEST(ArgsFirstWord, LengthIsTheIndexOfTheFirstSpace) {
    // The result is an index, so it is 0 both for an empty string and for one that begins with a
    // space, and the full length when there is no space. A tab counts as part of the word: "a\tb"
    // gives 3.
    const std::pair<const char*, size_t> cases[] = {{"", 0}, {" a", 0}, {"ab", 2}, {"ab cd", 2}, {"a\tb", 3}};
    for (const auto& [input, length] : cases) {
        ToviString* args = tovi_string_alloc_set_str(input);
        EXPECT_EQ(args_get_first_word_length(args), length) << input;
        tovi_string_free(args);
    }
}

// ---- Hex ----

TEST(ArgsCharToHex, BothDigitsMustBeHex) {
    struct {
        char hi, lo;
        bool ok;
        uint8_t byte;
    } const cases[] = {{'0', '0', true, 0x00}, {'f', 'F', true, 0xFF}, {'A', '9', true, 0xA9},
                       {'7', 'e', true, 0x7E}, {'g', '0', false, 0},   {'0', ' ', false, 0},
                       {'x', 'x', false, 0},   {'G', 'a', false, 0},   {'\0', '1', false, 0}};
    for (const auto& c : cases) {
        uint8_t byte = 0x55;
        EXPECT_EQ(args_char_to_hex(c.hi, c.lo, &byte), c.ok) << c.hi << c.lo;
        EXPECT_EQ(byte, c.ok ? c.byte : 0x55) << c.hi << c.lo;
    }
}

struct HexCase {
    const char* name;
    const char* args;
    size_t count;
    bool ok;
    std::vector<uint8_t> bytes;  // the buffer afterwards; it starts as 0xEE bytes
};

// The first word must have exactly two digits per byte: "0aFF" has 4 for count 2, while 3 or 6
// digits are refused before a byte is stored. With count 0 only an empty word fits, so "" passes
// and "00" does not.
const HexCase kHexCases[] = {
    {"TwoBytes", "0aFF", 2, true, {0x0A, 0xFF, 0xEE}},
    {"OnlyTheFirstWordCounts", "0aFF 12", 2, true, {0x0A, 0xFF, 0xEE}},
    {"TooShort", "0aF", 2, false, {0xEE, 0xEE, 0xEE}},
    {"TooLong", "0aFF00", 2, false, {0xEE, 0xEE, 0xEE}},
    {"BadDigitFirst", "0g11", 2, false, {0xEE, 0xEE, 0xEE}},
    // The pairs before the bad one are already stored.
    {"BadDigitSecond", "0a1g", 2, false, {0x0A, 0xEE, 0xEE}},
    {"LeadingSpace", " 0aFF", 2, false, {0xEE, 0xEE, 0xEE}},
    {"NoBytesFromNothing", "", 0, true, {0xEE, 0xEE, 0xEE}},
    {"NoBytesButAWord", "00", 0, false, {0xEE, 0xEE, 0xEE}},
};

class ArgsReadHex : public testing::TestWithParam<HexCase> {};

TEST_P(ArgsReadHex, BytesAndArgsUnchanged) {
    const HexCase& c = GetParam();
    ToviString* args = tovi_string_alloc_set_str(c.args);
    // One byte more than the largest count in the table, so the last 0xEE shows a write past the
    // end.
    std::vector<uint8_t> bytes(3, 0xEE);
    EXPECT_EQ(args_read_hex_bytes(args, bytes.data(), c.count), c.ok);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(text(args), c.args);
    tovi_string_free(args);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgsReadHex, testing::ValuesIn(kHexCases), case_name<HexCase>);

// ---- Usage line ----

std::string captured;

void capture(const char* data, size_t size, void*) {
    captured.append(data, size);
}

TEST(CliPrintUsage, ExactBytesWithNoLineEndAfter) {
    run_in_thread([] {
        tovi_thread_set_stdout_callback(capture, nullptr);
        cli_print_usage("log", "[level]", "x");
        // Output is held back until a line end: the first line ends in \r\n and has arrived, the
        // usage line has none and comes only with the flush below.
        EXPECT_EQ(captured, "log: illegal option -- x\r\n") << "only the finished line has gone out";
        tovi_thread_stdout_flush();
        EXPECT_EQ(captured, "log: illegal option -- x\r\nusage: log [level]");
        captured.clear();
        // The usage text is passed on as it is, its line end included, and an empty argument
        // leaves nothing behind the dashes and their space.
        cli_print_usage("crypto wipe", "<partition> 0-partition_main\r\n", "");
        tovi_thread_stdout_flush();
        EXPECT_EQ(captured,
                  "crypto wipe: illegal option -- \r\nusage: crypto wipe <partition> 0-partition_main\r\n");
    });
}

// Each call has a single NULL among valid texts, so each of the three arguments is shown to be
// checked by itself.
TEST(CliPrintUsage, NullTextCrashes) {
    EXPECT_FW_CRASH(run_in_thread([] { cli_print_usage(nullptr, "u", "a"); }), "tovi_check failed");
    EXPECT_FW_CRASH(run_in_thread([] { cli_print_usage("c", nullptr, "a"); }), "tovi_check failed");
    EXPECT_FW_CRASH(run_in_thread([] { cli_print_usage("c", "u", nullptr); }), "tovi_check failed");
}

// ---- Break poll ----

struct PollCase {
    const char* name;
    std::string sent;         // by the peer before polling
    bool peer_freed;          // then the peer frees its side
    std::vector<bool> polls;  // successive results
    std::string left;         // bytes still waiting afterwards
};

// One poll takes at most one byte. For "q\x03r" the first poll drops the q and gives false, the
// second takes the Ctrl-C and gives true, and r is left. With the peer gone the answer is true
// without reading, so "ab" stays. The character behind \x03 in these literals must not be a hex
// digit, or the escape would swallow it.
const PollCase kPollCases[] = {
    {"NothingWaiting", "", false, {false, false}, ""},
    {"OtherByteIsConsumed", "x", false, {false, false}, ""},
    {"CtrlC", "\x03z", false, {true, false}, ""},
    {"CtrlCBehindAnotherByte", "q\x03r", false, {false, true}, "r"},
    {"PeerGone", "", true, {true, true}, ""},
    {"PeerGoneWithBytesWaiting", "ab", true, {true, true}, "ab"},
};

class CliBreakPoll : public testing::TestWithParam<PollCase> {};

TEST_P(CliBreakPoll, ResultsAndWhatIsConsumed) {
    // The lambda captures nothing, so the case reaches the thread through a static pointer. It is
    // assigned in a statement of its own, because an initialiser would run just once and leave
    // every later case with the first one's data.
    static const PollCase* c;
    c = &GetParam();
    run_in_thread([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        pipe_send(pipe.alices_side, c->sent.data(), c->sent.size());
        // Alice's side is freed exactly once: here to break the pipe before polling, or else at
        // the end of the test.
        if (c->peer_freed) pipe_free(pipe.alices_side);
        uint32_t start = tovi_get_tick();
        for (size_t i = 0; i < c->polls.size(); i++)
            EXPECT_EQ(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side), c->polls[i]) << "poll " << i;
        EXPECT_EQ(tovi_get_tick(), start) << "the poll never waits";
        std::string left(pipe_bytes_available(pipe.bobs_side), '\0');
        pipe_receive(pipe.bobs_side, left.data(), left.size());
        EXPECT_EQ(left, c->left);
        if (!c->peer_freed) pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBreakPoll, testing::ValuesIn(kPollCases), case_name<PollCase>);

// Polled between steps, as "top" does: the loop ends at the Ctrl-C that arrives while it runs.
TEST(CliBreakPoll, LongRunningLoopEndsAtCtrlC) {
    run_in_thread([] {
        static PipeSideBundle pipe = pipe_alloc(64, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        // The "ab" sent at about tick 50 has to be taken off by two polls before the Ctrl-C sent
        // at about tick 100 can be seen.
        ToviThread* typist = tovi_test::spawn("typist", [] {
            tovi_delay_tick(50);
            pipe_send(pipe.alices_side, "ab", 2);
            tovi_delay_tick(50);
            pipe_send(pipe.alices_side, "\x03", 1);
        });
        uint32_t start = tovi_get_tick();
        while (!cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side)) tovi_delay_tick(10);
        uint32_t elapsed = tovi_get_tick() - start;
        EXPECT_GE(elapsed, 100u);
        // The loop sleeps 10 ticks between polls, so it can notice the Ctrl-C up to one step late;
        // 120 leaves room for that and a little more.
        EXPECT_LE(elapsed, 120u);
        // The typist writes into Alice's side, so it has to be joined before the pipe is freed.
        tovi_thread_join(typist);
        tovi_thread_free(typist);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

}  // namespace
