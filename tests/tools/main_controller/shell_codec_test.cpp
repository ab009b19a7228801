// Channel 4 as the main controller writes and reads it (byte 0 type << 6 | length), and what
// mainctl makes of the shell's output: colours out of pipes, and the failures the shell tells.
#include <gtest/gtest.h>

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

TEST(MainctlShellCodec, EscapesAreRemovedWholeAndKeptTogetherAcrossMessages) {
    EXPECT_EQ(shell::without_escapes("\x1b[31mred\x1b[0m plain \x1b[38;2;255;130;0mx\x1b"
                                     "7y"),
              "red plain xy");
    const struct {
        std::string text;
        size_t held;  // where what may not go out yet begins
    } cases[] = {
        {"abc", 3},
        {"abc\x1b", 3},
        {"abc\x1b[", 3},
        {"abc\x1b[38;2", 3},
        {"abc\x1b[0m", 7},
        {"\x1b[0mabc", 7},
        {"ab\x1b"
         "7",
         4},
        {"", 0},
    };
    for (const auto& k : cases) EXPECT_EQ(shell::unfinished_escape(k.text, k.text.size()), k.held) << k.text;
    EXPECT_EQ(shell::without_cr("a\r\nb\rc\r"), "a\nb\rc\r");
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
