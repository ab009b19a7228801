// Channel 4 as the main controller writes and reads it (byte 0 type << 6 | length), and what
// mainctl makes of the shell's output: the lines a terminal would show, prompts, and the failures the
// shell tells.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <shell_codec.h>

using namespace mainctl;

TEST(MainctlShellCodec, MessagesCarryTypeAndLengthInTheirFirstByte) {
    EXPECT_EQ(shell::encode_status(shell::kSpawn), std::vector<uint8_t>{0x00});
    EXPECT_EQ(shell::encode_status(shell::kDisconnect), std::vector<uint8_t>{0x40});
    const struct {
        size_t size;
        std::vector<size_t> pieces;
    } cases[] = {{0, {}}, {1, {1}}, {63, {63}}, {64, {63, 1}}, {127, {63, 63, 1}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        std::string text;
        for (size_t i = 0; i < k.size; i++) text += (char)('a' + i % 26);
        const auto messages = shell::encode_data(text);
        ASSERT_EQ(messages.size(), k.pieces.size());
        std::string joined;
        for (size_t i = 0; i < messages.size(); i++) {
            EXPECT_EQ(messages[i][0], 0x80 | k.pieces[i]);
            ASSERT_EQ(messages[i].size(), 1 + k.pieces[i]);
            joined.append(messages[i].begin() + 1, messages[i].end());
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(MainctlShellCodec, DecodeCutsALengthToTheFrame) {
    EXPECT_FALSE(shell::decode({}));
    auto m = shell::decode({0x83, 'a', 'b', 'c', 'd'});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, shell::kData);
    EXPECT_EQ(m->payload, "abc");
    m = shell::decode({0x85, 'a'});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, "a");
    m = shell::decode({0x40});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, shell::kDisconnect);
}

namespace {

// The lines a stream of shell output finishes, fed in pieces of `piece` bytes, and what is left on
// the unfinished line.
struct Shown {
    std::vector<std::string> plain, coloured;
    std::string current;
};

Shown show(const std::string& output, size_t piece) {
    Shown shown;
    shell::Lines lines([&](const std::string& plain, const std::string& coloured) {
        shown.plain.push_back(plain);
        shown.coloured.push_back(coloured);
    });
    for (size_t at = 0; at < output.size(); at += piece) lines.feed(output.substr(at, piece));
    shown.current = lines.current();
    return shown;
}

}  // namespace

// What a terminal would show: a notification drawn over the prompt, the line drawn again after it,
// colours, line ends, whatever the size of the messages that carry it.
TEST(MainctlShellCodec, LinesAreWhatATerminalShows) {
    using Lines = std::vector<std::string>;
    const std::string notification =
        "\x1b[1G\x1b[96m[crypto_test]\x1b[0m Wi-Fi APSTA interface init\x1b[0m\x1b[0K\r\n";
    const std::string redrawn = "\x1b[1Gcrypto_test>: \x1b[0K\x1b[15G";
    const struct {
        const char* name;
        std::string output;
        Lines plain;
        std::string current;
    } cases[] = {
        {"output, then the prompt",
         "Free: 1\r\nTotal: 2\r\n\r\n917>: ",
         {"Free: 1", "Total: 2", ""},
         "917>: "},
        {"the echo of a line", "917>: free\r\n", {"917>: free"}, ""},
        {"a notification over the prompt",
         "\r\ncrypto_test>: " + notification + redrawn,
         {"", "[crypto_test] Wi-Fi APSTA interface init"},
         "crypto_test>: "},
        {"a notification over a half-typed line",
         "917>: upt\x1b[1G[917] note\x1b[0K\r\n\x1b[1G917>: upt\x1b[0K\x1b[10G",
         {"[917] note"},
         "917>: upt"},
        {"a carriage return overwrites", "abcdef\rxy\r\n", {"xycdef"}, ""},
        {"a backspace moves back", "ab\bX\r\n", {"aX"}, ""},
        {"screen control is no text", "\x1b[2J\x1b[HThreads\r\n", {"Threads"}, ""},
        {"an escape with no end is dropped",
         "a\x1b[" + std::string(40, '1') + "b\r\n",
         {"a" + std::string(9, '1') + "b"},
         ""},
    };
    for (const auto& k : cases) {
        for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(63)}) {
            SCOPED_TRACE(std::string(k.name) + ", pieces of " + std::to_string(piece));
            const Shown shown = show(k.output, piece);
            EXPECT_EQ(shown.plain, k.plain);
            EXPECT_EQ(shown.current, k.current);
        }
    }
    // Colours stay with the characters they come before, and a line's last one with its end.
    const Shown red = show("\x1b[31mcould not find command `x`\x1b[0m\r\n", 5);
    EXPECT_EQ(red.plain, Lines{"could not find command `x`"});
    EXPECT_EQ(red.coloured, Lines{"\x1b[31mcould not find command `x`\x1b[0m"});
}

