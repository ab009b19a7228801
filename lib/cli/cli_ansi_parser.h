// Key parser: turns the shell's input bytes into key combinations.
//
// Plain ASCII bytes pass through as keys of their own value; the escape sequences that terminals send
// for arrows, Home, End and modified arrows become named keys with modifiers. A lone ESC cannot be told
// from the start of a sequence until more input comes, so the shell feeds a timeout some milliseconds
// after the last byte; a parser still waiting after ESC then reports the Esc key.
//
// Named keys from 0x80 up come only from escape sequences: a raw byte 0x80 or above (a UTF-8 byte, say)
// is reported as CliKeyUnrecognized, so typed text can never act as an arrow. Sequences the parser does
// not name (Delete, Page Up, F-keys, two-digit modifiers) are read to their final byte and reported as
// CliKeyUnrecognized, so none of their bytes reach the line as text. ESC O starts the keypad form of
// the cursor keys (ESC O A is Up), so it is never Alt+'O'; ESC [ 1 ~ and ESC [ 7 ~ are Home, ESC [ 4 ~
// and ESC [ 8 ~ End, as the VT220 and rxvt keypads send them.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t CliKey;
enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,  // Ctrl-A
    CliKeyETX = 3,  // Ctrl-C
    CliKeyEOT = 4,  // Ctrl-D
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,  // Ctrl-L
    CliKeyCR = 13,
    CliKeyETB = 23,  // Ctrl-W
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
};

typedef uint8_t CliModKey;
enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
};

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef uint8_t CliAnsiParserState;
enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,                            // ESC
    CliAnsiParserStateEscapeBrace = 2,                       // ESC [
    CliAnsiParserStateEscapeBraceOne = 3,                    // ESC [ 1
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,           // ESC [ 1 ;
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,  // ESC [ 1 ; digit
    CliAnsiParserStateEscapeBraceParameters = 6,             // a sequence without a name, up to its end
    CliAnsiParserStateEscapeBraceHomeDigit = 7,              // ESC [ 7 (Home of some terminals)
    CliAnsiParserStateEscapeBraceEndDigit = 8,               // ESC [ 4 or ESC [ 8 (End)
    CliAnsiParserStateEscapeO = 9,                           // ESC O (keypad in application mode)
};

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;  // read from the modifier digit
} CliAnsiParser;

typedef struct {
    bool is_done;        // a key combination is complete
    CliKeyCombo result;  // all zero unless is_done
} CliAnsiParserResult;

// In state Initial.
CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);

// One input byte.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// No byte came for the timeout after the last one: a pending ESC is the Esc key, any other half-read
// sequence is dropped.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

// The final byte of a cursor sequence: 'A' Up, 'B' Down, 'C' Right, 'D' Left, 'F' End, 'H' Home;
// any other byte CliKeyUnrecognized.
CliKey cli_ansi_key_from_mnemonic(char c);

#ifdef __cplusplus
}
#endif
