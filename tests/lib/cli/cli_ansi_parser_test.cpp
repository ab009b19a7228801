// The key parser against the byte sequences that xterm-compatible terminals send: plain bytes, Esc and
// Alt, cursor keys with and without modifiers, the keys it does not name (read whole, never typed into
// the line), raw bytes from 0x80 up, and half-read sequences ended by the timeout.
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <fw_test.h>

extern "C" {
#include <cli/cli_ansi_parser.h>
}

namespace {

static_assert(sizeof(CliAnsiParser) == 2);
static_assert(sizeof(CliKeyCombo) == 2);

constexpr char kTimeout = '\xFF';  // in a script: feed the timeout rather than the byte 0xFF

struct Combo {
    CliModKey modifiers;
    CliKey key;
    bool operator==(const Combo&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Combo& c) {
    return os << "{mod " << int(c.modifiers) << ", key " << int(c.key) << "}";
}

// Feeds the script and returns every completed combination, checking that an incomplete result is
// all zero.
std::vector<Combo> run(CliAnsiParser* parser, const std::string& script) {
    std::vector<Combo> out;
    for (char c : script) {
        CliAnsiParserResult r =
            c == kTimeout ? cli_ansi_parser_feed_timeout(parser) : cli_ansi_parser_feed(parser, c);
        if (r.is_done) {
            out.push_back({r.result.modifiers, r.result.key});
        } else {
            EXPECT_EQ(r.result.modifiers, 0);
            EXPECT_EQ(r.result.key, 0);
        }
    }
    return out;
}

struct KeyCase {
    const char* name;
    std::string bytes;  // kTimeout feeds the timeout
    std::vector<Combo> combos;
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
    return os << c.name;
}

const Combo kUnrecognized = {CliModKeyNo, CliKeyUnrecognized};

const KeyCase kKeyCases[] = {
    // Plain bytes.
    {"Letter", "a", {{0, 'a'}}},
    {"Enter", "\r", {{0, CliKeyCR}}},
    {"Delete127", "\x7f", {{0, CliKeyDEL}}},
    {"CtrlC", "\x03", {{0, CliKeyETX}}},
    {"NulByte", std::string(1, '\0'), {{0, CliKeyUnrecognized}}},
    {"Word", "ls -l", {{0, 'l'}, {0, 's'}, {0, ' '}, {0, '-'}, {0, 'l'}}},
    // Esc and Alt.
    {"EscThenTimeout", std::string("\x1b") + kTimeout, {{0, CliKeyEsc}}},
    {"EscEsc", "\x1b\x1b", {{0, CliKeyEsc}}},
    {"AltLetter",
     "\x1b"
     "b",
     {{CliModKeyAlt, 'b'}}},
    {"AltEnter", "\x1b\r", {{CliModKeyAlt, CliKeyCR}}},
    {"TimeoutWithNothingPending", std::string(1, kTimeout), {}},
    // Cursor keys.
    {"Up", "\x1b[A", {{0, CliKeyUp}}},
    {"Down", "\x1b[B", {{0, CliKeyDown}}},
    {"Right", "\x1b[C", {{0, CliKeyRight}}},
    {"Left", "\x1b[D", {{0, CliKeyLeft}}},
    {"Home", "\x1b[H", {{0, CliKeyHome}}},
    {"End", "\x1b[F", {{0, CliKeyEnd}}},
    {"ShiftTab", "\x1b[Z", {kUnrecognized}},
    {"CtrlRight", "\x1b[1;5C", {{CliModKeyCtrl, CliKeyRight}}},
    {"CtrlLeft", "\x1b[1;5D", {{CliModKeyCtrl, CliKeyLeft}}},
    {"AltLeft", "\x1b[1;3D", {{CliModKeyAlt, CliKeyLeft}}},
    {"ShiftOnlyReadsAsAlt", "\x1b[1;2A", {{CliModKeyAlt, CliKeyUp}}},
    {"CtrlHome", "\x1b[1;5H", {{CliModKeyCtrl, CliKeyHome}}},
    {"ShiftCtrlEndReadsAsAltCtrl", "\x1b[1;6F", {{CliModKeyAlt | CliModKeyCtrl, CliKeyEnd}}},
    {"MetaUp", "\x1b[1;9A", {{CliModKeyMeta, CliKeyUp}}},
    {"UnknownFinalWithModifier", "\x1b[1;5x", {{CliModKeyCtrl, CliKeyUnrecognized}}},
    {"OneThenOtherFinal", "\x1b[1x", {kUnrecognized}},
    // Home and End as the VT220 and rxvt keypads send them.
    {"HomeTilde1", "\x1b[1~", {{0, CliKeyHome}}},
    {"EndTilde4", "\x1b[4~", {{0, CliKeyEnd}}},
    {"HomeTilde7", "\x1b[7~", {{0, CliKeyHome}}},
    {"EndTilde8", "\x1b[8~", {{0, CliKeyEnd}}},
    {"RxvtCtrlHome", "\x1b[7^", {{CliModKeyCtrl, CliKeyHome}}},
    {"RxvtCtrlLeft", "\x1bOd", {{CliModKeyCtrl, CliKeyLeft}}},
    {"RxvtShiftDelete", "\x1b[3$a", {kUnrecognized, {0, 'a'}}},
    {"LinuxConsoleF1", "\x1b[[A", {kUnrecognized}},
    // Application cursor mode.
    {"Ss3Up", "\x1bOA", {{0, CliKeyUp}}},
    {"Ss3Left", "\x1bOD", {{0, CliKeyLeft}}},
    {"Ss3Home", "\x1bOH", {{0, CliKeyHome}}},
    {"Ss3End", "\x1bOF", {{0, CliKeyEnd}}},
    // Keys without a name end whole, so none of their bytes reach the line.
    {"DeleteKey", "\x1b[3~a", {kUnrecognized, {0, 'a'}}},
    {"Insert", "\x1b[2~", {kUnrecognized}},
    {"PageUp", "\x1b[5~", {kUnrecognized}},
    {"PageDown", "\x1b[6~", {kUnrecognized}},
    {"F1", "\x1bOP", {kUnrecognized}},
    {"F4", "\x1bOS", {kUnrecognized}},
    {"F5", "\x1b[15~", {kUnrecognized}},
    {"F12", "\x1b[24~", {kUnrecognized}},
    {"ShiftDelete", "\x1b[3;2~", {kUnrecognized}},
    {"CtrlPageUp", "\x1b[5;5~", {kUnrecognized}},
    {"CtrlF5", "\x1b[15;5~", {kUnrecognized}},
    {"TwoDigitModifier", "\x1b[1;10Ax", {kUnrecognized, {0, 'x'}}},
    {"ModifiedHomeTilde", "\x1b[1;5~", {{CliModKeyCtrl, CliKeyUnrecognized}}},
    {"PasteStart", "\x1b[200~hi", {kUnrecognized, {0, 'h'}, {0, 'i'}}},
    {"DeviceAttributesReply", "\x1b[?1;2c", {kUnrecognized}},
    {"Ss3WithModifier", "\x1bO5A", {kUnrecognized}},
    {"ControlByteEndsASequence",
     "\x1b[\r"
     "a",
     {kUnrecognized, {0, 'a'}}},
    {"EscEndsASequence",
     "\x1b[1;\x1b"
     "a",
     {kUnrecognized, {0, 'a'}}},
    // Raw bytes from 0x80 up never act as keys: 'ă' and 'ą' in UTF-8 must not be Up and Home.
    {"Utf8SmallABreve", "\xc4\x83", {kUnrecognized, kUnrecognized}},
    {"Utf8SmallAOgonek", "\xc4\x85", {kUnrecognized, kUnrecognized}},
    {"RawNamedKeyBytes",
     "\x80\x81\x82\x83\x84\x85\x86",
     {kUnrecognized, kUnrecognized, kUnrecognized, kUnrecognized, kUnrecognized, kUnrecognized,
      kUnrecognized}},
    {"AltRawHighByte", "\x1b\x83", {kUnrecognized}},
    // Half-read sequences are dropped at the timeout; the next byte starts afresh.
    {"TimeoutAfterBrace", std::string("\x1b[") + kTimeout + "A", {{0, 'A'}}},
    {"TimeoutAfterOneSemicolon", std::string("\x1b[1;") + kTimeout + "a", {{0, 'a'}}},
    {"TimeoutAfterModifier", std::string("\x1b[1;5") + kTimeout + "C", {{0, 'C'}}},
    {"TimeoutInsideUnnamed", std::string("\x1b[15") + kTimeout + "~", {{0, '~'}}},
    {"TimeoutAfterSs3", std::string("\x1bO") + kTimeout + "P", {{0, 'P'}}},
    {"TimeoutAfterCompleteKey", std::string("\x1b[A") + kTimeout, {{0, CliKeyUp}}},
    {"KeysBackToBack",
     "\x1b[A\x1b[1;5Dq\x1b\x1b",
     {{0, CliKeyUp}, {CliModKeyCtrl, CliKeyLeft}, {0, 'q'}, {0, CliKeyEsc}}},
};

class CliAnsiParserKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(CliAnsiParserKeys, CombinationsAndBackToInitial) {
    const KeyCase& c = GetParam();
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    EXPECT_EQ(run(parser, c.bytes), c.combos);
    EXPECT_EQ(parser->state, CliAnsiParserStateInitial);
    cli_ansi_parser_free(parser);
}

INSTANTIATE_TEST_SUITE_P(Sequences, CliAnsiParserKeys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CliAnsiParser, StartsInInitialWithNoModifier) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    EXPECT_EQ(parser->state, CliAnsiParserStateInitial);
    EXPECT_EQ(parser->modifiers, 0);
    cli_ansi_parser_free(parser);
}

TEST(CliAnsiParser, MnemonicsOfTheCursorKeys) {
    const std::pair<char, CliKey> named[] = {{'A', CliKeyUp},   {'B', CliKeyDown}, {'C', CliKeyRight},
                                             {'D', CliKeyLeft}, {'F', CliKeyEnd},  {'H', CliKeyHome}};
    for (const auto& [c, key] : named) EXPECT_EQ(cli_ansi_key_from_mnemonic(c), key) << c;
    for (char c : std::string("EGZa~ 1\x1b\x83"))
        EXPECT_EQ(cli_ansi_key_from_mnemonic(c), CliKeyUnrecognized) << c;
}

// ---- Against the terminal database ----
//
// The key strings that ncurses' terminfo database records for common terminals are an encoder written
// independently of this parser: every cursor key must come out as its combination, and every other
// special key as exactly one unrecognized result, so that none of its bytes are typed into the line.

// A capability value as infocmp prints it (\E, ^X, \ooo, \, and the other escapes).
std::string terminfo_unescape(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            out.push_back(v[++i] == '?' ? '\x7f' : (char)(v[i] & 0x1F));
        } else if (c == '\\' && i + 1 < v.size()) {
            char e = v[++i];
            if (e == 'E' || e == 'e')
                out.push_back('\x1b');
            else if (e == 'n')
                out.push_back('\n');
            else if (e == 'r')
                out.push_back('\r');
            else if (e == 't')
                out.push_back('\t');
            else if (e == 'b')
                out.push_back('\b');
            else if (e == 'f')
                out.push_back('\f');
            else if (e == 's')
                out.push_back(' ');
            else if (e >= '0' && e <= '7' && i + 2 < v.size()) {
                int n = (e - '0') * 64 + (v[i + 1] - '0') * 8 + (v[i + 2] - '0');
                out.push_back(n == 0 ? '\x80' : (char)n);
                i += 2;
            } else {
                out.push_back(e);  // \\ \, \: \^
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The string capabilities of a terminal, or an empty map when the database lacks it.
std::map<std::string, std::string> terminfo_keys(const std::string& terminal) {
    std::map<std::string, std::string> caps;
    std::string command = "infocmp -1 -x " + terminal + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return caps;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string l(line);
        size_t start = l.find_first_not_of(" \t");
        size_t eq = l.find('=');
        if (start == std::string::npos || eq == std::string::npos || l[start] != 'k') continue;
        size_t end = l.find_last_of(',');
        if (end == std::string::npos || end <= eq) continue;
        caps[l.substr(start, eq - start)] = terminfo_unescape(l.substr(eq + 1, end - eq - 1));
    }
    pclose(pipe);
    return caps;
}

TEST(CliAnsiParserTerminfo, KeysOfCommonTerminals) {
    const char* terminals[] = {"xterm",        "xterm-256color", "xterm-vt220", "xterm-r6",
                               "screen",       "tmux-256color",  "linux",       "rxvt",
                               "rxvt-unicode", "vt100",          "vt220",       "Eterm"};
    const std::map<std::string, Combo> named = {
        {"kcuu1", {0, CliKeyUp}},
        {"kcud1", {0, CliKeyDown}},
        {"kcuf1", {0, CliKeyRight}},
        {"kcub1", {0, CliKeyLeft}},
        {"khome", {0, CliKeyHome}},
        {"kend", {0, CliKeyEnd}},
        {"kUP5", {CliModKeyCtrl, CliKeyUp}},
        {"kDN5", {CliModKeyCtrl, CliKeyDown}},
        {"kLFT5", {CliModKeyCtrl, CliKeyLeft}},
        {"kRIT5", {CliModKeyCtrl, CliKeyRight}},
        {"kHOM5", {CliModKeyCtrl, CliKeyHome}},
        {"kEND5", {CliModKeyCtrl, CliKeyEnd}},
        {"kLFT3", {CliModKeyAlt, CliKeyLeft}},
        {"kRIT3", {CliModKeyAlt, CliKeyRight}},
    };
    std::vector<std::string> unnamed = {"kdch1", "kich1", "kpp", "knp", "kDC", "kNXT", "kPRV", "kDC5"};
    for (int f = 1; f <= 24; f++) unnamed.push_back("kf" + std::to_string(f));

    size_t checked = 0;
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    for (const char* terminal : terminals) {
        std::map<std::string, std::string> caps = terminfo_keys(terminal);
        for (const auto& [cap, combo] : named) {
            auto it = caps.find(cap);
            if (it == caps.end()) continue;
            EXPECT_EQ(run(parser, it->second), std::vector<Combo>{combo}) << terminal << " " << cap;
            ASSERT_EQ(parser->state, CliAnsiParserStateInitial) << terminal << " " << cap;
            checked++;
        }
        for (const std::string& cap : unnamed) {
            auto it = caps.find(cap);
            if (it == caps.end()) continue;
            std::vector<Combo> got = run(parser, it->second);
            EXPECT_EQ(got.size(), 1u) << terminal << " " << cap;
            if (got.size() == 1) EXPECT_EQ(got[0].key, CliKeyUnrecognized) << terminal << " " << cap;
            ASSERT_EQ(parser->state, CliAnsiParserStateInitial) << terminal << " " << cap;
            checked++;
        }
    }
    cli_ansi_parser_free(parser);
    if (checked == 0) GTEST_SKIP() << "no terminfo database (infocmp)";
}

// Whatever arrives, a timeout returns the parser to Initial; named keys from 0x80 up appear only after
// an ESC, and without ESC every byte is exactly one key.
TEST(CliAnsiParser, RandomInputNeverLeavesThePartStuck) {
    std::mt19937 rng(7);
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    for (int round = 0; round < 3000; round++) {
        std::string bytes;
        size_t length = 1 + rng() % 12;
        bool with_escape = rng() % 2;
        for (size_t i = 0; i < length; i++) {
            uint8_t b = (uint8_t)rng();
            if (!with_escape && b == 0x1B) b = 'e';
            if (b == (uint8_t)kTimeout) b = 0xFE;
            if (with_escape && rng() % 4 == 0) b = "\x1b[O1;5~"[rng() % 7];
            bytes.push_back((char)b);
        }
        std::vector<Combo> combos = run(parser, bytes + kTimeout);
        ASSERT_EQ(parser->state, CliAnsiParserStateInitial);
        ASSERT_EQ(parser->modifiers, 0);
        for (const Combo& c : combos) {
            if (c.key >= 0x80) {
                ASSERT_TRUE(with_escape);
                ASSERT_GE(c.key, CliKeyLeft);
                ASSERT_LE(c.key, CliKeyEnd);
            }
        }
        if (!with_escape) ASSERT_EQ(combos.size(), bytes.size());
    }
    cli_ansi_parser_free(parser);
}

}  // namespace