// A cursor move stops at the last column, as a terminal's does, or at the end of a line that is
// longer: the device's bytes never make a line longer than the columns by moving alone, however large
// the number (one too long for any integer included).
TEST(MainctlShellCodec, CursorMovesStopAtTheLastColumn) {
    const std::string nines(29, '9');  // the longest number an escape of 32 bytes holds
    const auto spaces = [](size_t n) { return std::string(n, ' '); };
    const struct {
        const char* name;
        size_t columns;
        std::string output;
        std::string line;
    } cases[] = {
        {"to column 5", 1024, "\x1b[5Gx", spaces(4) + "x"},
        {"to column 0 or none: the first", 1024, "ab\x1b[0Gx\x1b[Gy", "yb"},
        {"forward 3", 1024, "ab\x1b[3Cx", "ab" + spaces(3) + "x"},
        {"forward with no number: 1", 1024, "ab\x1b[Cx", "ab x"},
        {"to the last column", 1024, "\x1b[1024Gx", spaces(1023) + "x"},
        {"one past the last column", 1024, "\x1b[1025Gx", spaces(1023) + "x"},
        {"a million columns", 1024, "\x1b[1000000Gx", spaces(1023) + "x"},
        {"a number too long for any integer", 1024, "\x1b[" + nines + "Gx", spaces(1023) + "x"},
        {"forward onto the last column", 1024, "abc\x1b[1020Cx", "abc" + spaces(1020) + "x"},
        {"forward one past it", 1024, "abc\x1b[1021Cx", "abc" + spaces(1020) + "x"},
        {"forward past any integer, twice", 1024, "\x1b[99999999999C\x1b[" + nines + "Cx",
         spaces(1023) + "x"},
        {"a narrow terminal", 10, "\x1b[11Gx\x1b[5Cy\x1b[3Gz", spaces(2) + "z" + spaces(6) + "xy"},
        {"within a line longer than the columns", 10, "0123456789abcdef\r\x1b[14GX", "0123456789abcXef"},
        {"forward from the end of a longer line", 10, "0123456789abcdef\x1b[5CX", "0123456789abcdefX"},
        {"back, then forward past the end", 10, "0123456789abcdef\x1b[8D\x1b[100CX", "0123456789abcdefX"},
        {"printing runs on past the columns", 4, "abcdefg", "abcdefg"},
    };
    for (const auto& k : cases) {
        for (size_t piece : {size_t(1), k.output.size()}) {
            SCOPED_TRACE(std::string(k.name) + ", pieces of " + std::to_string(piece));
            std::vector<std::string> finished;
            shell::Lines lines([&](const std::string& plain, const std::string&) { finished.push_back(plain); },
                               k.columns);
            for (size_t at = 0; at < k.output.size(); at += piece) lines.feed(k.output.substr(at, piece));
            EXPECT_EQ(lines.current(), k.line);
            lines.feed("\r\n");
            EXPECT_EQ(finished, std::vector<std::string>{k.line});
        }
    }
}

TEST(MainctlShellCodec, APromptIsAWordAndAngleColonSpace) {
    const struct {
        const char* line;
        std::optional<std::string> word;
    } cases[] = {
        {"917>: ", "917"},
        {"crypto_test>: ", "crypto_test"},
        {"wifi_calibration>: ", "wifi_calibration"},
        {">: ", ""},
        {"917>:", std::nullopt},
        {"917>: free", std::nullopt},
        {"a b>: ", std::nullopt},
        {"Keys>: x>: ", std::nullopt},
        {"abcdefghijklmnopqrstuvwxyz>: ", "abcdefghijklmnopqrstuvwxyz"},
        {"abcdefghijklmnopqrstuvwxyz0>: ", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(shell::prompt_word(k.line), k.word) << k.line;
}

TEST(MainctlShellCodec, FailuresTheShellTells) {
    const struct {
        const char* plain;
        const char* failure;
    } cases[] = {
        {"Free heap size: 1\n", ""},
        {"could not find command `bogus`, try `help`", "the firmware's shell has no such command"},
        {"Error: NWP is not initialized\nRET: 1\n", "the command failed (RET: 1)"},
        {"RET: 1\r\n", "the command failed (RET: 1)"},
        {"done\nRET: 0\n", ""},
        {"a line that says RET: 1 inside\n", ""},
        {"printed: could not find command `x`\n", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(shell::failure_of(k.plain), k.failure) << k.plain;
}
